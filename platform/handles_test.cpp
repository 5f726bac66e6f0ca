/*
 * Checks the handle table through its insert, lookup, duplicate and close calls, using small
 * object types made for the purpose. Counted adds to an integer owned by the test when its last
 * handle closes, which separates dropping one handle from dropping the final one. The table is
 * shared by the whole process, so open handles are compared with a number taken at the start of
 * the test and not with zero.
 */
#include <gtest/gtest.h>

#include <memory>

#include "platform/control.h"
#include "platform/windows.h"

namespace {

struct Counted : bfp::KernelObject {
    int* closed;
    // The integer must outlive the object's last handle, since closing that handle writes through
    // the pointer.
    explicit Counted(int* c) : closed(c) {}
    void onLastHandleClosed() override { ++*closed; }
};
// Unrelated to Counted, so that a typed lookup has something to miss.
struct Other : bfp::KernelObject {};

TEST(Handles, CloseTwiceFailsWithInvalidHandle)
{
    struct Obj : bfp::KernelObject {};
    int before = bfsim_open_handle_count();
    HANDLE h = bfp::insertHandle(std::make_shared<Obj>());
    EXPECT_EQ(bfsim_open_handle_count(), before + 1);
    EXPECT_TRUE(CloseHandle(h));
    // Cleared so that the error checked below can only come from the second close.
    SetLastError(0);
    EXPECT_FALSE(CloseHandle(h));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    EXPECT_EQ(bfsim_open_handle_count(), before);
}

TEST(Handles, LookupFindsTheObjectOfItsType)
{
    int closed = 0;
    auto object = std::make_shared<Counted>(&closed);
    HANDLE h = bfp::insertHandle(object);
    ASSERT_NE(h, nullptr);
    EXPECT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_EQ(bfp::lookupHandleAs<Counted>(h), object);
    // The handle is valid, but the dynamic cast fails and gives null, the same answer as for an
    // unknown handle.
    EXPECT_EQ(bfp::lookupHandleAs<Other>(h), nullptr);
    EXPECT_TRUE(CloseHandle(h));
    // The test still owns the object; just the handle has stopped naming it.
    EXPECT_EQ(bfp::lookupHandle(h), nullptr);
    EXPECT_EQ(bfp::lookupHandle(nullptr), nullptr);
}

TEST(Handles, ObjectIsToldOnlyWhenItsLastHandleCloses)
{
    int closed = 0;
    HANDLE first = bfp::insertHandle(std::make_shared<Counted>(&closed));
    HANDLE second = nullptr;
    ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), first, GetCurrentProcess(), &second, 0, FALSE,
                                DUPLICATE_SAME_ACCESS));
    EXPECT_NE(second, first);
    // Two values, one object: the count is now 2.
    EXPECT_EQ(bfp::lookupHandle(second), bfp::lookupHandle(first));

    // The count goes from 2 to 1 here, which tells the object nothing; the next close brings it to
    // 0 and makes the call.
    EXPECT_TRUE(CloseHandle(first));
    EXPECT_EQ(closed, 0);
    EXPECT_TRUE(CloseHandle(second));
    EXPECT_EQ(closed, 1);
}

TEST(Handles, DuplicateCanCloseTheSource)
{
    int closed = 0;
    HANDLE source = bfp::insertHandle(std::make_shared<Counted>(&closed));
    HANDLE copy = nullptr;
    // The copy is inserted before the source is closed, so the count never reaches zero on the way
    // and closed stays 0.
    ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), source, GetCurrentProcess(), &copy, 0, FALSE,
                                DUPLICATE_SAME_ACCESS | DUPLICATE_CLOSE_SOURCE));
    EXPECT_EQ(bfp::lookupHandle(source), nullptr);
    EXPECT_EQ(closed, 0);
    EXPECT_TRUE(CloseHandle(copy));
    EXPECT_EQ(closed, 1);
}

TEST(Handles, FailuresReportTheWindowsError)
{
    int closed = 0;
    HANDLE h = bfp::insertHandle(std::make_shared<Counted>(&closed));
    HANDLE out = nullptr;
    struct Case {
        HANDLE sourceProcess;
        HANDLE source;
        HANDLE targetProcess;
        HANDLE* target;
        DWORD error;
    };
    // 0x3 cannot be a real handle, because values start at 0x100. In the last two cases the source
    // is valid, so the refusal must come from the foreign process handle or the null target.
    const Case cases[] = {
        {GetCurrentProcess(), reinterpret_cast<HANDLE>(0x3), GetCurrentProcess(), &out, ERROR_INVALID_HANDLE},
        {GetCurrentProcess(), nullptr, GetCurrentProcess(), &out, ERROR_INVALID_HANDLE},
        {reinterpret_cast<HANDLE>(0x7ff0), h, GetCurrentProcess(), &out, ERROR_INVALID_PARAMETER},
        {GetCurrentProcess(), h, GetCurrentProcess(), nullptr, ERROR_INVALID_PARAMETER},
    };
    for (const auto& c : cases) {
        SetLastError(0);
        EXPECT_FALSE(DuplicateHandle(c.sourceProcess, c.source, c.targetProcess, c.target, 0, FALSE, 0));
        EXPECT_EQ(GetLastError(), c.error);
    }

    SetLastError(0);
    EXPECT_FALSE(CloseHandle(nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));

    SetLastError(0);
    EXPECT_EQ(bfp::insertHandle(nullptr), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));

    // The refused duplicates added no handle to the count, so this single close is the last one
    // and the object is told once.
    EXPECT_TRUE(CloseHandle(h));
    EXPECT_EQ(closed, 1);
}

TEST(Handles, PseudoHandlesCloseWithoutEffect)
{
    // Pseudo handles have no entry in the table, so closing them must leave the number of entries
    // as it was.
    int before = bfsim_open_handle_count();
    EXPECT_TRUE(CloseHandle(GetCurrentProcess()));
    EXPECT_TRUE(CloseHandle(GetCurrentThread()));
    EXPECT_EQ(bfsim_open_handle_count(), before);
}

}  // namespace
