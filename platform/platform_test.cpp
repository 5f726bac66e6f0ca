/*
 * Checks that the last error belongs to the thread that set it and that a closed handle stops
 * being valid.
 */
#include <gtest/gtest.h>

#include <cwchar>
#include <string>
#include <thread>

#include "platform/control.h"
#include "platform/windows.h"

TEST(LastError, IsPerThread)
{
    SetLastError(ERROR_ACCESS_DENIED);
    // Starts at a value other than ERROR_SUCCESS, so the check fails if the thread stores nothing.
    DWORD other = 1;
    std::thread([&] { other = GetLastError(); }).join();
    EXPECT_EQ(other, static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
}

TEST(Handles, CloseTwiceFailsWithInvalidHandle)
{
    struct Obj : bfp::KernelObject {};
    int before = bfsim_open_handle_count();
    HANDLE h = bfp::insertHandle(std::make_shared<Obj>());
    EXPECT_EQ(bfsim_open_handle_count(), before + 1);
    EXPECT_TRUE(CloseHandle(h));
    // Cleared first, so the error checked below comes from the second close.
    SetLastError(0);
    EXPECT_FALSE(CloseHandle(h));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    EXPECT_EQ(bfsim_open_handle_count(), before);
}
