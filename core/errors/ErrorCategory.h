// The error category of an error area: one constant object per area, living for
// the whole process, named after the area's structure ("struct
// brackenfold::DriverErrors") and framing the area's texts into messages
// ("'Category: <name>, Message: <text>'").
#pragma once

#include <boost/system/error_code.hpp>
#include <boost/type_index.hpp>
#include <string>

// Makes the compiler refuse a category object that would need dynamic
// initialisation (and so could be used before it exists).
#if defined(__clang__)
#define BF_CONSTINIT [[clang::require_constant_initialization]]
#elif defined(__GNUC__) && __GNUC__ >= 10
#define BF_CONSTINIT __constinit
#else
#define BF_CONSTINIT
#endif

namespace brackenfold {

// The keyword with which the type of a category is declared; the area
// structures are structs, tag classes specialise this.
template <class E>
struct ErrorTypeKeyword {
    static constexpr const char* value = "struct";
};

namespace detail {
// "<keyword> <qualified name>" from the type's readable name, which some
// compilers already give in that form.
std::string categoryTypeName(const char* keyword, const std::string& prettyName);
// "'Category: " + name + ", Message: " + text + "'".
std::string categoryMessage(const char* name, const std::string& text);
}  // namespace detail

// E supplies the texts: a static std::string E::errorText(int value).
template <class E>
class ErrorCategory : public boost::system::error_category {
public:
    // The one category object of E. Constant-initialised and never destroyed, so
    // codes made before main or read during exit always find it.
    static const ErrorCategory instance;

    ErrorCategory(const ErrorCategory&) = delete;
    ErrorCategory& operator=(const ErrorCategory&) = delete;

    const char* name() const noexcept override
    {
        // Built once and kept until exit (never freed: categories outlive statics).
        static const std::string* const text = new std::string(
            detail::categoryTypeName(ErrorTypeKeyword<E>::value, boost::typeindex::type_id<E>().pretty_name()));
        return text->c_str();
    }

    using boost::system::error_category::message;
    std::string message(int value) const override { return detail::categoryMessage(name(), E::errorText(value)); }

protected:
    constexpr ErrorCategory() noexcept {}
};

template <class E>
BF_CONSTINIT const ErrorCategory<E> ErrorCategory<E>::instance{};

}  // namespace brackenfold
