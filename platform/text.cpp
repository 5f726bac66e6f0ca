#include "platform/text.h"

#include <cstring>
#include <cwchar>

#include "platform/errors.h"

namespace bfp {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

bool isValidScalar(char32_t c) { return c <= 0x10FFFF && (c < 0xD800 || c > 0xDFFF); }

// Decodes one UTF-8 sequence at s[i]; advances i. Returns false on malformed input.
bool decodeUtf8(const unsigned char* s, size_t n, size_t& i, char32_t& out)
{
    unsigned char c = s[i];
    if (c < 0x80) {
        out = c;
        ++i;
        return true;
    }
    int extra;
    char32_t value;
    char32_t minimum;
    if ((c & 0xE0) == 0xC0) {
        extra = 1;
        value = c & 0x1F;
        minimum = 0x80;
    } else if ((c & 0xF0) == 0xE0) {
        extra = 2;
        value = c & 0x0F;
        minimum = 0x800;
    } else if ((c & 0xF8) == 0xF0) {
        extra = 3;
        value = c & 0x07;
        minimum = 0x10000;
    } else {
        ++i;
        return false;
    }
    if (i + static_cast<size_t>(extra) >= n) {
        ++i;
        return false;
    }
    for (int k = 1; k <= extra; ++k) {
        unsigned char cc = s[i + static_cast<size_t>(k)];
        if ((cc & 0xC0) != 0x80) {
            i += static_cast<size_t>(k);
            return false;
        }
        value = (value << 6) | (cc & 0x3F);
    }
    i += static_cast<size_t>(extra) + 1;
    if (value < minimum || !isValidScalar(value)) return false;
    out = value;
    return true;
}

void appendUtf8(std::string& out, char32_t c)
{
    if (!isValidScalar(c)) c = kReplacement;
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

}  // namespace

std::wstring utf8ToWide(const std::string& text)
{
    std::wstring out;
    out.reserve(text.size());
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    size_t i = 0;
    while (i < text.size()) {
        char32_t c = 0;
        if (decodeUtf8(s, text.size(), i, c))
            out.push_back(static_cast<wchar_t>(c));
        else
            out.push_back(static_cast<wchar_t>(kReplacement));
    }
    return out;
}

std::string wideToUtf8(const std::wstring& text)
{
    std::string out;
    out.reserve(text.size());
    for (wchar_t w : text) appendUtf8(out, static_cast<char32_t>(w));
    return out;
}

std::u16string wideToUtf16(const std::wstring& text)
{
    std::u16string out;
    out.reserve(text.size());
    for (wchar_t w : text) {
        char32_t c = static_cast<char32_t>(w);
        if (!isValidScalar(c)) c = kReplacement;
        if (c < 0x10000) {
            out.push_back(static_cast<char16_t>(c));
        } else {
            c -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
        }
    }
    return out;
}

std::wstring utf16ToWide(const std::u16string& text)
{
    std::wstring out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        char16_t u = text[i];
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            char32_t c = 0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            out.push_back(static_cast<wchar_t>(c));
            ++i;
        } else if (u >= 0xD800 && u <= 0xDFFF) {
            out.push_back(static_cast<wchar_t>(kReplacement));
        } else {
            out.push_back(static_cast<wchar_t>(u));
        }
    }
    return out;
}

std::wstring utf16ToWide(const char16_t* text)
{
    if (!text) return std::wstring();
    return utf16ToWide(std::u16string(text));
}

std::wstring toNativePathW(const std::wstring& windowsPath)
{
    std::wstring out = windowsPath;
    for (auto& c : out)
        if (c == L'\\') c = L'/';
    return out;
}

std::string toNativePath(const std::wstring& windowsPath) { return wideToUtf8(toNativePathW(windowsPath)); }

std::wstring toLowerAscii(std::wstring text)
{
    for (auto& c : text)
        if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c - L'A' + L'a');
    return text;
}

bool equalsIgnoreCase(const std::wstring& a, const std::wstring& b) { return toLowerAscii(a) == toLowerAscii(b); }

}  // namespace bfp

int MultiByteToWideChar(UINT CodePage, DWORD dwFlags, LPCSTR src, int cbMultiByte, LPWSTR dst, int cchWideChar)
{
    if ((CodePage != CP_UTF8 && CodePage != CP_ACP) || src == nullptr || cbMultiByte == 0 || cchWideChar < 0 ||
        (dst == nullptr && cchWideChar != 0)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    size_t n = cbMultiByte < 0 ? std::strlen(src) + 1 : static_cast<size_t>(cbMultiByte);
    std::string input(src, n);
    if (dwFlags & MB_ERR_INVALID_CHARS) {
        std::wstring strict = bfp::utf8ToWide(input);
        if (bfp::wideToUtf8(strict) != input) {
            SetLastError(1113 /* ERROR_NO_UNICODE_TRANSLATION */);
            return 0;
        }
    }
    std::wstring out = bfp::utf8ToWide(input);
    int needed = static_cast<int>(out.size());
    if (cchWideChar == 0) return needed;
    if (needed > cchWideChar) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    std::wmemcpy(dst, out.data(), out.size());
    return needed;
}

int WideCharToMultiByte(UINT CodePage, DWORD, LPCWSTR src, int cchWideChar, LPSTR dst, int cbMultiByte, LPCSTR,
                        LPBOOL lpUsedDefaultChar)
{
    if ((CodePage != CP_UTF8 && CodePage != CP_ACP) || src == nullptr || cchWideChar == 0 || cbMultiByte < 0 ||
        (dst == nullptr && cbMultiByte != 0)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    if (lpUsedDefaultChar) *lpUsedDefaultChar = FALSE;
    size_t n = cchWideChar < 0 ? std::wcslen(src) + 1 : static_cast<size_t>(cchWideChar);
    std::string out = bfp::wideToUtf8(std::wstring(src, n));
    int needed = static_cast<int>(out.size());
    if (cbMultiByte == 0) return needed;
    if (needed > cbMultiByte) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    std::memcpy(dst, out.data(), out.size());
    return needed;
}
