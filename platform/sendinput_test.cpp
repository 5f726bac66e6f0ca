/*
 * Checks that SendInput stores records in order across calls and stores nothing when it refuses or
 * fails. Records go in through SendInput and are read back through the control functions. The
 * counts are absolute, so each test needs an empty stream at its start.
 */
#include "platform/sendinput.h"

#include <gtest/gtest.h>

#include "platform/control.h"
#include "platform/windows.h"

namespace {

INPUT mouseRecord(LONG dx, LONG dy, DWORD flags)
{
    // Value initialisation zeroes the fields not set here, mouseData and time.
    INPUT input{};
    input.type = INPUT_MOUSE;
    input.mi.dx = dx;
    input.mi.dy = dy;
    input.mi.dwFlags = flags;
    input.mi.dwExtraInfo = 0x1234;
    return input;
}

TEST(SendInput, RecordsEveryInsertedRecordInOrder)
{
    INPUT two[] = {mouseRecord(-5, 3, MOUSEEVENTF_MOVE), mouseRecord(0, 0, MOUSEEVENTF_LEFTDOWN)};
    EXPECT_EQ(SendInput(2, two, sizeof(INPUT)), 2u);
    INPUT one = mouseRecord(0, 0, MOUSEEVENTF_LEFTUP);
    EXPECT_EQ(SendInput(1, &one, sizeof(INPUT)), 1u);

    ASSERT_EQ(bfsim_sendinput_count(), 3);
    // Type starts at 9 because the expected INPUT_MOUSE is 0 and would otherwise pass unwritten.
    uint32_t type = 9, flags = 0;
    int32_t dx = 0, dy = 0;
    uint64_t extra = 0;
    ASSERT_EQ(bfsim_sendinput_record(0, &type, &dx, &dy, nullptr, &flags, nullptr, &extra), 1);
    EXPECT_EQ(type, 0u);
    EXPECT_EQ(dx, -5);
    EXPECT_EQ(dy, 3);
    EXPECT_EQ(flags, 0x1u);
    EXPECT_EQ(extra, 0x1234u);
    // Index 2 is the record of the second call, which shows that it was appended behind the first
    // two.
    ASSERT_EQ(bfsim_sendinput_record(2, nullptr, nullptr, nullptr, nullptr, &flags, nullptr, nullptr), 1);
    EXPECT_EQ(flags, 0x4u);
    // With three records, 3 is the first index past the end.
    EXPECT_EQ(bfsim_sendinput_record(3, &type, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(bfsim_sendinput_record(-1, &type, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
}

TEST(SendInput, RefusesBadArgumentsAndFailsOnRequest)
{
    INPUT one = mouseRecord(1, 1, MOUSEEVENTF_MOVE);
    // Each row spoils one argument and keeps the other two valid.
    const struct {
        const char* what;
        UINT count;
        LPINPUT records;
        int size;
    } bad[] = {
        {"wrong size", 1, &one, 28},
        {"null records", 1, nullptr, sizeof(INPUT)},
        {"no records", 0, &one, sizeof(INPUT)},
    };
    for (const auto& row : bad) {
        // Cleared so that the error of the previous row cannot satisfy the check.
        SetLastError(0);
        EXPECT_EQ(SendInput(row.count, row.records, row.size), 0u) << row.what;
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER)) << row.what;
    }

    bfsim_sendinput_fail(1, ERROR_ACCESS_DENIED);
    EXPECT_EQ(SendInput(1, &one, sizeof(INPUT)), 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_EQ(SendInput(1, &one, sizeof(INPUT)), 1u);
    // Only the last call counts: the three refused calls and the failed one inserted nothing.
    EXPECT_EQ(bfsim_sendinput_count(), 1);

    bfsim_reset_all();
    EXPECT_EQ(bfsim_sendinput_count(), 0);
}

}  // namespace
