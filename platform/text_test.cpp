/*
 * Checks the conversions in both directions, first on valid text, then on malformed input, and
 * finally through the Win32 calls with their sizes and error codes. One sample text, held as UTF-8
 * and as wide characters, covers every UTF-8 sequence length, so the expected sizes in later tests
 * derive from it. Tests of failures usually clear the last error first, so that a stale code
 * cannot satisfy the check.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/windows.h"

namespace {

// U+00E9, U+20AC, U+1F600 (outside the BMP) and U+10FFFF, the last code point.
const std::string kUtf8 = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF";
// Five elements here against 14 bytes in UTF-8: 1 + 2 + 3 + 4 + 4.
const std::wstring kWide = L"a\u00E9\u20AC\U0001F600\U0010FFFF";

TEST(TextConversion, RoundTripsThroughUtf8AndUtf16)
{
    EXPECT_EQ(bfp::utf8ToWide(kUtf8), kWide);
    EXPECT_EQ(bfp::wideToUtf8(kWide), kUtf8);

    std::u16string utf16 = bfp::wideToUtf16(kWide);
    // Seven units: the first three characters take one each, and the two beyond the BMP take a
    // surrogate pair each.
    EXPECT_EQ(utf16, (std::u16string{u'a', 0x00E9, 0x20AC, 0xD83D, 0xDE00, 0xDBFF, 0xDFFF}));
    EXPECT_EQ(bfp::utf16ToWide(utf16), kWide);
    EXPECT_EQ(bfp::utf16ToWide(utf16.c_str()), kWide);
    EXPECT_EQ(bfp::utf16ToWide(static_cast<const char16_t*>(nullptr)), L"");
}

TEST(TextConversion, InvalidUtf8GivesOneReplacementPerBadSequence)
{
    struct Case {
        const char* what;
        std::string input;
        std::wstring expected;
    };
    // The number of replacements shows where decoding resumes. C0 can never start a sequence, so
    // C0 and AF are replaced separately, while E2 82 is a valid beginning and counts once. In the
    // last row the literal is split because "\xFFb" would read the b as another hex digit.
    const std::vector<Case> cases = {
        {"lone continuation byte", "a\x80z", L"a\uFFFDz"},
        {"truncated three-byte sequence", "a\xE2\x82z", L"a\uFFFDz"},
        {"truncated at the end", "a\xF0\x9F\x98", L"a\uFFFD"},
        {"overlong two-byte form", "\xC0\xAF", L"\uFFFD\uFFFD"},
        {"overlong three-byte form", "\xE0\x80\xAF", L"\uFFFD\uFFFD\uFFFD"},
        {"encoded surrogate", "\xED\xA0\x80", L"\uFFFD\uFFFD\uFFFD"},
        {"above U+10FFFF", "\xF4\x90\x80\x80", L"\uFFFD\uFFFD\uFFFD\uFFFD"},
        {"invalid lead byte", "\xFF" "b", L"\uFFFD" L"b"},
    };
    for (const auto& c : cases) EXPECT_EQ(bfp::utf8ToWide(c.input), c.expected) << c.what;
}

TEST(TextConversion, UnpairedSurrogatesBecomeReplacements)
{
    EXPECT_EQ(bfp::utf16ToWide(std::u16string{u'a', 0xD800, u'b'}), L"a\uFFFDb");
    // A low surrogate before a high one does not form a pair, so each is replaced on its own.
    EXPECT_EQ(bfp::utf16ToWide(std::u16string{0xDC00, 0xD800}), L"\uFFFD\uFFFD");
    // A 32-bit wchar_t can hold values no UTF form can carry.
    std::wstring bad = {L'a', static_cast<wchar_t>(0xD800), static_cast<wchar_t>(0x110000)};
    EXPECT_EQ(bfp::wideToUtf16(bad), (std::u16string{u'a', 0xFFFD, 0xFFFD}));
    // EF BF BD is U+FFFD in UTF-8; it appears once for the surrogate and once for the value above
    // U+10FFFF.
    EXPECT_EQ(bfp::wideToUtf8(bad), "a\xEF\xBF\xBD\xEF\xBF\xBD");
}

TEST(TextConversion, MultiByteToWideCharSizesAndErrors)
{
    // -1: NUL-terminated, the NUL counted; a zero output size asks for the size.
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, kUtf8.c_str(), -1, nullptr, 0), 6);
    wchar_t out[8] = {};
    // Five code points and the NUL make 6, leaving room in the eight-element buffer.
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, kUtf8.c_str(), -1, out, 8), 6);
    EXPECT_EQ(std::wstring(out), kWide);
    // An explicit length converts exactly that many bytes, no NUL added.
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "abc", 2, out, 8), 2);

    SetLastError(0);
    // Five elements would hold the text but not its NUL, and the call fails rather than cutting
    // the result.
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, kUtf8.c_str(), -1, out, 5), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));

    // C3 announces one more byte, but the input ends. Lenient mode turns it into one replacement;
    // strict mode rejects the same two bytes.
    const std::string bad = "a\xC3";
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, bad.c_str(), 2, out, 8), 2);
    EXPECT_EQ(out[1], L'\uFFFD');
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, bad.c_str(), 2, out, 8), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_UNICODE_TRANSLATION));

    struct Bad {
        UINT codePage;
        DWORD flags;
        const char* src;
        int srcLength;
        wchar_t* dst;
        int dstLength;
        DWORD error;
    };
    // Each row breaks a single rule and keeps the other arguments valid, so the error can be
    // traced to that rule. The last row alone reaches the flag check, which has its own code.
    const Bad cases[] = {
        {1252, 0, "a", 1, out, 8, ERROR_INVALID_PARAMETER},
        {CP_UTF8, 0, nullptr, 1, out, 8, ERROR_INVALID_PARAMETER},
        {CP_UTF8, 0, "a", 0, out, 8, ERROR_INVALID_PARAMETER},
        {CP_UTF8, 0, "a", 1, nullptr, 8, ERROR_INVALID_PARAMETER},
        {CP_UTF8, 0, "a", 1, out, -1, ERROR_INVALID_PARAMETER},
        {CP_UTF8, 0x1 /* MB_PRECOMPOSED */, "a", 1, out, 8, ERROR_INVALID_FLAGS},
    };
    for (const auto& c : cases) {
        // Cleared on every pass so that the previous row's error cannot stand in for this one's.
        SetLastError(0);
        EXPECT_EQ(MultiByteToWideChar(c.codePage, c.flags, c.src, c.srcLength, c.dst, c.dstLength), 0);
        EXPECT_EQ(GetLastError(), c.error) << "code page " << c.codePage << " flags " << c.flags;
    }
}

