/*
 * Exercises BluetoothWindows against a simulated Windows Bluetooth stack, with a manual clock so
 * that inquiries, pairing time-outs and the prompt delay run without real waiting. The fixture
 * adds a radio, builds the object and records what its signals report; the tests set up phones,
 * start an operation and wait for its completion through Done. Where an operation blocks on the
 * clock, a test first waits until that wait is pending and only then advances the time, otherwise
 * the step could pass before the wait began. The last tests check the driver version, first over a
 * fake device and then over the simulated driver.
 */
#include "core/bluetooth/BluetoothWindows.h"

#include <dirent.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/bluetooth/HidDriverVersionCheck.h"
#include "core/common/Clock.h"
#include "core/common/Logging.h"
#include "core/errors/ApiCategory.h"
#include "core/errors/ErrorAreas.h"
#include "platform/control.h"

namespace btwtest {
using namespace brackenfold;
using namespace std::chrono_literals;
using ::testing::HasSubstr;

// Bluetooth addresses are held as 48-bit numbers with the first printed pair in the highest byte:
// 0x123456789ABC prints as 12:34:56:78:9A:BC.
constexpr uint64_t kRadio = 0x001A7DDA7113ull;
constexpr uint64_t kPhone = 0x123456789ABCull;
constexpr uint64_t kOther = 0xA0B1C2D3E4F5ull;
constexpr int kRealWaitMillis = 10000;  // only so that a broken implementation fails instead of hanging
const std::string kClass = "brackenfold::BluetoothWindows::";
const char* const kTrayClass = "BluetoothNotificationAreaIconWindowClass";

// Builds the error expected from a failed Windows call: the Windows value in the category whose
// tag names the module and the call, so a test states which call the error came from.
boost::system::error_code windowsError(int value, const std::string& call)
{
    return boost::system::error_code(value, ApiCategory<Win32Api>::getCategory("BluetoothWindows:" + call));
}

boost::system::error_code generic(boost::system::errc::errc_t e) { return boost::system::errc::make_error_code(e); }

// The buffer is zeroed first, so a thread without a name gives an empty string. The name is taken
// inside callbacks and compared later, to prove which thread ran them.
std::string threadName()
{
    char name[64] = {};
    bfsim_thread_name(0, name, sizeof name);
    return name;
}

std::string logText() { return bfsim::debugOutput(); }

// Real-time limit only so that a broken implementation fails instead of hanging.
bool eventually(const std::function<bool()>& condition)
{
    for (auto until = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < until;) {
        if (condition()) return true;
        std::this_thread::sleep_for(1ms);
    }
    // The condition is tried once more after the deadline, so a change made during the last sleep
    // still counts.
    return condition();
}

// Threads of this process whose kernel name begins with the implementation's prefix.
int implementationThreads()
{
    int count = 0;
    if (DIR* tasks = ::opendir("/proc/self/task")) {
        while (dirent* entry = ::readdir(tasks)) {
            // Skips the "." and ".." entries; the others are thread ids.
            if (entry->d_name[0] == '.') continue;
            // A thread may end between the directory read and this open; the name then stays empty
            // and the thread is not counted.
            std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
            std::string name;
            std::getline(comm, name);
            // Linux keeps only 15 characters of a thread name, so "BluetoothWindowsIoThread" and
            // "BluetoothWindowsPairingThread" both read as "BluetoothWindow", without the final s.
            // A main thread named after a program with the same prefix would match too, which is
            // why tests compare with a count taken beforehand.
            if (name.rfind("BluetoothWindow", 0) == 0) ++count;
        }
        ::closedir(tasks);
    }
    return count;
}

// One completion: its error code and the thread it ran on.
class Done {
public:
    // The returned function keeps a pointer to this object, so a Done must outlive the operation
    // it is given to. Calls are counted, and not just flagged, so that wait can notice a
    // completion that ran twice.
    IBluetoothImpl::Completion callback()
    {
        return [this](const boost::system::error_code& error) {
            std::lock_guard<std::mutex> guard(m_lock);
            m_error = error;
            m_thread = threadName();
            ++m_calls;
            // Notifying under the lock keeps wait from returning, and its caller from destroying
            // this object, until the callback has finished with the members.
            m_changed.notify_all();
        };
    }
    // Blocks until the completion has run or ten real seconds have passed. When it never runs, the
    // expectation fails and timed_out is returned, so the test goes on to its end. It may be
    // called again after the completion and then returns at once.
    boost::system::error_code wait()
    {
        std::unique_lock<std::mutex> lock(m_lock);
        EXPECT_TRUE(m_changed.wait_for(lock, std::chrono::milliseconds(kRealWaitMillis), [&] { return m_calls > 0; }))
            << "the completion was not called";
        EXPECT_EQ(m_calls, 1);
        return m_error.value_or(generic(boost::system::errc::timed_out));
    }
    bool called()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_calls > 0;
    }
    std::string thread()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_thread;
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::optional<boost::system::error_code> m_error;
    std::string m_thread;
    int m_calls = 0;
};

// One reported device. Requests are stored in the same type with authenticated set to false,
// because onAuthRequest does not pass that flag.
struct Found {
    std::wstring address;
    std::wstring name;
    uint32_t classOfDevice;
    bool authenticated;
    bool operator==(const Found& o) const
    {
        return address == o.address && name == o.name && classOfDevice == o.classOfDevice &&
               authenticated == o.authenticated;
    }
};

// Lets the test library print a readable device when a comparison fails; the wide strings are
// converted because the stream takes narrow ones.
std::ostream& operator<<(std::ostream& out, const Found& f)
{
    return out << bfp::wideToUtf8(f.address) << " " << bfp::wideToUtf8(f.name) << " " << f.classOfDevice << " "
               << f.authenticated;
}

