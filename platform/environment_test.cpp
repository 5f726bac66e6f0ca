#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "platform/control.h"
#include "platform/windows.h"

namespace {

TEST(CommandLine, HandedOutTextStaysValidAfterLaterOverridesAndThreadExit)
{
    LPWSTR fromThread = nullptr;
    std::thread([&] {
        bfsim_set_command_line("prog -L first");
        fromThread = GetCommandLineW();
    }).join();
    bfsim_set_command_line("prog -L second");
    LPWSTR second = GetCommandLineW();
    EXPECT_EQ(std::wstring(second), L"prog -L second");
    EXPECT_EQ(std::wstring(fromThread), L"prog -L first");

    bfsim_set_command_line(nullptr);
    EXPECT_NE(std::wstring(GetCommandLineW()).find(L"platform_tests"), std::wstring::npos);
    EXPECT_EQ(std::wstring(second), L"prog -L second");
}

}  // namespace
