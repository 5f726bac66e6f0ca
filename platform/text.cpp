/*
 * Converts text between UTF-8, UTF-16 and one-code-point-per-element wide strings, and builds the
 * Win32 conversion calls on top. Decoding and encoding go through one pair of helpers that put
 * U+FFFD in place of what they cannot represent, so the bfp functions have no error result. The
 * Win32 calls check their arguments, convert into a temporary string, and copy to the caller's
 * buffer only once the whole result fits. Strict mode is their addition: they detect invalid input
 * separately, because the converted text alone no longer shows it.
 */
#include "platform/text.h"

#include <cstring>
#include <cwchar>

#include "platform/errors.h"

namespace bfp {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// The surrogate range D800 to DFFF is excluded because those values exist only as halves of UTF-16
// pairs.
bool isValidScalar(char32_t c) { return c <= 0x10FFFF && (c < 0xD800 || c > 0xDFFF); }

// Decodes one UTF-8 sequence at s[i] and advances i. On malformed input it
// returns false having consumed the longest prefix that could have begun a
// valid sequence (at least one byte), so each bad stretch gives one U+FFFD.
bool decodeUtf8(const unsigned char* s, size_t n, size_t& i, char32_t& out)
{
    // The caller must ensure i < n. Advancing before any check guarantees progress, so the loop in
    // utf8ToWide ends even on garbage.
    unsigned char c = s[i++];
    if (c < 0x80) {
        out = c;
        return true;
    }
    int extra;
    char32_t value;
    // The allowed range of the first continuation byte rules out overlong
    // forms, surrogates and values above U+10FFFF.
    unsigned char low = 0x80, high = 0xBF;
    // C0 and C1 could only begin overlong forms, so they fall through to the final branch along
    // with stray continuation bytes and F5 to FF.
    if (c >= 0xC2 && c <= 0xDF) {
        extra = 1;
        value = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
        extra = 2;
        value = c & 0x0F;
        if (c == 0xE0) low = 0xA0;
        // With ED A0 80, A0 exceeds 9F and is refused; A0 and 80 then fail as lead bytes, giving
        // three replacements in all.
        if (c == 0xED) high = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        extra = 3;
        value = c & 0x07;
        if (c == 0xF0) low = 0x90;
        if (c == 0xF4) high = 0x8F;
    } else {
        return false;
    }
    for (int k = 0; k < extra; ++k) {
        if (i >= n) return false;
        unsigned char cc = s[i];
        // The offending byte is not consumed, so the next call reads it as a lead byte: E2 82 7A
        // gives one replacement and then 'z'.
        if (cc < low || cc > high) return false;
        // Only the first continuation byte has a narrowed range; later ones take any value from 80
        // to BF.
        low = 0x80;
        high = 0xBF;
        // Each step appends six bits. E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
        value = (value << 6) | (cc & 0x3F);
        ++i;
    }
    out = value;
    return true;
}

void appendUtf8(std::string& out, char32_t c)
{
    // Replacing before the length is chosen makes an invalid value come out as the three bytes of
    // U+FFFD.
    if (!isValidScalar(c)) c = kReplacement;
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        // U+20AC splits into 2, 02 and 2C, written as E2 82 AC.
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
    // Each output element uses up at least one input byte, so this capacity is enough.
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
            // U+1F600 less 0x10000 is 0xF600; its upper ten bits, 0x3D, give D83D and its lower
            // ten, 0x200, give DE00.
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
        // The length test comes before the look at the next unit, so a high surrogate at the end
        // falls to the next branch and is replaced.
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            char32_t c = 0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            out.push_back(static_cast<wchar_t>(c));
            // Skips the low half, which would otherwise be read again as an unpaired surrogate.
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
    // Constructing a string from a null pointer is undefined, so null is answered first.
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

// Letters outside ASCII stay as they are, so equalsIgnoreCase treats É and é as different.
std::wstring toLowerAscii(std::wstring text)
{
    for (auto& c : text)
        if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c - L'A' + L'a');
    return text;
}

bool equalsIgnoreCase(const std::wstring& a, const std::wstring& b) { return toLowerAscii(a) == toLowerAscii(b); }

}  // namespace bfp