struct Response {
    uint64_t address = 0;
    int method = 0;
    uint32_t value = 0;
    // Starts at -1, which is neither accepted (0) nor refused (1), so a response that was never
    // read matches no expectation.
    int negative = -1;
};

Response response(int index)
{
    Response r;
    EXPECT_EQ(bfsim_bt_response(index, &r.address, &r.method, &r.value, &r.negative, nullptr), 1);
    return r;
}

class BluetoothWindowsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_level = get_log_level();
        set_log_level(LOG_LEVEL_TRACE);
        // The clock is put under manual control before the object exists, so that its timer and
        // the simulated waits do not follow real time.
        testclock::setManual(true);
        bfsim_debug_clear();
        ASSERT_EQ(bfsim_bt_radio_add(kRadio, "Desk PC", 0x1C010C), 1);
        impl = std::make_unique<BluetoothWindows>();
        impl->onPeerFound.connect([this](const CMacAddress& address, const std::wstring& name, uint32_t cod,
                                         bool authenticated) {
            // Signals arrive on the implementation's or the system's threads while the test thread
            // reads the records, so both sides take the lock.
            std::lock_guard<std::mutex> guard(m_lock);
            m_found.push_back({address.getStdStringAddress(), name, cod, authenticated});
        });
        impl->onAuthRequest.connect([this](const CMacAddress& address, const std::wstring& name, uint32_t cod) {
            std::function<void(const CMacAddress&)> answer;
            {
                std::lock_guard<std::mutex> guard(m_lock);
                m_requests.push_back({address.getStdStringAddress(), name, cod, false});
                m_requestThreads.push_back(threadName());
                // The answer is copied under the lock but run after its release. The mutex is not
                // recursive, so an answer that read the fixture's records while it was held would
                // block itself.
                answer = m_answer;
            }
            if (answer) answer(address);
        });
    }
    void TearDown() override
    {
        // The object goes first, while the clock is still manual. Its slots use the lock and
        // vectors of this fixture, which are declared after impl and would be destroyed before it
        // if it were left to the fixture's destructor.
        impl.reset();
        testclock::setManual(false);
        set_log_level(m_level);
    }

    std::vector<Found> found()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_found;
    }
    std::vector<Found> requests()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_requests;
    }
    std::vector<std::string> requestThreads()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_requestThreads;
    }
    // What the slot of onAuthRequest does with each request (on the system's thread).
    void answerRequestsWith(std::function<void(const CMacAddress&)> answer)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_answer = std::move(answer);
    }

    // Runs a rescan and waits for it. The object must be started, as the completion runs on the io
    // thread; tests also use this to show that the thread is free to work.
    boost::system::error_code rescan()
    {
        Done done;
        impl->rescanPeers(done.callback());
        return done.wait();
    }

    // The phone asks to pair and the implementation has taken the request.
    void phoneRequests(uint64_t address, int method, uint32_t value)
    {
        // The count is taken before the phone asks, so the wait is for this request and cannot be
        // satisfied by an earlier one.
        const int before = bfsim_bt_request_count();
        ASSERT_EQ(bfsim_bt_phone_request_pairing(address, method, value), 1);
        ASSERT_TRUE(bfsim_bt_wait_for_requests(before + 1, kRealWaitMillis));
    }

    std::unique_ptr<BluetoothWindows> impl;

private:
    std::mutex m_lock;
    std::vector<Found> m_found;
    std::vector<Found> m_requests;
    std::vector<std::string> m_requestThreads;
    std::function<void(const CMacAddress&)> m_answer;
    int32_t m_level = LOG_LEVEL_OFF;
};

TEST_F(BluetoothWindowsTest, RadioInfoIsReadByTheRadioCheck)
{
    // The radio is present but has not been read yet, so the getters give the initial values. None
    // of the calls in this test needs start.
    EXPECT_EQ(impl->getLocalName(), L"");
    EXPECT_EQ(impl->getLocalAddress().getStdStringAddress(), L"00:00:00:00:00:00");
    const int handles = bfsim_open_handle_count();
    EXPECT_TRUE(impl->isBluetoothOn());
    EXPECT_EQ(bfsim_open_handle_count(), handles) << "the radio's handles are closed";
    EXPECT_EQ(impl->getLocalName(), L"Desk PC");
    EXPECT_EQ(impl->getLocalAddress().getStdStringAddress(), L"00:1A:7D:DA:71:13");

    // A name that fills its whole field is read to the field's end.
    bfsim_bt_reset();
    // A name of the maximum length leaves no room for a terminator in the field, so the length has
    // to be limited by the field's size when it is read.
    const std::string full(BLUETOOTH_MAX_NAME_SIZE, 'r');
    bfsim_bt_radio_add(kOther, full.c_str(), 0);
    EXPECT_TRUE(impl->isBluetoothOn());
    EXPECT_EQ(impl->getLocalName(), std::wstring(BLUETOOTH_MAX_NAME_SIZE, L'r'));
    EXPECT_EQ(impl->getLocalAddress().getStdStringAddress(), L"A0:B1:C2:D3:E4:F5");
}

