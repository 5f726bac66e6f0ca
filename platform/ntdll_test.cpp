/*
 * Reaches the simulated query as a client would, by module handle and entry name, then walks
 * through its answers: success, unknown state, small buffer, chosen status and absent entry. The
 * order matters, as settings made by one step hold until the reset at the end.
 */
#include <gtest/gtest.h>

#include "platform/control.h"
#include "platform/windows.h"

TEST(Ntdll, NotificationStateQueryAnswersTheFocusAssistProfile)
{
    typedef NTSTATUS(NTAPI * Query)(const ULONG*, const void*, const void*, ULONG*, void*, ULONG*);
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    ASSERT_NE(ntdll, nullptr);
    auto query = reinterpret_cast<Query>(reinterpret_cast<void (*)()>(GetProcAddress(ntdll, "NtQueryWnfStateData")));
    ASSERT_NE(query, nullptr);
    const ULONG name[2] = {0xA3BF1C75u, 0x0D83063Eu};
    // Not 0, so that the first answer of 0 is seen to be written.
    int32_t value = -7;
    ULONG size = sizeof value, stamp = 0;
    EXPECT_EQ(query(name, nullptr, nullptr, &stamp, &value, &size), STATUS_SUCCESS);
    EXPECT_EQ(value, 0);
    bfsim_ntdll_set_focus_assist_profile(2);
    EXPECT_EQ(query(name, nullptr, nullptr, &stamp, &value, &size), STATUS_SUCCESS);
    EXPECT_EQ(value, 2);

    const ULONG other[2] = {1, 2};
    EXPECT_EQ(query(other, nullptr, nullptr, &stamp, &value, &size), STATUS_OBJECT_NAME_NOT_FOUND);
    // The size is 2 where 4 are needed, and the call must put 4 in its place.
    ULONG small = 2;
    EXPECT_EQ(query(name, nullptr, nullptr, &stamp, &value, &small), STATUS_BUFFER_TOO_SMALL);
    EXPECT_EQ(small, 4u);
    bfsim_ntdll_set_wnf_query_status(STATUS_ACCESS_DENIED);
    // A fresh value shows that a failing query writes nothing.
    value = 9;
    EXPECT_EQ(query(name, nullptr, nullptr, &stamp, &value, &size), STATUS_ACCESS_DENIED);
    EXPECT_EQ(value, 9);

    bfsim_ntdll_set_wnf_query_available(0);
    EXPECT_NE(GetModuleHandleW(L"ntdll.dll"), nullptr);
    // The handle taken at the start stays good while the entry point goes and comes back.
    EXPECT_EQ(GetProcAddress(ntdll, "NtQueryWnfStateData"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PROC_NOT_FOUND));
    bfsim_reset_all();
    EXPECT_NE(GetProcAddress(ntdll, "NtQueryWnfStateData"), nullptr);
}
