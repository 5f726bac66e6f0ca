// Test support for the code that talks to the virtual HID driver: log capture,
// the driver's installation as the phone and Windows see it, and error checks.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include <boost/system/error_code.hpp>

#include "core/common/LogCapture.h"
#include "platform/control.h"
#include "platform/windows.h"

namespace brackenfold {
namespace testing {

// The usual path of the driver's interface: a locally registered HID service.
inline const char* driverPath()
{
    return "\\\\?\\BTHENUM#{00001124-0000-1000-8000-00805f9b34fb}_LOCALMFG&0002#7&1&0&000000000000_00000000"
           "#{4df52311-7aa8-4d3c-b58b-3749826e10a6}";
}

// Logging to the debugger only, every level, private text shown; the
// simulations are reset by the test main.
class DriverTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        // Nothing the module opened may stay open.
        EXPECT_EQ(bfsim_open_handle_count(), 0);
        EXPECT_EQ(bfsim_setupapi_open_set_count(), 0);
        EXPECT_EQ(bfsim_setupapi_registration_count(), 0);
    }

    static void installDriver(bool present = true) { ASSERT_TRUE(bfsim_hiddriver_install_interface(driverPath(), present)); }

    LogCapture capture;

    static std::string log() { return LogCapture::text(); }
    static bool logged(const std::string& text) { return log().find(text) != std::string::npos; }
    static size_t countLogged(const std::string& text)
    {
        const std::string all = log();
        size_t count = 0;
        for (size_t at = all.find(text); at != std::string::npos; at = all.find(text, at + 1)) ++count;
        return count;
    }
};

// A code of a failed Windows call: its value and its tag.
inline ::testing::AssertionResult isWindowsError(const boost::system::error_code& code, int value,
                                                 const std::string& tag)
{
    if (code.value() == value && tag == code.category().name()) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "got " << code.value() << " under " << code.category().name();
}

}  // namespace testing
}  // namespace brackenfold
