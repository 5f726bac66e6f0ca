/*
 * Runs ServiceLookup and the record functions against a simulated Winsock whose services,
 * failures, result shapes and held calls the tests script through the bfsim functions. Searches
 * call back on their own thread, so a collector stores each outcome under a lock and the test
 * thread waits for it. Orders that matter are forced by holding a stack call or waiting for the
 * stop event, not by sleeping. A table covers the answers of the stack; the tests after it cover
 * the query, stopping, reuse, calls from inside the callback, and local records.
 */
#include "core/bluetooth/ServiceLookup.h"

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

#include <gtest/gtest.h>

#include "core/common/LogCapture.h"
#include "core/errors/ApiCategory.h"
#include "platform/control.h"
#include "platform/windows.h"

namespace brackenfold {
// Gives a test the raw handle of the private stop event, so it can wait until a stop has really
// begun.
struct ServiceLookupTestAccess {
    static HANDLE stopEvent(ServiceLookup& lookup) { return lookup.stopEvent->getHandle(); }
};
}  // namespace brackenfold

namespace {
using namespace std::chrono_literals;
using brackenfold::CMacAddress;
using brackenfold::ServiceLookup;
using Bytes = std::vector<uint8_t>;
namespace errc = boost::system::errc;

const char* const kPhone = "12:34:56:78:9A:BC";
// The same address as the text above, as the number the socket address carries.
const uint64_t kPhoneValue = 0x123456789ABCull;
// The serial-port class and another.
const GUID kSerialPort = {0x00001101, 0x0000, 0x1000, {0x80, 0x00, 0x00, 0x80, 0x5F, 0x9B, 0x34, 0xFB}};
const GUID kOther = {0x0000110A, 0x0000, 0x1000, {0x80, 0x00, 0x00, 0x80, 0x5F, 0x9B, 0x34, 0xFB}};
const Bytes kRecord = {0x35, 0x0A, 0x09, 0x00, 0x01, 0x35, 0x03, 0x19, 0x11, 0x01, 0xAA, 0xBB};

// A failed assertion leaves just this helper, not the test that called it.
void addService(const GUID& serviceClass, uint32_t port, const Bytes& record)
{
    ASSERT_EQ(bfsim_winsock_add_service(kPhone, reinterpret_cast<const uint8_t*>(&serviceClass), kPhoneValue, port,
                                        record.data(), record.size()),
              1);
}

// What one callback delivered.
struct Outcome {
    boost::system::error_code result;
    SOCKADDR_BTH address{};
    Bytes record;
    std::thread::id thread;
};

// Collects outcomes from the search thread for the test thread. The callback captures this object,
// so it has to outlive the lookup; the tests declare it first, and the lookup's destructor joins
// the thread before it goes.
class Callbacks {
public:
    ServiceLookup::Callback callback()
    {
        return [this](const boost::system::error_code& result, const SOCKADDR_BTH& address, const Bytes& record) {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_outcomes.push_back(Outcome{result, address, record, std::this_thread::get_id()});
            m_changed.notify_all();
        };
    }
    // Real time only against a hang.
    std::optional<Outcome> wait(size_t n = 1)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        // The predicate also covers outcomes that arrived before the wait began. The count starts
        // at 1, so waiting for 2 returns the element at index 1.
        if (!m_changed.wait_for(lock, 10s, [&] { return m_outcomes.size() >= n; })) return std::nullopt;
        return m_outcomes[n - 1];
    }
    size_t count()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_outcomes.size();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<Outcome> m_outcomes;
};

bool isZero(const SOCKADDR_BTH& address)
{
    static const SOCKADDR_BTH zero{};
    // Comparing raw bytes covers all fields at once, including the service class.
    return std::memcmp(&address, &zero, sizeof zero) == 0;
}

// The threads of this process.
int threadCount()
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("Threads:", 0) == 0) return std::stoi(line.substr(8));
    return -1;
}

std::string categoryOf(const boost::system::error_code& code) { return code.category().name(); }

// One scripted answer of the stack: arrange runs before the search, check on the test thread while
// the lookup still exists.
struct SearchRow {
    const char* what;
    std::function<void()> arrange;
    std::function<void(const Outcome&)> check;
    const char* logged;  // a line the search must log, or null
};