TEST_F(BluetoothWindowsTest, DiscoverabilitySwitchesOnAndOffOrIsRefused)
{
    EXPECT_FALSE(impl->isDiscoverable());
    EXPECT_EQ(impl->enableDiscoverable(), boost::system::error_code());
    EXPECT_TRUE(impl->isDiscoverable());
    EXPECT_EQ(impl->disableDiscoverable(), boost::system::error_code());
    EXPECT_FALSE(impl->isDiscoverable());

    // The refusal applies in both directions: switching off fails with the same code, although the
    // radio is already not discoverable.
    bfsim_bt_radio_refuse_discoverability(1);
    EXPECT_EQ(impl->enableDiscoverable(), generic(boost::system::errc::operation_not_permitted));
    EXPECT_THAT(logText(), HasSubstr(kClass + "enableDiscoverable() BluetoothEnableDiscovery error"));
    EXPECT_EQ(impl->disableDiscoverable(), generic(boost::system::errc::operation_not_permitted));
    EXPECT_THAT(logText(), HasSubstr(kClass + "disableDiscoverable() BluetoothEnableDiscovery error"));
    EXPECT_FALSE(impl->isDiscoverable());
}

TEST_F(BluetoothWindowsTest, WithoutARadioBluetoothIsOffAndSearchesReportNetworkDown)
{
    bfsim_bt_radio_remove(kRadio);
    // This phone is remembered and in range, so either search would report it if it went ahead
    // without a radio; the empty list at the end shows that neither did.
    bfsim_bt_phone_add(kPhone, "Phone", 0, BFSIM_BT_REMEMBERED | BFSIM_BT_IN_RANGE);
    ASSERT_EQ(impl->start(false), boost::system::error_code());
    EXPECT_FALSE(impl->isBluetoothOn());
    // 259 is ERROR_NO_MORE_ITEMS, the value that means no radio was found; searches turn it into
    // network_down.
    EXPECT_THAT(logText(), HasSubstr(kClass + "getLocalRadioInfo() BluetoothFindFirstRadio failed. Error: 259"));
    EXPECT_EQ(rescan(), generic(boost::system::errc::network_down));
    Done discovery;
    impl->discoverOnce(discovery.callback(), 3);
    EXPECT_EQ(discovery.wait(), generic(boost::system::errc::network_down));
    EXPECT_THAT(logText(), HasSubstr(kClass + "windowsFindPeers() Bluetooth is not available"));
    EXPECT_TRUE(found().empty());
    EXPECT_EQ(impl->getLocalName(), L"");
}

TEST_F(BluetoothWindowsTest, RescanReportsRememberedAndPairedDevicesDiscoveryTheUnknownOnes)
{
    bfsim_bt_phone_add(kPhone, "Paired", 0x5A020C, BFSIM_BT_REMEMBERED | BFSIM_BT_AUTHENTICATED);
    bfsim_bt_phone_add(kOther, "Remembered", 0x200404, BFSIM_BT_REMEMBERED);
    bfsim_bt_phone_add(0x42, "Near", 0x5A020C, BFSIM_BT_IN_RANGE);
    ASSERT_EQ(impl->start(false), boost::system::error_code());

    Done done;
    impl->rescanPeers(done.callback());
    EXPECT_EQ(done.wait(), boost::system::error_code());
    EXPECT_EQ(done.thread(), "BluetoothWindowsIoThread");
    EXPECT_EQ(found(), (std::vector<Found>{{L"12:34:56:78:9A:BC", L"Paired", 0x5A020C, true},
                                           {L"A0:B1:C2:D3:E4:F5", L"Remembered", 0x200404, false}}));

    // 0x103 asks for an inquiry of 3 x 1.28 s.
    Done discovery;
    // Only the low byte of the multiplier counts: 0x103 & 0xFF = 3, so the inquiry lasts 3840 ms.
    // The full 259 would ask for more than 331 seconds and the completion would not come at the
    // mark tested here.
    impl->discoverOnce(discovery.callback(), 0x103);
    ASSERT_TRUE(bfsim_clock_wait_for_pending(1, kRealWaitMillis));
    // Stops 1 ms short of the end, at 3839 ms, to show that the search does not complete early.
    testclock::advance(3 * 1280ms - 1ms);
    EXPECT_FALSE(discovery.called());
    testclock::advance(1ms);
    EXPECT_EQ(discovery.wait(), boost::system::error_code());
    // Two devices came from the rescan and one from the discovery, so the discovery did not report
    // the remembered ones again.
    EXPECT_EQ(found().size(), 3u);
    EXPECT_EQ(found().back(), (Found{L"00:00:00:00:00:42", L"Near", 0x5A020C, false}));
}

TEST_F(BluetoothWindowsTest, RescanWithNothingRememberedSucceedsAndReportsNothing)
{
    // The phone is in range but not remembered, so the rescan's device search ends at once with
    // nothing found, which must count as success.
    bfsim_bt_phone_add(kPhone, "Near", 0, BFSIM_BT_IN_RANGE);
    ASSERT_EQ(impl->start(false), boost::system::error_code());
    EXPECT_EQ(rescan(), boost::system::error_code());
    EXPECT_TRUE(found().empty());
}