TEST(TextConversion, WideCharToMultiByteSizesAndErrors)
{
    // The size query counts bytes: 14 for the text and one for the NUL.
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, kWide.c_str(), -1, nullptr, 0, nullptr, nullptr),
              static_cast<int>(kUtf8.size() + 1));
    char out[32] = {};
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, kWide.c_str(), -1, out, sizeof out, nullptr, nullptr),
              static_cast<int>(kUtf8.size() + 1));
    EXPECT_EQ(std::string(out), kUtf8);

    SetLastError(0);
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, kWide.c_str(), -1, out, 4, nullptr, nullptr), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));

    const wchar_t bad[] = {L'a', static_cast<wchar_t>(0xDC00), 0};
    // The lone surrogate becomes three bytes: 1 for 'a', 3 for U+FFFD and 1 for the NUL make 5.
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, bad, -1, out, sizeof out, nullptr, nullptr), 5);
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, bad, -1, out, sizeof out, nullptr, nullptr), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_UNICODE_TRANSLATION));

    // UTF-8 has no default character: asking for one is refused.
    BOOL used = TRUE;
    SetLastError(0);
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, L"a", -1, out, sizeof out, nullptr, &used), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    SetLastError(0);
    // An input length of zero is an error, not an empty conversion that happens to return 0.
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, L"a", 0, out, sizeof out, nullptr, nullptr), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST(TextConversion, PathsAndNameComparison)
{
    // Only the separators change: the drive prefix and the trailing separator survive, and é
    // leaves as two bytes.
    EXPECT_EQ(bfp::toNativePath(L"C:\\logs\\caf\u00E9\\"), "C:/logs/caf\xC3\xA9/");
    EXPECT_EQ(bfp::toNativePathW(L"a\\b/c"), L"a/b/c");
    EXPECT_TRUE(bfp::equalsIgnoreCase(L"Software\\Quarn", L"SOFTWARE\\quarn"));
    EXPECT_FALSE(bfp::equalsIgnoreCase(L"abc", L"abd"));
    EXPECT_FALSE(bfp::equalsIgnoreCase(L"abc", L"ab"));
}

}  // namespace