TEST(ServiceLookup, SearchesReportWhatTheStackAnswered)
{
    const SearchRow rows[] = {
        {"no service of the class",
         [] { addService(kOther, 3, kRecord); },
         [](const Outcome& o) {
             EXPECT_FALSE(o.result);
             EXPECT_TRUE(isZero(o.address));
             EXPECT_TRUE(o.record.empty());
             // A single fetch is enough, and finding nothing counts as success.
             EXPECT_EQ(bfsim_winsock_next_calls(), 1);
         },
         nullptr},
        {"a result fetched again in a buffer of the size the stack asked for",
         [] { addService(kSerialPort, 5, kRecord); },
         [](const Outcome& o) {
             EXPECT_FALSE(o.result);
             // Packed fields are copied out before they are compared.
             const USHORT family = o.address.addressFamily;
             const BTH_ADDR device = o.address.btAddr;
             const ULONG port = o.address.port;
             const GUID serviceClass = o.address.serviceClassId;
             EXPECT_EQ(family, AF_BTH);
             EXPECT_EQ(device, kPhoneValue);
             EXPECT_EQ(port, 5u);
             EXPECT_TRUE(serviceClass == kSerialPort);
             EXPECT_EQ(o.record, kRecord);
             // The first fetch offers 120 bytes and is told the real size; the second succeeds
             // with a buffer that large.
             EXPECT_EQ(bfsim_winsock_next_calls(), 2);
             EXPECT_GT(bfsim_winsock_last_next_length(), 120u);
         },
         nullptr},
        {"a needed size below the structure's",
         [] {
             addService(kSerialPort, 5, kRecord);
             const uint32_t sizes[] = {50};
             bfsim_winsock_script_needed_sizes(sizes, 1);
         },
         [](const Outcome& o) {
             EXPECT_FALSE(o.result);
             EXPECT_EQ(o.record, kRecord);
             // The scripted 50 is raised to 120, which is still too small. The second fetch learns
             // the real size and the third gets the result.
             EXPECT_EQ(bfsim_winsock_next_calls(), 3);
         },
         nullptr},
        {"a needed size of 0",
         [] {
             addService(kSerialPort, 5, kRecord);
             // Zero gives no size to retry with, so the search gives up instead of asking again.
             const uint32_t sizes[] = {0};
             bfsim_winsock_script_needed_sizes(sizes, 1);
         },
         [](const Outcome& o) {
             EXPECT_EQ(o.result, errc::make_error_code(errc::not_enough_memory));
             EXPECT_TRUE(o.record.empty());
         },
         "brackenfold::ServiceLookup::lookupService() not enough memory (size = 0)"},
        {"a needed size that keeps growing",
         [] {
             addService(kSerialPort, 5, kRecord);
             bfsim_winsock_set_needed_growth(100);
         },
         [](const Outcome& o) {
             EXPECT_EQ(o.result, errc::make_error_code(errc::not_enough_memory));
             // The limit on fetches has to end this search, since no buffer ever becomes large
             // enough.
             EXPECT_EQ(bfsim_winsock_next_calls(), ServiceLookup::kMaxFetches);
         },
         "not enough memory (size = "},
        {"begin failing",
         [] { bfsim_winsock_fail(BFSIM_WSA_BEGIN, 1, 10050); },
         [](const Outcome& o) {
             EXPECT_EQ(o.result.value(), 10050);
             EXPECT_EQ(categoryOf(o.result), "BluetoothServiceLookup:WSALookupServiceBegin");
             // Without a handle the fetch loop is never entered.
             EXPECT_EQ(bfsim_winsock_next_calls(), 0);
         },
         "brackenfold::ServiceLookup::lookupService() WSALookupServiceBegin error 10050"},
        {"next failing",
         [] {
             addService(kSerialPort, 5, kRecord);
             bfsim_winsock_fail(BFSIM_WSA_NEXT, 1, 10060);
         },
         [](const Outcome& o) {
             EXPECT_EQ(o.result.value(), 10060);
             EXPECT_EQ(categoryOf(o.result), "BluetoothServiceLookup:WSALookupServiceNext");
         },
         "brackenfold::ServiceLookup::lookupService() WSALookupServiceNext error 10060"},
        {"a result without an address buffer",
         [] {
             addService(kSerialPort, 5, kRecord);
             bfsim_winsock_set_result_shape(BFSIM_WSA_RESULT_NO_ADDRESS_BUFFER);
         },
         [](const Outcome& o) {
             EXPECT_FALSE(o.result);
             EXPECT_TRUE(isZero(o.address));
             // The record is not read either, although the service has one: the search ends as
             // soon as the address buffer is missing.
             EXPECT_TRUE(o.record.empty());
         },
         "brackenfold::ServiceLookup::lookupService() Buffer of query set is NULL!!!"},
        {"a short address entry",
         [] {
             addService(kSerialPort, 5, kRecord);
             bfsim_winsock_set_result_shape(BFSIM_WSA_RESULT_SHORT_ADDRESS);
         },
         [](const Outcome& o) {
             EXPECT_FALSE(o.result);
             EXPECT_TRUE(isZero(o.address));
             // An unusable address does not cost the caller the record.
             EXPECT_EQ(o.record, kRecord);
         },
         nullptr},
        {"an entry without an address",
         [] {
             addService(kSerialPort, 5, kRecord);
             bfsim_winsock_set_result_shape(BFSIM_WSA_RESULT_NO_ADDRESS);
         },
         [](const Outcome& o) {
             EXPECT_FALSE(o.result);
             EXPECT_TRUE(isZero(o.address));
             EXPECT_EQ(o.record, kRecord);
         },
         nullptr},
        {"a blob reaching past the buffer",
         [] {
             addService(kSerialPort, 5, kRecord);
             bfsim_winsock_set_result_shape(BFSIM_WSA_RESULT_BLOB_PAST_BUFFER);
         },
         [](const Outcome& o) {
             EXPECT_EQ(o.result, errc::make_error_code(errc::bad_message));
             // The bounds check comes before the copy, so no part of the blob is delivered.
             EXPECT_TRUE(o.record.empty());
         },
         "SDP record outside the result buffer"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        // Clears the services, scripts and call counts of the row before, on which the exact
        // counts in the checks depend.
        bfsim_reset_all();
        brackenfold::testing::LogCapture log;
        row.arrange();
        Callbacks callbacks;
        {
            // The inner block destroys the lookup and so joins its thread. After it no callback
            // can come and no log line can be added, which makes the checks below final.
            ServiceLookup lookup;
            lookup.start(CMacAddress(std::string(kPhone)), kSerialPort, callbacks.callback());
            auto outcome = callbacks.wait();
            ASSERT_TRUE(outcome);
            // Shows that the callback ran on the search's thread and not inside start.
            EXPECT_NE(outcome->thread, std::this_thread::get_id());
            row.check(*outcome);
        }
        if (row.logged) EXPECT_TRUE(log.has(row.logged)) << log.text();
        EXPECT_EQ(callbacks.count(), 1u);
    }
}

TEST(ServiceLookup, TheQuerySetNamesTheDeviceTheClassAndTheNamespace)
{
    Callbacks callbacks;
    ServiceLookup lookup;
    // Given in lower case, while the context below is expected in upper case: the query carries
    // the address as the address class formats it.
    lookup.start(CMacAddress(std::string("12:34:56:78:9a:bc")), kSerialPort, callbacks.callback());
    // No service is added here; the search calls back all the same, and by then its begin has been
    // recorded.
    ASSERT_TRUE(callbacks.wait());
    uint32_t dwSize = 0, nameSpace = 0, flags = 0;
    char context[64] = {};
    GUID serviceClass{};
    ASSERT_EQ(bfsim_winsock_last_begin(&dwSize, &nameSpace, &flags, context, sizeof context,
                                       reinterpret_cast<uint8_t*>(&serviceClass)),
              1);
    // The structure's own size, not that of the buffer behind it.
    EXPECT_EQ(dwSize, 120u);
    EXPECT_EQ(nameSpace, static_cast<uint32_t>(NS_BTH));
    EXPECT_EQ(flags, 0x9FF0u);
    EXPECT_STREQ(context, kPhone);
    EXPECT_TRUE(serviceClass == kSerialPort);
}

// A stop placed while the stack holds one of the search's calls: released only
// once the stop is under way, so the order is certain.
void stopWhileHeld(int call)
{
    brackenfold::testing::LogCapture log;
    addService(kSerialPort, 5, kRecord);
    Callbacks callbacks;
    ServiceLookup lookup;
    // Set before the start, so the search cannot run past the call.
    bfsim_winsock_hold(call);
    lookup.start(CMacAddress(std::string(kPhone)), kSerialPort, callbacks.callback());
    ASSERT_TRUE(bfsim_winsock_wait_held(10000));
    // Needs a thread of its own, because stop blocks in the join until the held call is released.
    std::thread stopper([&] { lookup.stop(); });
    // The stop event is manual-reset: waiting for it does not take it away.
    ASSERT_EQ(WaitForSingleObject(brackenfold::ServiceLookupTestAccess::stopEvent(lookup), 10000), WAIT_OBJECT_0);
    bfsim_winsock_release();
    stopper.join();
    // The stop has joined the search thread, so a count of 0 is final.
    EXPECT_EQ(callbacks.count(), 0u);
    // The released fetch finds its 120 bytes too small and the loop goes round again; the test of
    // the event before the next fetch then ends the search.
    if (call == BFSIM_WSA_NEXT) EXPECT_TRUE(log.has("lookupService() thread interrupted"));
}

TEST(ServiceLookup, AStopInsideTheSearchCallsNoCallback) { stopWhileHeld(BFSIM_WSA_NEXT); }

// Here the search already has its result, so the test just before the callback is the one that has
// to drop it.
TEST(ServiceLookup, AStopBetweenTheSearchAndTheCallbackCallsNoCallback) { stopWhileHeld(BFSIM_WSA_END); }

TEST(ServiceLookup, SearchesRunOneAfterAnotherWithOrWithoutStop)
{
    addService(kSerialPort, 5, kRecord);
    Callbacks callbacks;
    ServiceLookup lookup;
    lookup.start(CMacAddress(std::string(kPhone)), kSerialPort, callbacks.callback());
    ASSERT_TRUE(callbacks.wait(1));
    // Without stop: the ended search's thread is joined by the next start.
    lookup.start(CMacAddress(std::string(kPhone)), kSerialPort, callbacks.callback());
    ASSERT_TRUE(callbacks.wait(2));
    lookup.stop();
    // Works only if start clears the event that the stop before it set; otherwise this search
    // would end without a callback.
    lookup.start(CMacAddress(std::string(kPhone)), kSerialPort, callbacks.callback());
    auto third = callbacks.wait(3);
    ASSERT_TRUE(third);
    EXPECT_EQ(third->record, kRecord);
    lookup.stop();
    // Without a joinable thread a second stop returns at once.
    lookup.stop();
    EXPECT_EQ(callbacks.count(), 3u);
}

TEST(ServiceLookup, TheCallbackMayStopOrDestroyItsLookupButNotStartIt)
{
    brackenfold::testing::LogCapture log;
    addService(kSerialPort, 5, kRecord);
    std::mutex mutex;
    std::condition_variable done;
    int finished = 0;
    auto finish = [&] {
        std::lock_guard<std::mutex> lock(mutex);
        ++finished;
        done.notify_all();
    };
    auto waitFinished = [&](int n) {
        std::unique_lock<std::mutex> lock(mutex);
        return done.wait_for(lock, 10s, [&] { return finished >= n; });
    };

    ServiceLookup kept;
    kept.start(CMacAddress(std::string(kPhone)), kSerialPort,
               [&](const boost::system::error_code&, const SOCKADDR_BTH&, const Bytes&) {
                   kept.start(CMacAddress(std::string(kPhone)), kSerialPort, ServiceLookup::Callback());
                   // On the search thread this sets the event without joining; joining here would
                   // make the thread wait for itself.
                   kept.stop();
                   finish();
               });
    ASSERT_TRUE(waitFinished(1));
    EXPECT_TRUE(log.has("brackenfold::ServiceLookup::start() called on the search thread"));
    // Joins the thread that the stop inside the callback left running.
    kept.stop();

    // Taken after that join, so no search thread is part of the count.
    const int threadsBefore = threadCount();
    auto* owned = new ServiceLookup;
    owned->start(CMacAddress(std::string(kPhone)), kSerialPort,
                 [&](const boost::system::error_code&, const SOCKADDR_BTH&, const Bytes&) {
                     // The destructor sets the event and detaches the thread. The running callback
                     // belongs to the thread and not to the lookup, so its captures stay valid for
                     // the call that follows.
                     delete owned;
                     finish();
                 });
    ASSERT_TRUE(waitFinished(2));
    // The detached search thread ends on its own (real time only against a hang).
    for (int i = 0; i < 10000 && threadCount() > threadsBefore; ++i) std::this_thread::sleep_for(1ms);
    EXPECT_EQ(threadCount(), threadsBefore);
}

TEST(ServiceRecords, PublishingRegistersTheRecordAfterA44ByteHeader)
{
    const Bytes record(300, 0x5A);
    HANDLE handle = brackenfold::publishServiceRecord(record.data(), static_cast<uint32_t>(record.size()));
    ASSERT_NE(handle, nullptr);
    ASSERT_EQ(bfsim_winsock_set_service_calls(), 1);
    int operation = -1;
    // The flags start at 9 so that the 0 expected below shows the call really reported them.
    uint32_t flags = 9, dwSize = 0, nameSpace = 0, version = 0, blobSize = 0;
    Bytes blob(400);
    ASSERT_EQ(bfsim_winsock_set_service_call(0, &operation, &flags, &dwSize, &nameSpace, &version, &blobSize,
                                             blob.data(), blob.size()),
              1);
    EXPECT_EQ(operation, RNRSERVICE_REGISTER);
    EXPECT_EQ(flags, 0u);
    EXPECT_EQ(dwSize, 120u);
    EXPECT_EQ(nameSpace, static_cast<uint32_t>(NS_BTH));
    EXPECT_EQ(version, 1u);
    // 44 bytes of header plus the 300 of the record.
    EXPECT_EQ(blobSize, 344u);
    uint32_t length = 0;
    // The record's length is the last header field, at offset 40, right before the record itself.
    std::memcpy(&length, blob.data() + 40, 4);
    EXPECT_EQ(length, 300u);
    EXPECT_EQ(Bytes(blob.begin() + 44, blob.begin() + 344), record);
    Bytes stored(300);
    EXPECT_EQ(bfsim_winsock_record(reinterpret_cast<uintptr_t>(handle), stored.data(), stored.size()), 300);
    EXPECT_EQ(stored, record);

    // Deleting: a 45-byte blob naming the handle, the call's result, nothing logged.
    brackenfold::testing::LogCapture log;
    EXPECT_EQ(brackenfold::deleteServiceRecord(handle), 0);
    ASSERT_EQ(bfsim_winsock_set_service_call(1, &operation, nullptr, nullptr, nullptr, &version, &blobSize, nullptr, 0),
              1);
    EXPECT_EQ(operation, RNRSERVICE_DELETE);
    // 44 bytes of header plus the one record byte that is present even without a record.
    EXPECT_EQ(blobSize, 45u);
    EXPECT_EQ(version, 1u);
    EXPECT_EQ(bfsim_winsock_record_count(), 0);
    // The handle is gone by now, and the stack's failure is passed on as it is.
    EXPECT_EQ(brackenfold::deleteServiceRecord(handle), SOCKET_ERROR);
    EXPECT_EQ(log.text(), "");
}

TEST(ServiceRecords, OversizedRecordsAndFailedRegistrationsGiveNoHandle)
{
    brackenfold::testing::LogCapture log;
    // One byte above the limit: 65536 against 65535.
    const Bytes huge(brackenfold::kMaxSdpRecordSize + 1, 1);
    EXPECT_EQ(brackenfold::publishServiceRecord(huge.data(), static_cast<uint32_t>(huge.size())), nullptr);
    EXPECT_EQ(bfsim_winsock_set_service_calls(), 0);
    EXPECT_TRUE(log.has("brackenfold::publishServiceRecord() record of 65536 bytes refused"));
    // The record is just 12 bytes long, so the length has to be refused before anything is copied.
    EXPECT_EQ(brackenfold::publishServiceRecord(kRecord.data(), 0xFFFFFFFFu), nullptr);
    EXPECT_EQ(bfsim_winsock_set_service_calls(), 0);

    bfsim_winsock_fail(BFSIM_WSA_SET_SERVICE, 1, 10050);
    EXPECT_EQ(brackenfold::publishServiceRecord(kRecord.data(), static_cast<uint32_t>(kRecord.size())), nullptr);
    // The number comes from the thread's last error, read after the failed call.
    EXPECT_TRUE(log.has("Error publishing bluetooth service (err: 10050)"));
    EXPECT_EQ(bfsim_winsock_record_count(), 0);
}

}  // namespace