TEST_F(BluetoothWindowsTest, FailedSearchCallsPassOnTheirWindowsValueTaggedWithTheCall)
{
    bfsim_bt_phone_add(kPhone, "One", 0, BFSIM_BT_REMEMBERED);
    bfsim_bt_phone_add(kOther, "Two", 0, BFSIM_BT_REMEMBERED);
    ASSERT_EQ(impl->start(false), boost::system::error_code());
    struct Row {
        const char* call;
        DWORD error;
        int lastErrorZero;
        boost::system::error_code expected;
        size_t devicesReported;
        const char* logged;
    };
    const Row rows[] = {
        {"BluetoothFindFirstRadio", ERROR_NOT_READY, 0, windowsError(ERROR_NOT_READY, "BluetoothFindFirstRadio"), 0,
         "windowsFindPeers() unable to get local radio info. Error: 21"},
        {"BluetoothGetRadioInfo", ERROR_INVALID_HANDLE, 0, windowsError(ERROR_INVALID_HANDLE, "BluetoothGetRadioInfo"),
         0, "getLocalRadioInfo() unable to get Bluetooth radio info. Error: 6"},
        {"BluetoothFindFirstDevice", ERROR_BUSY, 0, windowsError(ERROR_BUSY, "BluetoothFindFirstDevice"), 0,
         "windowsFindPeers() BluetoothFindFirstDevice error. Error: 170"},
        // A search that ends on another error than "no more items" reports it, after the first device.
        {"BluetoothFindNextDevice", ERROR_DEVICE_NOT_CONNECTED, 0,
         windowsError(ERROR_DEVICE_NOT_CONNECTED, "BluetoothFindNextDevice"), 1,
         "windowsFindPeers() BluetoothFindNextDevice error. Error: 1167"},
        // A failure whose last error reads 0 is not taken for success.
        {"BluetoothFindFirstDevice", ERROR_BUSY, 1, windowsError(ERROR_GEN_FAILURE, "BluetoothFindFirstDevice"), 0,
         "windowsFindPeers() BluetoothFindFirstDevice error. Error: 31"},
        {"BluetoothFindNextDevice", ERROR_BUSY, 1, windowsError(ERROR_GEN_FAILURE, "BluetoothFindNextDevice"), 1,
         "windowsFindPeers() BluetoothFindNextDevice error. Error: 31"},
    };
    // Each row makes one Windows call fail and checks the error, the log line and how many devices
    // were reported before the failure. With two remembered phones, a failing
    // BluetoothFindNextDevice comes after the first was reported, hence 1.
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.call) + (row.lastErrorZero ? " with last error 0" : ""));
        bfsim_debug_clear();
        const size_t before = found().size();
        // With the last argument set, the call fails but leaves the last error at 0. The expected
        // code is then ERROR_GEN_FAILURE (31), because a code of 0 would read as success.
        ASSERT_EQ(bfsim_bt_fail_call(row.call, row.error, 0, row.lastErrorZero), 1);
        EXPECT_EQ(rescan(), row.expected);
        EXPECT_EQ(found().size() - before, row.devicesReported);
        EXPECT_THAT(logText(), HasSubstr(kClass + row.logged));
        // Passing error 0 lifts the failure, so that the next row fails only in its own call.
        bfsim_bt_fail_call(row.call, 0, 0, 0);
    }
    // A radio search failing for another reason than "no radio" leaves Bluetooth on.
    bfsim_bt_fail_call("BluetoothFindFirstRadio", ERROR_NOT_READY, 0, 0);
    // Error 21 says that the search for a radio failed, not that there is none, and only the
    // latter reads as off.
    EXPECT_TRUE(impl->isBluetoothOn());
}

TEST_F(BluetoothWindowsTest, CallsThatReturnTheirErrorPassItOnEvenWithTheLastErrorAtZero)
{
    bfsim_bt_phone_add(kPhone, "Phone", 0, BFSIM_BT_IN_RANGE | BFSIM_BT_REMEMBERED | BFSIM_BT_AUTHENTICATED);
    bfsim_bt_phone_add(kOther, "Other", 0, BFSIM_BT_IN_RANGE);
    ASSERT_EQ(impl->start(true), boost::system::error_code());
    // One pending request serves both answer rows. The first answer fails in Windows and must not
    // use the request up, otherwise the refusal after it would end with bad_address before
    // reaching the call.
    phoneRequests(kPhone, BLUETOOTH_AUTHENTICATION_METHOD_NUMERIC_COMPARISON, 1);
    struct Row {
        const char* call;
        std::function<void(Done&)> run;
        const char* logged;
    };
    const Row rows[] = {
        {"BluetoothAuthenticateDeviceEx", [&](Done& d) { impl->pair(CMacAddress(kOther), d.callback()); },
         "pair() BluetoothAuthenticateDeviceEx error. Error: 5"},
        {"BluetoothRemoveDevice", [&](Done& d) { impl->unpair(CMacAddress(kPhone), d.callback()); },
         "unpair() BluetoothRemoveDevice error. Error: 5"},
        {"BluetoothSendAuthenticationResponseEx", [&](Done& d) { impl->authRemote(CMacAddress(kPhone), d.callback()); },
         "authRemote() BluetoothSendAuthenticationResponseEx error. Error: 5"},
        {"BluetoothSendAuthenticationResponseEx",
         [&](Done& d) { impl->refuseRemote(CMacAddress(kPhone), d.callback()); },
         "refuseRemote() BluetoothSendAuthenticationResponseEx error. Error: 5"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.logged);
        bfsim_debug_clear();
        // These functions return their error directly. The last error is held at 0, so an
        // implementation that read GetLastError would lose the 5 (ERROR_ACCESS_DENIED) expected
        // here.
        ASSERT_EQ(bfsim_bt_fail_call(row.call, ERROR_ACCESS_DENIED, 0, 1), 1);
        Done done;
        row.run(done);
        EXPECT_EQ(done.wait(), windowsError(ERROR_ACCESS_DENIED, row.call));
        EXPECT_EQ(done.thread(), "BluetoothWindowsIoThread");
        EXPECT_THAT(logText(), HasSubstr(kClass + row.logged));
        bfsim_bt_fail_call(row.call, 0, 0, 0);
    }
    // None of the failed calls may have changed the phone: it is still paired and remembered.
    EXPECT_EQ(bfsim_bt_phone_flags(kPhone), BFSIM_BT_IN_RANGE | BFSIM_BT_REMEMBERED | BFSIM_BT_AUTHENTICATED);
}

