// SDP over the Winsock name service in the Bluetooth namespace: a search of one
// device for one service class on a thread of its own, and the registration and
// deletion of local SDP records. Nothing else in the module uses them.
#pragma once

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

#include <boost/function.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/system/error_code.hpp>

#include "core/common/CMacAddress.h"
#include "core/common/WindowsEvent.h"
#include "platform/windows.h"

namespace brackenfold {

class ServiceLookup {
public:
    // Runs on the search thread with the result, the service's socket address
    // (all zero when none was found) and its raw SDP record (empty when none).
    // It may call stop (which then only asks the search to end) or destroy the
    // lookup (the thread ends on its own afterwards), but not start.
    using Callback = boost::function<void(const boost::system::error_code& result, const SOCKADDR_BTH& address,
                                          const std::vector<uint8_t>& record)>;

    // The first query set has room for the structure alone; a result that needs
    // more is fetched again in a buffer of the size the stack asks for, at most
    // kMaxFetches times and up to kMaxQuerySetSize bytes.
    static constexpr size_t kQuerySetSize = sizeof(WSAQUERYSETW);  // 120
    static constexpr size_t kMaxQuerySetSize = 64 * 1024;
    static constexpr int kMaxFetches = 8;
    static constexpr DWORD kLookupFlags = 0x9FF0;  // LUP_RES_SERVICE | LUP_FLUSHCACHE | LUP_RETURN_ALL

    ServiceLookup();
    virtual ~ServiceLookup();
    ServiceLookup(const ServiceLookup&) = delete;
    ServiceLookup& operator=(const ServiceLookup&) = delete;

    // Starts a search and returns at once; an earlier search still held is
    // stopped first. Refused (logged) on the search thread itself.
    void start(const CMacAddress& device, const GUID& serviceClass, Callback callback);
    // Ends the search and joins its thread; a search that has not called back
    // yet never will. On the search thread it only asks the search to end.
    void stop();

    // The search itself, on the search thread. Returns the result, also stored in `result`.
    static boost::system::error_code lookupService(ServiceLookup* lookup, boost::system::error_code& result,
                                                   const CMacAddress& device, const GUID& serviceClass,
                                                   SOCKADDR_BTH& address, std::vector<uint8_t>& record);

    // A zeroed buffer of `size` bytes (at least the structure's) whose query set
    // asks for `serviceClass` on the device named by `context` (which must
    // outlive it); null when it cannot be allocated.
    struct QuerySetDeleter {
        void operator()(WSAQUERYSETW* querySet) const;
    };
    using QuerySet = std::unique_ptr<WSAQUERYSETW, QuerySetDeleter>;
    static QuerySet initQuerySet(const std::wstring& context, size_t size, const GUID& serviceClass);

private:
    friend struct ServiceLookupTestAccess;

    static void searchThread(ServiceLookup* lookup, boost::shared_ptr<WindowsEvent> stopEvent, CMacAddress device,
                             GUID serviceClass, Callback callback);
    bool onSearchThread() const { return std::this_thread::get_id() == m_searchThreadId.load(); }

    std::thread thread;
    // Manual reset: a stop is seen by every test of the search, never consumed by one.
    boost::shared_ptr<WindowsEvent> stopEvent;
    std::atomic<std::thread::id> m_searchThreadId{};
};

// The largest record the SDP can carry (its attribute lists have 16-bit lengths).
constexpr uint32_t kMaxSdpRecordSize = 0xFFFF;

// Registers an SDP record with the local stack; its handle, or 0 on failure.
HANDLE publishServiceRecord(const uint8_t* record, uint32_t length);
// Removes a registered record: 0, or SOCKET_ERROR.
int deleteServiceRecord(HANDLE recordHandle);

}  // namespace brackenfold
