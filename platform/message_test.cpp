/*
 * Checks FormatMessageA through its results alone: the returned count, the text, the caller's
 * pointer and the last error. The helper systemText makes the allocating call and frees the block,
 * and the tests on wording, unknown values and languages go through it. The tests on buffer size,
 * inserts and flags call the function directly with a buffer of their own. Where a last error is
 * checked, it is normally set to 0 first so that a value left by an earlier call cannot satisfy
 * the check.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/windows.h"

namespace {

constexpr DWORD kSystemFlags =
    FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
// Works out to 0x400: sublanguage 1 shifted left by 10 bits, over primary language 0.
constexpr DWORD kUserDefault = MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT);

// Calls FormatMessageA the way the error categories do; returns the count and the text.
std::pair<DWORD, std::string> systemText(DWORD value, DWORD language = kUserDefault)
{
    // Starts as a non-null dummy, so that the null check on the failure path proves the call
    // cleared the pointer.
    LPSTR buffer = reinterpret_cast<LPSTR>(0x1);
    // In allocate mode the function expects the address of the pointer, passed as if it were a
    // buffer. The size of 0 sets no minimum for the block.
    DWORD n = FormatMessageA(kSystemFlags, nullptr, value, language, reinterpret_cast<LPSTR>(&buffer), 0, nullptr);
    std::string text;
    if (n != 0) {
        text.assign(buffer);
        // LocalFree returns null on success, so this also checks that the block really came from
        // the matching allocator.
        EXPECT_EQ(LocalFree(buffer), nullptr);
    } else {
        EXPECT_EQ(buffer, nullptr);
    }
    return {n, text};
}

}  // namespace

TEST(FormatMessage, SystemTextsOfReportedValues)
{
    struct Case {
        DWORD value;
        const char* text;
    };
    // Uses plain numbers rather than the error macros, so a wrong macro value would fail here as
    // well as a wrong text.
    const Case cases[] = {
        {0, "The operation completed successfully.\r\n"},
        {1, "Incorrect function.\r\n"},
        {2, "The system cannot find the file specified.\r\n"},
        {5, "Access is denied.\r\n"},
        {6, "The handle is invalid.\r\n"},
        {8, "Not enough memory resources are available to process this command.\r\n"},
        {87, "The parameter is incorrect.\r\n"},
        {122, "The data area passed to a system call is too small.\r\n"},
        {234, "More data is available.\r\n"},
        {259, "No more data is available.\r\n"},
        {535, "There is a process on other end of the pipe.\r\n"},
        {995, "The I/O operation has been aborted because of either a thread exit or an application request.\r\n"},
        {997, "Overlapped I/O operation is in progress.\r\n"},
        {10014, "The system detected an invalid pointer address in attempting to use a pointer argument in a call.\r\n"},
        {10108, "No such service is known. The service cannot be found in the specified name space.\r\n"},
        {10110, "No more results can be returned by the WSALookupServiceNext call.\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        auto [n, text] = systemText(c.value);
        EXPECT_EQ(text, c.text);
        // The text was read up to its terminator, so equal sizes show that the count leaves the
        // terminator out.
        EXPECT_EQ(n, text.size());
    }
}

TEST(FormatMessage, ValueWithoutTextFailsWithMessageNotFound)
{
    // The table has no row for these values; the largest DWORD is among them.
    for (DWORD value : {20153u, 0xFFFFFFFFu, 3000u}) {
        SetLastError(0);
        auto [n, text] = systemText(value);
        EXPECT_EQ(n, 0u);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MR_MID_NOT_FOUND));
    }
}

TEST(FormatMessage, Languages)
{
    // In order: neutral, user default, system default and English (United States). The language is
    // streamed into the message to show which one failed.
    for (DWORD language : {0x000u, 0x400u, 0x800u, 0x409u})
        EXPECT_EQ(systemText(ERROR_ACCESS_DENIED, language).second, "Access is denied.\r\n") << language;
    SetLastError(0);
    // Builds 0x407, whose sublanguage 1 matches English (United States) but whose primary language
    // 7 does not, so the primary part must decide.
    EXPECT_EQ(systemText(ERROR_ACCESS_DENIED, MAKELANGID(0x07, 0x01)).first, 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_RESOURCE_LANG_NOT_FOUND));
}

TEST(FormatMessage, CallerBufferMustHoldTextAndTerminator)
{
    const std::string expected = "Access is denied.\r\n";
    char buffer[64];
    // Fills the buffer with non-zero bytes, so that the comparison below succeeds only if the call
    // writes the terminator itself.
    std::memset(buffer, 'x', sizeof buffer);
    // 19 characters plus the terminator make 20, the smallest size that succeeds; the second call
    // passes 19 and must fail.
    const DWORD exact = static_cast<DWORD>(expected.size() + 1);
    EXPECT_EQ(FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, ERROR_ACCESS_DENIED,
                             0, buffer, exact, nullptr),
              expected.size());
    EXPECT_EQ(std::string(buffer), expected);

    SetLastError(0);
    EXPECT_EQ(FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, ERROR_ACCESS_DENIED,
                             0, buffer, exact - 1, nullptr),
              0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
}

TEST(FormatMessage, InsertsAreKeptOnlyWhenIgnored)
{
    // The helper passes FORMAT_MESSAGE_IGNORE_INSERTS, so %1 and %2 must come back unchanged.
    auto [n, text] = systemText(ERROR_MR_MID_NOT_FOUND);
    EXPECT_EQ(text, "The system cannot find message text for message number 0x%1 in the message file for %2.\r\n");

    char buffer[256];
    SetLastError(0);
    // The same value without that flag and without arguments must be refused.
    EXPECT_EQ(FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, ERROR_MR_MID_NOT_FOUND, 0, buffer, sizeof buffer,
                             nullptr),
              0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    // A text without inserts needs no arguments.
    EXPECT_NE(FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, ERROR_ACCESS_DENIED, 0, buffer, sizeof buffer,
                             nullptr),
              0u);
}

TEST(FormatMessage, UnsupportedSourcesFail)
{
    char buffer[64];
    struct Case {
        DWORD flags;
        LPCVOID source;
        DWORD error;
    };
    static const char kFormat[] = "text";
    // Only its address matters: it stands for a non-null module handle.
    int moduleAnchor = 0;
    // The rows cover a missing system flag, a string source, line-width bits in the flags (80 lies
    // within the low-byte mask) and a module source.
    const Case cases[] = {
        {FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, ERROR_INVALID_PARAMETER},
        {FORMAT_MESSAGE_FROM_STRING | FORMAT_MESSAGE_IGNORE_INSERTS, kFormat, ERROR_INVALID_PARAMETER},
        {FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS | 80, nullptr, ERROR_INVALID_PARAMETER},
        {FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, &moduleAnchor,
         ERROR_MR_MID_NOT_FOUND},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.flags);
        SetLastError(0);
        EXPECT_EQ(FormatMessageA(c.flags, c.source, ERROR_ACCESS_DENIED, 0, buffer, sizeof buffer, nullptr), 0u);
        EXPECT_EQ(GetLastError(), c.error);
    }
    // The system's own table stays reachable through FROM_HMODULE without a module.
    EXPECT_NE(FormatMessageA(FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                             nullptr, ERROR_ACCESS_DENIED, 0, buffer, sizeof buffer, nullptr),
              0u);
}
