/*
 * Checks the two default bodies of the service interface through a class that overrides just the
 * pure operations. Each test calls one default directly and, since it finishes before returning,
 * looks at the recorded codes and counts at once without waiting.
 */
#include "core/bluetooth/IBluetoothService.h"

#include <gtest/gtest.h>

#include <boost/function.hpp>

using namespace brackenfold;

namespace {

// A service that keeps both default bodies.
class PlainService : public IBluetoothService {
public:
    void connect(const BluetoothPeer&, Callback) override {}
    void disconnect(Callback) override {}
};

}  // namespace

TEST(IBluetoothServiceDefaults, ForceDisconnectCallsTheCompletionOnceWithSuccessBeforeReturning)
{
    PlainService service;
    int calls = 0;
    // Starts as an error in the generic category, so both a false value and the system category
    // below prove that the completion's code replaced it.
    boost::system::error_code got = boost::system::errc::make_error_code(boost::system::errc::io_error);
    service.forceDisconnect([&](boost::system::error_code ec) {
        ++calls;
        got = ec;
    });
    EXPECT_EQ(calls, 1);
    EXPECT_FALSE(got);
    EXPECT_EQ(&got.category(), &boost::system::system_category());
}

TEST(IBluetoothServiceDefaults, ForceDisconnectWithAnEmptyCompletionRaisesBadFunctionCall)
{
    PlainService service;
    EXPECT_THROW(service.forceDisconnect(IBluetoothService::Callback()), boost::bad_function_call);
}

TEST(IBluetoothServiceDefaults, DispatchOnDisconnectedEmitsOnceWithAnEqualCodeAndNotOnEventError)
{
    PlainService service;
    std::vector<boost::system::error_code> got;
    int errors = 0;
    service.onDisconnected.connect([&](boost::system::error_code ec) { got.push_back(ec); });
    service.onEventError.connect([&](boost::system::error_code) { ++errors; });
    // Equality of codes covers value and category, so both must survive the copy.
    const boost::system::error_code code(6, boost::system::system_category());
    service.dispatchOnDisconnected(code);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], code);
    EXPECT_EQ(errors, 0);
}