namespace {
// Inspects the input before conversion, so a genuine U+FFFD in the text does not count as invalid.
bool hasInvalidScalar(const std::wstring& text)
{
    for (wchar_t w : text)
        if (!bfp::isValidScalar(static_cast<char32_t>(w))) return true;
    return false;
}
}  // namespace

int MultiByteToWideChar(UINT CodePage, DWORD dwFlags, LPCSTR src, int cbMultiByte, LPWSTR dst, int cchWideChar)
{
    if ((CodePage != CP_UTF8 && CodePage != CP_ACP) || src == nullptr || cbMultiByte == 0 || cchWideChar < 0 ||
        (dst == nullptr && cchWideChar != 0)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // Unknown flags are refused for CP_UTF8 only; with CP_ACP they are ignored, though
    // MB_ERR_INVALID_CHARS still takes effect below.
    if (CodePage == CP_UTF8 && (dwFlags & ~static_cast<DWORD>(MB_ERR_INVALID_CHARS)) != 0) {
        SetLastError(ERROR_INVALID_FLAGS);
        return 0;
    }
    // Any negative length means NUL-terminated. An explicit length may span embedded NULs, which
    // are converted like other characters.
    size_t n = cbMultiByte < 0 ? std::strlen(src) + 1 : static_cast<size_t>(cbMultiByte);
    std::string input(src, n);
    std::wstring out = bfp::utf8ToWide(input);
    // Valid input survives the round trip exactly; a replaced sequence does not.
    if ((dwFlags & MB_ERR_INVALID_CHARS) && bfp::wideToUtf8(out) != input) {
        SetLastError(ERROR_NO_UNICODE_TRANSLATION);
        return 0;
    }
    int needed = static_cast<int>(out.size());
    // A size query returns after the strict check, so invalid input can fail it too.
    if (cchWideChar == 0) return needed;
    if (needed > cchWideChar) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    // The result ends in a NUL only if the input range included one.
    std::wmemcpy(dst, out.data(), out.size());
    return needed;
}

int WideCharToMultiByte(UINT CodePage, DWORD dwFlags, LPCWSTR src, int cchWideChar, LPSTR dst, int cbMultiByte,
                        LPCSTR lpDefaultChar, LPBOOL lpUsedDefaultChar)
{
    if ((CodePage != CP_UTF8 && CodePage != CP_ACP) || src == nullptr || cchWideChar == 0 || cbMultiByte < 0 ||
        (dst == nullptr && cbMultiByte != 0)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    if (CodePage == CP_UTF8) {
        // UTF-8 has no default character: Windows refuses both arguments.
        if (lpDefaultChar != nullptr || lpUsedDefaultChar != nullptr) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return 0;
        }
        if ((dwFlags & ~static_cast<DWORD>(WC_ERR_INVALID_CHARS)) != 0) {
            SetLastError(ERROR_INVALID_FLAGS);
            return 0;
        }
    }
    size_t n = cchWideChar < 0 ? std::wcslen(src) + 1 : static_cast<size_t>(cchWideChar);
    std::wstring input(src, n);
    bool invalid = hasInvalidScalar(input);
    if (invalid && (dwFlags & WC_ERR_INVALID_CHARS)) {
        SetLastError(ERROR_NO_UNICODE_TRANSLATION);
        return 0;
    }
    // Only CP_ACP can get here with a non-null pointer. The flag is stored before the size checks,
    // so a size query or a short buffer also sets it.
    if (lpUsedDefaultChar) *lpUsedDefaultChar = invalid ? TRUE : FALSE;
    std::string out = bfp::wideToUtf8(input);
    int needed = static_cast<int>(out.size());
    if (cbMultiByte == 0) return needed;
    if (needed > cbMultiByte) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    std::memcpy(dst, out.data(), out.size());
    return needed;
}

int lstrcmpA(LPCSTR lpString1, LPCSTR lpString2)
{
    // Null against a text gives 0 - 1 = -1, even when that text is empty; two nulls give 0.
    if (!lpString1 || !lpString2) return (lpString1 ? 1 : 0) - (lpString2 ? 1 : 0);
    return std::strcmp(lpString1, lpString2);
}
