/*
 * Checks thread naming, the elapsed-time clock and the guarded loop by their visible results: the
 * name the platform recorded, readings compared with the kernel's record of the process, and the
 * returned count together with the log text. The log level and the manual clock outlast a test, so
 * tests that change them set them again at the end. The exception cases hold the loop open with a
 * work guard, so that only the exception can end the run.
 */
#include "core/common/ThreadUtils.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <sstream>
#include <unistd.h>
#include <stdexcept>
#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/exception/exception.hpp>

#include "core/common/Clock.h"
#include "core/common/Exception.h"
#include "core/common/Logging.h"
#include "platform/control.h"
#include "platform/windows.h"

using namespace brackenfold;

namespace {

TEST(SetThreadName, GivesTheThreadItsFullNameAndReturns)
{
    std::string name;
    std::thread([&] {
        // The name goes to the calling thread by default, so this runs on a thread made for the
        // test. At 33 characters it is longer than the 15 that Linux keeps for a thread.
        setThreadName("BluetoothHIDClientManagerIoThread");
        name = bfp::threadName();
    }).join();
    EXPECT_EQ(name, "BluetoothHIDClientManagerIoThread");
}

// Seconds since this process started, from the kernel's record of it.
double processAgeSeconds()
{
    std::ifstream stat("/proc/self/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // The command name, field 2, is in parentheses and may itself hold spaces or a ')'. Starting
    // two characters after the last ')' makes field 3 the first one read.
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    unsigned long long startTicks = 0;
    for (int i = 3; i <= 22 && fields >> field; ++i)
        if (i == 22) startTicks = std::stoull(field);
    std::ifstream uptime("/proc/uptime");
    double up = 0;
    uptime >> up;
    // Field 22 is the start time in clock ticks after boot: at 100 ticks a second, 5000 ticks and
    // an uptime of 60 seconds give an age of 10.
    return up - static_cast<double>(startTicks) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

TEST(ElapsedMicrosSinceStart, CountsFromTheModulesLoadAndNeverGoesBack)
{
    int64_t first = elapsedMicrosSinceStart();
    EXPECT_GE(first, 0);
    // The module was loaded with the process: no longer ago than the process started.
    EXPECT_LE(static_cast<double>(first) / 1e6, processAgeSeconds() + 0.1);

    std::atomic<bool> wentBack{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            int64_t previous = elapsedMicrosSinceStart();
            for (int i = 0; i < 20000; ++i) {
                int64_t now = elapsedMicrosSinceStart();
                if (now < previous) wentBack = true;
                previous = now;
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_FALSE(wentBack.load());

    int64_t before = elapsedMicrosSinceStart();
    Sleep(5);
    EXPECT_GE(elapsedMicrosSinceStart() - before, 5000);
}

TEST(ElapsedMicrosSinceStart, FollowsTheTestClock)
{
    testclock::setManual(true);
    int64_t frozen = elapsedMicrosSinceStart();
    EXPECT_EQ(elapsedMicrosSinceStart(), frozen);
    testclock::advance(std::chrono::milliseconds(3));
    // 3 ms is 3,000,000 ns, which the division by 1000 turns into exactly 3000.
    EXPECT_EQ(elapsedMicrosSinceStart(), frozen + 3000);
    testclock::setManual(false);
}

// Not a std::exception, so it gets past that handler and reaches the one for boost::exception.
struct BoostOnly : virtual boost::exception {};

struct EscapeCase {
    const char* what;
    std::function<void()> task;
    std::vector<std::string> expected;  // parts of the one error line
    const char* absent;
};

bool logged(const std::string& text) { return bfsim::debugOutput().find(text) != std::string::npos; }

TEST(SafeIoServiceRunWithPtr, LogsAnEscapingExceptionAtErrorAndEndsTheLoop)
{
    const std::string name = "brackenfold::safeIoServiceRunWithPtr()";
    std::vector<EscapeCase> cases = {
        {"runtime_error", [] { throw std::runtime_error("x"); }, {name + " (what: x) ", "std::runtime_error"}, nullptr},
        {"integer", [] { throw 42; }, {name + " unexpected exception!"}, nullptr},
        {"program exception",
         [] { throw Exception(boost::system::errc::make_error_code(boost::system::errc::timed_out), "late"); },
         {name + " ", "brackenfold::Exception"},
         "(what:"},
        {"boost exception", [] { throw BoostOnly(); }, {name + " ", "BoostOnly"}, "(what:"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The escape is logged at level 4: threshold 4 lets the line through and 5 holds it back,
        // while the run ends the same way.
        for (int level : {4, 5}) {
            // Output from an earlier pass would otherwise satisfy the search, or break the check
            // at level 5.
            bfsim_debug_clear();
            set_log_level(level);
            boost::asio::io_context io;
            bool laterRan = false;
            boost::asio::post(io, c.task);
            boost::asio::post(io, [&] { laterRan = true; });
            // Neither 0 nor a count this loop could reach, so the 0 checked below must come from
            // the call.
            uint64_t handled = 99;
            // As the worker threads do: hold the loop's work, run it, let go.
            std::thread worker([&] {
                auto work = boost::asio::make_work_guard(io);
                handled = safeIoServiceRunWithPtr(io);
            });
            worker.join();  // the thread ends although its work guard kept the loop busy
            EXPECT_EQ(handled, 0u);
            EXPECT_FALSE(laterRan);
            for (const auto& part : c.expected) EXPECT_EQ(logged(part), level == 4) << part << "\n" << bfsim::debugOutput();
            if (c.absent) {
                EXPECT_FALSE(logged(c.absent));
            }
        }
    }
    set_log_level(6);
}

TEST(SafeIoServiceRunWithPtr, ReturnsTheHandlerCountOfALoopThatRanDry)
{
    set_log_level(0);
    boost::asio::io_context io;
    int ran = 0;
    for (int i = 0; i < 3; ++i) boost::asio::post(io, [&] { ++ran; });
    // There is no work guard here, so run() returns once the three handlers are done.
    EXPECT_EQ(safeIoServiceRunWithPtr(io), 3u);
    EXPECT_EQ(ran, 3);
    EXPECT_FALSE(logged("safeIoServiceRunWithPtr"));
    set_log_level(6);
}

}  // namespace
