#include "core/errors/ApiCategory.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "platform/windows.h"

using brackenfold::ApiCategory;
using brackenfold::ErrorCategory;

TEST(ApiCategory, OneCategoryPerApiName)
{
    const auto& createFile = ApiCategory<Win32Api>::getCategory("Driver:CreateFile");
    EXPECT_EQ(&ApiCategory<Win32Api>::getCategory(std::string("Driver:") + "CreateFile"), &createFile);
    EXPECT_STREQ(createFile.name(), "Driver:CreateFile");
    EXPECT_EQ(createFile.apiName, "Driver:CreateFile");

    const auto& ioControl = ApiCategory<Win32Api>::getCategory("Driver:DeviceIoControl");
    EXPECT_NE(&ioControl, &createFile);
    const boost::system::error_code a(ERROR_ACCESS_DENIED, createFile);
    const boost::system::error_code b(ERROR_ACCESS_DENIED, ApiCategory<Win32Api>::getCategory("Driver:CreateFile"));
    const boost::system::error_code c(ERROR_ACCESS_DENIED, ioControl);
    EXPECT_EQ(a, b);
    EXPECT_NE(a, c);
    EXPECT_TRUE(a.failed());
    EXPECT_FALSE(boost::system::error_code(0, createFile).failed());
}

TEST(ApiCategory, MessageHoldsTheSystemText)
{
    struct Case {
        const char* api;
        int value;
        const char* message;
    };
    const Case cases[] = {
        {"Driver:CreateFile", ERROR_ACCESS_DENIED, "'Category: Driver:CreateFile, Message: Access is denied.\r\n'"},
        {"Driver:NotOpen", ERROR_INVALID_HANDLE, "'Category: Driver:NotOpen, Message: The handle is invalid.\r\n'"},
        {"BluetoothServiceLookup:WSALookupServiceNext", WSAEFAULT,
         "'Category: BluetoothServiceLookup:WSALookupServiceNext, Message: The system detected an invalid pointer "
         "address in attempting to use a pointer argument in a call.\r\n'"},
        // No system text: the frame stays, with nothing between its last two parts.
        {"Driver:NotOpen", 20153, "'Category: Driver:NotOpen, Message: '"},
        {"Driver:NotOpen", -1, "'Category: Driver:NotOpen, Message: '"},
    };
    for (const Case& c : cases) {
        const boost::system::error_code ec(c.value, ApiCategory<Win32Api>::getCategory(c.api));
        EXPECT_EQ(ec.message(), c.message) << c.value;
    }
}

TEST(ApiCategory, TagCategoryIsNamedAsItsClass)
{
    EXPECT_STREQ(ErrorCategory<Win32Api>::instance.name(), "class Win32Api");
    EXPECT_EQ(ErrorCategory<Win32Api>::instance.message(ERROR_FILE_NOT_FOUND),
              "'Category: class Win32Api, Message: The system cannot find the file specified.\r\n'");
    // The API category keeps the base's name for the base and its own for messages.
    const auto& lookup = ApiCategory<Win32Api>::getCategory("BluetoothServiceLookup:WSALookupServiceBegin");
    EXPECT_STREQ(lookup.ErrorCategory<Win32Api>::name(), "class Win32Api");
    EXPECT_EQ(lookup.message(WSA_E_NO_MORE), "'Category: BluetoothServiceLookup:WSALookupServiceBegin, Message: No "
                                             "more results can be returned by the WSALookupServiceNext call.\r\n'");
}

TEST(ApiCategory, ConcurrentRequestsShareOneCategory)
{
    constexpr int kThreads = 16;
    std::vector<const ApiCategory<Win32Api>*> seen(kThreads * 2);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i)
        threads.emplace_back([&, i] {
            seen[2 * i] = &ApiCategory<Win32Api>::getCategory("Driver:SetupDiGetClassDevs");
            seen[2 * i + 1] = &ApiCategory<Win32Api>::getCategory("Driver:Thread" + std::to_string(i % 4));
        });
    for (std::thread& t : threads) t.join();
    for (int i = 0; i < kThreads; ++i) {
        EXPECT_EQ(seen[2 * i], seen[0]);
        EXPECT_EQ(seen[2 * i + 1], &ApiCategory<Win32Api>::getCategory("Driver:Thread" + std::to_string(i % 4)));
        EXPECT_STREQ(seen[2 * i + 1]->name(), ("Driver:Thread" + std::to_string(i % 4)).c_str());
    }
}