TEST_F(BluetoothWindowsTest, PairingThePhoneCompletesThroughItsAnsweredRequest)
{
    bfsim_bt_phone_add(kPhone, "Phone", 0x5A020C, BFSIM_BT_IN_RANGE);
    // The simulated phone raises a numeric comparison request during the pairing and finishes it
    // once the request is accepted.
    bfsim_bt_phone_set_pairing(kPhone, BFSIM_BT_PAIRING_COMPLETE, 0,
                               BLUETOOTH_AUTHENTICATION_METHOD_NUMERIC_COMPARISON, 654321);
    ASSERT_EQ(impl->start(true), boost::system::error_code());
    Done answer;
    // The slot answers at once, on the system's thread, while the pairing still blocks in Windows.
    answerRequestsWith([&](const CMacAddress& address) { impl->authRemote(address, answer.callback()); });
    Done paired;
    impl->pair(CMacAddress(kPhone), paired.callback());
    // The answer is sent by the io thread while the pairing is still blocked in Windows. If the
    // pairing ran on the io thread, both would wait for each other until Windows gave up.
    EXPECT_EQ(answer.wait(), boost::system::error_code());
    EXPECT_EQ(paired.wait(), boost::system::error_code());
    EXPECT_EQ(paired.thread(), "BluetoothWindowsIoThread");
    EXPECT_EQ(requests(), (std::vector<Found>{{L"12:34:56:78:9A:BC", L"Phone", 0x5A020C, false}}));
    EXPECT_NE(requestThreads().at(0), "BluetoothWindowsIoThread");
    ASSERT_EQ(bfsim_bt_response_count(), 1);
    const Response sent = response(0);
    EXPECT_EQ(sent.address, kPhone);
    EXPECT_EQ(sent.method, BLUETOOTH_AUTHENTICATION_METHOD_NUMERIC_COMPARISON);
    // The value sent back is the one that came with the request, which is what confirms the
    // comparison.
    EXPECT_EQ(sent.value, 654321u);
    EXPECT_EQ(sent.negative, 0);
    EXPECT_EQ(bfsim_bt_phone_flags(kPhone), BFSIM_BT_IN_RANGE | BFSIM_BT_REMEMBERED | BFSIM_BT_AUTHENTICATED);

    // The rescan now reports the phone as paired.
    EXPECT_EQ(rescan(), boost::system::error_code());
    EXPECT_EQ(found(), (std::vector<Found>{{L"12:34:56:78:9A:BC", L"Phone", 0x5A020C, true}}));
}

TEST_F(BluetoothWindowsTest, PairingThePhoneFailsOrTimesOutWithWindowsValue)
{
    bfsim_bt_phone_add(kPhone, "Phone", 0, BFSIM_BT_IN_RANGE);
    ASSERT_EQ(impl->start(true), boost::system::error_code());

    // The pairing fails straight away with 1244 (ERROR_NOT_AUTHENTICATED) and raises no request,
    // so the wait further down counts from the first request of the next pairing.
    bfsim_bt_phone_set_pairing(kPhone, BFSIM_BT_PAIRING_FAIL, ERROR_NOT_AUTHENTICATED, 3, 0);
    Done failed;
    impl->pair(CMacAddress(kPhone), failed.callback());
    EXPECT_EQ(failed.wait(), windowsError(ERROR_NOT_AUTHENTICATED, "BluetoothAuthenticateDeviceEx"));
    EXPECT_THAT(logText(), HasSubstr(kClass + "pair() BluetoothAuthenticateDeviceEx error. Error: 1244"));

    // The phone's request goes unanswered: Windows gives up after its own time-out.
    bfsim_bt_phone_set_pairing(kPhone, BFSIM_BT_PAIRING_COMPLETE, 0, 3, 1);
    Done timedOut;
    impl->pair(CMacAddress(kPhone), timedOut.callback());
    // Both waits are needed before the clock moves: the request must have been raised and Windows'
    // time-out must be pending.
    ASSERT_TRUE(bfsim_bt_wait_for_requests(1, kRealWaitMillis));
    ASSERT_TRUE(bfsim_clock_wait_for_pending(1, kRealWaitMillis));
    testclock::advance(30s);
    EXPECT_EQ(timedOut.wait(), windowsError(ERROR_TIMEOUT, "BluetoothAuthenticateDeviceEx"));
    EXPECT_EQ(requests().size(), 1u);
    EXPECT_EQ(bfsim_bt_response_count(), 0);
    // A pairing that timed out leaves no trace: the phone is neither remembered nor paired.
    EXPECT_EQ(bfsim_bt_phone_flags(kPhone), BFSIM_BT_IN_RANGE);
}

