/*
 * Composes the two strings an error category reports, its type name and its framed message, from
 * the arguments alone and with no shared state.
 */
#include "core/errors/ErrorCategory.h"

namespace brackenfold {
namespace detail {

namespace {
bool startsWith(const std::string& text, const char* prefix)
{
    return text.compare(0, std::char_traits<char>::length(prefix), prefix) == 0;
}
}  // namespace

std::string categoryTypeName(const char* keyword, const std::string& prettyName)
{
    // A name that already carries a keyword wins over the argument: "class Win32Api" with keyword
    // "struct" stays "class Win32Api".
    if (startsWith(prettyName, "struct ") || startsWith(prettyName, "class ")) return prettyName;
    std::string text(keyword);
    text += ' ';
    text += prettyName;
    return text;
}

std::string categoryMessage(const char* name, const std::string& text)
{
    static constexpr char kHead[] = "'Category: ";
    static constexpr char kMiddle[] = ", Message: ";
    const size_t nameLength = std::char_traits<char>::length(name);
    std::string message;
    // sizeof counts a literal's closing zero, hence each - 1; the last + 1 is room for the closing
    // quote.
    message.reserve(sizeof kHead - 1 + nameLength + sizeof kMiddle - 1 + text.size() + 1);
    message.append(kHead, sizeof kHead - 1);
    message.append(name, nameLength);
    message.append(kMiddle, sizeof kMiddle - 1);
    message.append(text);
    message.push_back('\'');
    return message;
}

}  // namespace detail
}  // namespace brackenfold