TEST_F(BluetoothWindowsTest, SecondPairWaitsForTheFirstAndStopWaitsForThePairingUnderWay)
{
    bfsim_bt_phone_add(kPhone, "Silent", 0, BFSIM_BT_IN_RANGE);
    bfsim_bt_phone_add(kOther, "Refusing", 0, BFSIM_BT_IN_RANGE);
    // The first phone never reacts, so its pairing blocks until the clock reaches the time-out;
    // the second would fail at once if it were allowed to run.
    bfsim_bt_phone_set_pairing(kPhone, BFSIM_BT_PAIRING_IGNORE, 0, 3, 0);
    bfsim_bt_phone_set_pairing(kOther, BFSIM_BT_PAIRING_FAIL, ERROR_CANCELLED, 3, 0);
    ASSERT_EQ(impl->start(false), boost::system::error_code());
    Done first, second;
    impl->pair(CMacAddress(kPhone), first.callback());
    impl->pair(CMacAddress(kOther), second.callback());
    ASSERT_TRUE(bfsim_bt_wait_for_pairings(1, kRealWaitMillis));
    ASSERT_TRUE(bfsim_clock_wait_for_pending(1, kRealWaitMillis));
    // Other io work still runs while Windows blocks in the pairing.
    EXPECT_EQ(rescan(), boost::system::error_code());
    // The second phone's immediate failure has not arrived, so its pairing has not begun: pairings
    // queue up and do not overlap.
    EXPECT_FALSE(second.called());
    // Ends the first pairing, which frees the pairing thread for the second; that one needs no
    // further clock step.
    testclock::advance(30s);
    EXPECT_EQ(first.wait(), windowsError(ERROR_TIMEOUT, "BluetoothAuthenticateDeviceEx"));
    EXPECT_EQ(second.wait(), windowsError(ERROR_CANCELLED, "BluetoothAuthenticateDeviceEx"));

    Done third;
    impl->pair(CMacAddress(kPhone), third.callback());
    ASSERT_TRUE(bfsim_bt_wait_for_pairings(1, kRealWaitMillis));
    ASSERT_TRUE(bfsim_clock_wait_for_pending(1, kRealWaitMillis));
    // stop blocks until the pairing ends, and only this thread's clock step ends it, so stop has
    // to run on another thread. The completion must have run by the time stop returns, whichever
    // of the two comes first.
    std::thread stopper([&] { impl->stop(); });
    testclock::advance(30s);
    stopper.join();
    EXPECT_TRUE(third.called()) << "the completion of the pairing under way ran before stop returned";
    EXPECT_EQ(third.wait(), windowsError(ERROR_TIMEOUT, "BluetoothAuthenticateDeviceEx"));
}

TEST_F(BluetoothWindowsTest, RequestsAreAnsweredByMethodAndRefusedOnRequest)
{
    bfsim_bt_phone_add(kPhone, "Phone", 0x5A020C, BFSIM_BT_IN_RANGE);
    ASSERT_EQ(impl->start(true), boost::system::error_code());
    const boost::system::error_code refusedForSecret = generic(boost::system::errc::operation_not_supported);
    struct Row {
        const char* what;
        int method;
        bool refuse;
        boost::system::error_code expected;
        int negative;
        uint32_t value;
    };
    const Row rows[] = {
        {"numeric comparison confirmed", BLUETOOTH_AUTHENTICATION_METHOD_NUMERIC_COMPARISON, false, {}, 0, 777777},
        {"passkey notification confirmed", BLUETOOTH_AUTHENTICATION_METHOD_PASSKEY_NOTIFICATION, false, {}, 0, 777777},
        {"legacy PIN refused", BLUETOOTH_AUTHENTICATION_METHOD_LEGACY, false, refusedForSecret, 1, 0},
        {"out-of-band refused", BLUETOOTH_AUTHENTICATION_METHOD_OOB, false, refusedForSecret, 1, 0},
        {"passkey entry refused", BLUETOOTH_AUTHENTICATION_METHOD_PASSKEY, false, refusedForSecret, 1, 0},
        {"refused by the caller", BLUETOOTH_AUTHENTICATION_METHOD_NUMERIC_COMPARISON, true, {}, 1, 0},
    };
    int index = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // An accepted request leaves the phone paired, so it is set back to merely in range before
        // the next row.
        bfsim_bt_phone_set_flags(kPhone, BFSIM_BT_IN_RANGE);
        phoneRequests(kPhone, row.method, 777777);
        Done done;
        // The last row uses a method that could be confirmed, so its negative answer comes from
        // refuseRemote and not from the method.
        if (row.refuse)
            impl->refuseRemote(CMacAddress(kPhone), done.callback());
        else
            impl->authRemote(CMacAddress(kPhone), done.callback());
        EXPECT_EQ(done.wait(), row.expected);
        ASSERT_EQ(bfsim_bt_response_count(), index + 1);
        // Responses accumulate over the rows, so the index moves on by one each time. For a
        // refusal the value sent must be 0 and not the request's 777777.
        const Response sent = response(index++);
        EXPECT_EQ(sent.address, kPhone);
        EXPECT_EQ(sent.method, row.method);
        EXPECT_EQ(sent.negative, row.negative);
        EXPECT_EQ(sent.value, row.value);
        // The phone ends up paired exactly when the answer was positive, which ties the recorded
        // response to its effect.
        EXPECT_EQ(bfsim_bt_phone_flags(kPhone) & BFSIM_BT_AUTHENTICATED, row.negative ? 0 : BFSIM_BT_AUTHENTICATED);
    }
}

TEST_F(BluetoothWindowsTest, AnswerForAnotherDeviceOrWithoutARequestSendsNothing)
{
    bfsim_bt_phone_add(kPhone, "Phone", 0, BFSIM_BT_IN_RANGE);
    ASSERT_EQ(impl->start(true), boost::system::error_code());
    // Before any request the stored address is 0, so any real address differs.
    Done early;
    impl->authRemote(CMacAddress(kPhone), early.callback());
    EXPECT_EQ(early.wait(), generic(boost::system::errc::bad_address));
    EXPECT_THAT(logText(), HasSubstr(kClass + "authRemote() MAC address mismatch"));

    // Now a request is pending, but from kPhone, so accepting or refusing for kOther must still
    // end with bad_address.
    phoneRequests(kPhone, BLUETOOTH_AUTHENTICATION_METHOD_NUMERIC_COMPARISON, 5);
    Done other, refuseOther;
    impl->authRemote(CMacAddress(kOther), other.callback());
    EXPECT_EQ(other.wait(), generic(boost::system::errc::bad_address));
    impl->refuseRemote(CMacAddress(kOther), refuseOther.callback());
    EXPECT_EQ(refuseOther.wait(), generic(boost::system::errc::bad_address));
    EXPECT_THAT(logText(), HasSubstr(kClass + "refuseRemote() MAC address mismatch"));
    // Counts over the whole test: none of the three rejected answers reached Windows.
    EXPECT_EQ(bfsim_bt_response_count(), 0);
}

TEST_F(BluetoothWindowsTest, UnpairingRemovesTheDeviceOrPassesOnWindowsError)
{
    bfsim_bt_phone_add(kPhone, "Phone", 0, BFSIM_BT_IN_RANGE | BFSIM_BT_REMEMBERED | BFSIM_BT_AUTHENTICATED);
    ASSERT_EQ(impl->start(false), boost::system::error_code());
    Done removed;
    impl->unpair(CMacAddress(kPhone), removed.callback());
    EXPECT_EQ(removed.wait(), boost::system::error_code());
    EXPECT_EQ(removed.thread(), "BluetoothWindowsIoThread");
    // Removal clears both the remembered and the paired state; being in range does not depend on
    // it and stays.
    EXPECT_EQ(bfsim_bt_phone_flags(kPhone), BFSIM_BT_IN_RANGE);
    Done unknown;
    // The same device again: Windows no longer knows it, and its 1168 (ERROR_NOT_FOUND) is passed
    // on and not taken for success.
    impl->unpair(CMacAddress(kPhone), unknown.callback());
    EXPECT_EQ(unknown.wait(), windowsError(ERROR_NOT_FOUND, "BluetoothRemoveDevice"));
    EXPECT_THAT(logText(), HasSubstr(kClass + "unpair() BluetoothRemoveDevice error. Error: 1168"));
}

TEST_F(BluetoothWindowsTest, FailedRegistrationLeavesNothingStartedAndStartWorksAfterStop)
{
    // Taken before start, so the later checks measure only the threads that start and stop add or
    // remove.
    const int threadsBefore = implementationThreads();
    ASSERT_EQ(bfsim_bt_fail_call("BluetoothRegisterForAuthenticationEx", ERROR_NOT_ENOUGH_MEMORY, 0, 0), 1);
    EXPECT_EQ(impl->start(true), windowsError(ERROR_NOT_ENOUGH_MEMORY, "BluetoothRegisterForAuthenticationEx"));
    EXPECT_THAT(logText(), HasSubstr(kClass + "registerIncoming() BluetoothRegisterForAuthenticationEx error. Error: 8"));
    EXPECT_THAT(logText(), HasSubstr(kClass + "start() unable to register for incoming auth notifications. Error: 8"));
    // No waiting is needed here, because the failed start joins its threads before it returns.
    EXPECT_EQ(implementationThreads(), threadsBefore);
    EXPECT_EQ(bfsim_bt_registration_count(), 0);

    bfsim_bt_fail_call("BluetoothRegisterForAuthenticationEx", 0, 0, 0);
    ASSERT_EQ(impl->start(true), boost::system::error_code());
    // The threads name themselves once they run.
    EXPECT_TRUE(eventually([&] { return implementationThreads() == threadsBefore + 2; }));
    EXPECT_EQ(bfsim_bt_registration_count(), 1);
    impl->stop();
    EXPECT_EQ(implementationThreads(), threadsBefore);
    EXPECT_EQ(bfsim_bt_registration_count(), 0);
    // stop drops the slots for requests but keeps those for found devices. After a restart,
    // requests reach nobody until a slot is connected again, whereas searches go on reporting.
    EXPECT_EQ(impl->onAuthRequest.num_slots(), 0u);
    EXPECT_EQ(impl->onPeerFound.num_slots(), 1u);

    // Starting again without registration must work on the same object; the rescan shows that its
    // io thread runs again.
    ASSERT_EQ(impl->start(false), boost::system::error_code());
    EXPECT_EQ(bfsim_bt_registration_count(), 0);
    EXPECT_EQ(rescan(), boost::system::error_code());
}

TEST_F(BluetoothWindowsTest, TrayPromptAtTheHalfSecondMarkAfterStartThenAtOnce)
{
    const uintptr_t tray = bfsim_window_create(kTrayClass, nullptr, 0, 0, 10, 10);
    bfsim_bt_phone_add(kPhone, "Phone", 0, BFSIM_BT_IN_RANGE);
    ASSERT_EQ(impl->start(true), boost::system::error_code());
    // The request comes before the half-second mark, so its prompt has to wait for the timer that
    // start armed.
    phoneRequests(kPhone, BLUETOOTH_AUTHENTICATION_METHOD_NUMERIC_COMPARISON, 1);
    testclock::advance(499ms);
    // At 499 ms the prompt must not have been posted. The rescan completes on the io thread, so
    // work queued there before it has run, and the zero below is not just a matter of looking too
    // early.
    EXPECT_EQ(rescan(), boost::system::error_code());  // a round trip through the io loop
    EXPECT_EQ(bfsim_window_posted_count(tray), 0);
    testclock::advance(1ms);
    // The prompt is posted by another thread once the timer fires, so the count is polled.
    ASSERT_TRUE(eventually([&] { return bfsim_window_posted_count(tray) == 1; }));
    uint32_t message = 0;
    uint64_t wParam = 0;
    int64_t lParam = -1;
    ASSERT_EQ(bfsim_window_posted_message(tray, 0, &message, &wParam, &lParam), 1);
    // 0x111 is WM_COMMAND, whose wParam carries the command.
    EXPECT_EQ(message, 0x111u);
    EXPECT_EQ(wParam, 2142u);
    EXPECT_EQ(lParam, 0);

    // The delay counts from start and not from each request, so this later request shows its
    // prompt without a further clock step.
    phoneRequests(kPhone, BLUETOOTH_AUTHENTICATION_METHOD_NUMERIC_COMPARISON, 2);
    EXPECT_TRUE(eventually([&] { return bfsim_window_posted_count(tray) == 2; }));

    // Without the tray window only the line is logged.
    bfsim_window_destroy(tray);
    const std::string line = kClass + "showPairingUi() unable to find BT tray window";
    // With the window gone, the request itself must still be taken; phoneRequests checks that.
    phoneRequests(kPhone, BLUETOOTH_AUTHENTICATION_METHOD_NUMERIC_COMPARISON, 3);
    EXPECT_TRUE(eventually([&] { return logText().find(line) != std::string::npos; }));
}

TEST_F(BluetoothWindowsTest, StopCancelsThePendingPromptWait)
{
    const uintptr_t tray = bfsim_window_create(kTrayClass, nullptr, 0, 0, 10, 10);
    bfsim_bt_phone_add(kPhone, "Phone", 0, BFSIM_BT_IN_RANGE);
    ASSERT_EQ(impl->start(true), boost::system::error_code());
    phoneRequests(kPhone, BLUETOOTH_AUTHENTICATION_METHOD_NUMERIC_COMPARISON, 1);
    impl->stop();
    // The cancelled wait still calls its handler, with an error; the handler logs it and does not
    // show the prompt.
    EXPECT_THAT(logText(), HasSubstr(kClass + "onBluetoothAuth() error = "));
    // Passes the original 500 ms mark, so a timer left armed would post its message now.
    testclock::advance(1s);
    EXPECT_EQ(bfsim_window_posted_count(tray), 0);
    EXPECT_EQ(bfsim_bt_phone_request_pairing(kPhone, 3, 1), 0) << "no registration is left";
}

// A device access that plays the driver for the version check.
struct FakeHidDevice {
    // The members are static because the version check creates its own device: the test can reach
    // neither that object nor its lifetime, so it sets results and reads counts through the type.
    static boost::system::error_code openResult;
    static boost::system::error_code versionResult;
    static int alive;
    static int versionChecks;
    FakeHidDevice() { ++alive; }
    ~FakeHidDevice() { --alive; }
    boost::system::error_code open(boost::function<void()> removal)
    {
        // Calling removal inside open shows that the check copes with a removal notice at its
        // earliest moment, before open has returned.
        if (!openResult) removal();  // Windows asks to remove the device while it is open
        return openResult;
    }
    boost::system::error_code checkVersion()
    {
        ++versionChecks;
        return versionResult;
    }
};
boost::system::error_code FakeHidDevice::openResult;
boost::system::error_code FakeHidDevice::versionResult;
int FakeHidDevice::alive = 0;
int FakeHidDevice::versionChecks = 0;

TEST_F(BluetoothWindowsTest, DriverVersionCheckReturnsTheDriverAccessCodesUnchanged)
{
    const std::string where = kClass + "verifyHidDriverVersion";
    const boost::system::error_code notInstalled = DriverErrors::DriverNotInstalled;
    const boost::system::error_code old = DriverErrors::VersionOld;
    struct Row {
        const char* what;
        boost::system::error_code open;
        boost::system::error_code version;
        boost::system::error_code expected;
        int checks;
    };
    const Row rows[] = {
        {"version 4", {}, {}, {}, 1},
        {"version 3", {}, old, old, 1},
        {"not installed", notInstalled, {}, notInstalled, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        bfsim_debug_clear();
        // Results persist between rows because they are static, so both are set and the counter is
        // cleared each time.
        FakeHidDevice::openResult = row.open;
        FakeHidDevice::versionResult = row.version;
        FakeHidDevice::versionChecks = 0;
        EXPECT_EQ(checkHidDriverVersion<FakeHidDevice>(where.c_str()), row.expected);
        // Constructions and destructions must balance, also when open failed.
        EXPECT_EQ(FakeHidDevice::alive, 0) << "the device is gone before the check returns";
        // A device that did not open is not asked for its version, so the row for the missing
        // driver expects 0 checks.
        EXPECT_EQ(FakeHidDevice::versionChecks, row.checks);
        if (row.open) {
            EXPECT_THAT(logText(), HasSubstr(where + "() Unable to open HID driver, error: " + row.open.message()));
        } else {
            EXPECT_THAT(logText(), HasSubstr(where + "() System initiated device removal"));
        }
    }
}

TEST_F(BluetoothWindowsTest, DriverVersionCheckOverTheSimulatedDriver)
{
    // The handle count is compared at the end, after one failed open, one success and one wrong
    // version, so a handle left behind on any of these paths would show.
    const int handles = bfsim_open_handle_count();
    EXPECT_EQ(impl->verifyHidDriverVersion(), boost::system::error_code(DriverErrors::DriverNotInstalled));
    EXPECT_THAT(logText(), HasSubstr(kClass + "verifyHidDriverVersion() Unable to open HID driver, error: "));
    // Until the interface is installed there is nothing to open, which gave DriverNotInstalled
    // above. From here on the driver opens, and only the version it reports decides the result.
    ASSERT_TRUE(bfsim_hiddriver_install_interface(nullptr, 1));
    EXPECT_EQ(impl->verifyHidDriverVersion(), boost::system::error_code());
    bfsim_hiddriver_set_version(3);
    EXPECT_EQ(impl->verifyHidDriverVersion(), boost::system::error_code(DriverErrors::VersionOld));
    EXPECT_EQ(bfsim_open_handle_count(), handles) << "the device is closed before the check returns";
}

}  // namespace btwtest
