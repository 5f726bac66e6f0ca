/*
 * Finds one SDP service on a device through the Winsock name service, and registers or deletes
 * local records with WSASetService. A search gets a thread with its own copies of the device,
 * class and callback and its own share of the stop event; it runs the lookup to its end and then
 * calls back unless the event is set. Searches of one object reuse that event, so an earlier
 * thread has to be joined before the event is reset. What the stack returns is bounds-checked and
 * copied out before its buffer is freed.
 */
#include "core/bluetooth/ServiceLookup.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include <boost/make_shared.hpp>

#include "core/common/Logging.h"
#include "core/errors/ApiCategory.h"

namespace brackenfold {
namespace {

constexpr const char* kTag = "BFREMOTE";
constexpr const char* kLookupName = "brackenfold::ServiceLookup::lookupService";

// Whether [p, p + length) lies inside [base, base + size).
bool inside(const void* base, size_t size, const void* p, size_t length)
{
    const auto b = reinterpret_cast<uintptr_t>(base);
    const auto q = reinterpret_cast<uintptr_t>(p);
    // Subtracting instead of adding keeps a huge length from wrapping round. With base 1000, size
    // 120 and p 1100, a length of 20 fits (20 <= 120 - 100) and 21 does not.
    return q >= b && q - b <= size && length <= size - (q - b);
}

// The API name goes into the category, so a failed begin and a failed next with the same number
// stay distinguishable.
boost::system::error_code apiError(int value, const char* api)
{
    return boost::system::error_code(value, ApiCategory<Win32Api>::getCategory(api));
}

// Reads the first result from the buffer the stack filled, never outside it.
boost::system::error_code readResult(const WSAQUERYSETW* qs, size_t size, SOCKADDR_BTH& address,
                                     std::vector<uint8_t>& record)
{
    const CSADDR_INFO* entry = qs->lpcsaBuffer;
    // The entry has to lie in the buffer before its fields may be read, hence the order of the
    // tests. A missing, short or outside address is no error: the address keeps the caller's value
    // and the record is still read.
    if (inside(qs, size, entry, sizeof *entry) && entry->RemoteAddr.lpSockaddr &&
        entry->RemoteAddr.iSockaddrLength >= static_cast<INT>(sizeof(SOCKADDR_BTH)) &&
        inside(qs, size, entry->RemoteAddr.lpSockaddr, sizeof(SOCKADDR_BTH)))
        std::memcpy(&address, entry->RemoteAddr.lpSockaddr, sizeof(SOCKADDR_BTH));

    const BLOB* blob = qs->lpBlob;
    if (!blob) return {};
    // The descriptor is checked before its own pointer and size are used. An empty blob skips the
    // data check and leaves the record empty.
    if (!inside(qs, size, blob, sizeof *blob) ||
        (blob->pBlobData && blob->cbSize > 0 && !inside(qs, size, blob->pBlobData, blob->cbSize))) {
        bfremote_log_fmt(LOG_LEVEL_ERROR, kTag, "%s() SDP record outside the result buffer (size = %d)", kLookupName,
                         static_cast<int>(size));
        // The address may already be filled at this point, so callers have to look at the result
        // first.
        return boost::system::errc::make_error_code(boost::system::errc::bad_message);
    }
    if (blob->pBlobData && blob->cbSize > 0) record.assign(blob->pBlobData, blob->pBlobData + blob->cbSize);
    return {};
}

}  // namespace

ServiceLookup::ServiceLookup() : stopEvent(boost::make_shared<WindowsEvent>(true, false)) {}

ServiceLookup::~ServiceLookup()
{
    if (thread.joinable() && onSearchThread()) {
        // Destroyed from its own callback: the thread finishes on its own copies.
        stopEvent->set();
        // A thread cannot join itself, and destroying a std::thread that is still joinable
        // terminates the process.
        thread.detach();
        return;
    }
    stop();
}

void ServiceLookup::start(const CMacAddress& device, const GUID& serviceClass, Callback callback)
{
    // A thread whose search has ended stays joinable until it is joined, so this also covers a
    // search that finished long ago.
    if (thread.joinable()) {
        if (onSearchThread()) {
            bfremote_log_fmt(LOG_LEVEL_ERROR, kTag, "%s() called on the search thread; no new search is started",
                             "brackenfold::ServiceLookup::start");
            // The callback passed in is dropped without being called.
            return;
        }
        stop();
    }
    // Has to follow the join: the old thread shares this event and could miss its stop if it were
    // reset earlier.
    stopEvent->reset();
    thread = std::thread(&ServiceLookup::searchThread, this, stopEvent, device, serviceClass, std::move(callback));
    m_searchThreadId = thread.get_id();
}

void ServiceLookup::stop()
{
    ScopeTrace trace("brackenfold::ServiceLookup::stop");
    if (!thread.joinable()) return;
    stopEvent->set();
    if (onSearchThread()) return;  // from the callback: the search ends when it returns
    // May block for as long as the Winsock call under way takes, because the event is tested just
    // before each fetch and before the callback.
    thread.join();
    // The system may reuse the id of a joined thread; a stale one would make an unrelated thread
    // look like the search thread.
    m_searchThreadId = std::thread::id();
}

// Uses the lookup object during the search alone. From the callback on it touches nothing but its
// own parameters and locals, which is what lets the callback destroy the object.
void ServiceLookup::searchThread(ServiceLookup* lookup, boost::shared_ptr<WindowsEvent> stopEvent, CMacAddress device,
                                 GUID serviceClass, Callback callback)
{
    ScopeTrace trace("brackenfold::ServiceLookup::searchThread");
    boost::system::error_code result;
    SOCKADDR_BTH address{};
    std::vector<uint8_t> record;
    lookupService(lookup, result, device, serviceClass, address, record);
    // A stop during or after the search: no callback.
    if (!stopEvent->wait(0) && callback) callback(result, address, record);
    record.clear();
}

boost::system::error_code ServiceLookup::lookupService(ServiceLookup* lookup, boost::system::error_code& result,
                                                       const CMacAddress& device, const GUID& serviceClass,
                                                       SOCKADDR_BTH& address, std::vector<uint8_t>& record)
{
    ScopeTrace trace(kLookupName);
    result = boost::system::error_code();
    record.clear();

    // Held in a local because each query set points at these characters instead of copying them.
    const std::wstring context = device.getStdStringAddress();
    size_t size = kQuerySetSize;
    QuerySet qs = initQuerySet(context, size, serviceClass);
    if (!qs) {
        bfremote_log_fmt(LOG_LEVEL_ERROR, kTag, "%s() not enough memory (size = %d)", kLookupName,
                         static_cast<int>(size));
        return result = boost::system::errc::make_error_code(boost::system::errc::not_enough_memory);
    }

    HANDLE lookupHandle = nullptr;
    if (WSALookupServiceBeginW(qs.get(), kLookupFlags, &lookupHandle) != 0 || !lookupHandle) {
        // Read before logging, since other calls may overwrite the thread's last error.
        int error = WSAGetLastError();
        bfremote_log_fmt(LOG_LEVEL_ERROR, kTag, "%s() WSALookupServiceBegin error %d", kLookupName, error);
        // A begin that gave no handle is a failure even when it left no error.
        if (error == 0) error = WSA_INVALID_HANDLE;
        result = apiError(error, "BluetoothServiceLookup:WSALookupServiceBegin");
        // A null handle skips both the fetch loop and the closing call.
        lookupHandle = nullptr;
    }

    // Each pass is one fetch on the same lookup handle. A failed reallocation leaves the query set
    // null, which ends the loop here with the error already stored.
    for (int fetch = 0; lookupHandle && qs; ++fetch) {
        if (lookup && lookup->stopEvent->wait(0)) {
            bfremote_log_fmt(LOG_LEVEL_ERROR, kTag, "%s() thread interrupted", kLookupName);
            // The result stays a success, but nobody sees it: the event remains set and
            // searchThread then skips the callback.
            break;
        }
        // In and out: the buffer's size goes in, and on WSAEFAULT the size the stack needs comes
        // back.
        DWORD length = static_cast<DWORD>(size);
        if (WSALookupServiceNextW(lookupHandle, kLookupFlags, &length, qs.get()) == 0) {
            if (!qs->lpcsaBuffer) {
                bfremote_log_fmt(LOG_LEVEL_ERROR, kTag, "%s() Buffer of query set is NULL!!!", kLookupName);
                break;
            }
            result = readResult(qs.get(), size, address, record);
            break;
        }
        const int error = WSAGetLastError();
        if (error == WSAEFAULT) {
            qs.reset();
            const size_t needed = length;
            // Counting starts at 0, so a WSAEFAULT on the eighth fetch (7 + 1 >= 8) gives up. The
            // size cap keeps a wrong answer from causing a huge allocation.
            if (needed == 0 || needed > kMaxQuerySetSize || fetch + 1 >= kMaxFetches) {
                bfremote_log_fmt(LOG_LEVEL_ERROR, kTag, "%s() not enough memory (size = %d)", kLookupName,
                                 static_cast<int>(length));
                result = boost::system::errc::make_error_code(boost::system::errc::not_enough_memory);
                break;
            }
            // The stack may name less than the structure needs; 50, for example, becomes 120.
            size = std::max(needed, kQuerySetSize);
            qs = initQuerySet(context, size, serviceClass);
            if (!qs) {
                bfremote_log_fmt(LOG_LEVEL_ERROR, kTag, "%s() not enough memory (size = %d)", kLookupName,
                                 static_cast<int>(size));
                result = boost::system::errc::make_error_code(boost::system::errc::not_enough_memory);
            }
            continue;
        }
        // Running out of results is a success with a zero address and an empty record, not an
        // error.
        if (error == WSA_E_NO_MORE) break;
        bfremote_log_fmt(LOG_LEVEL_ERROR, kTag, "%s() WSALookupServiceNext error %d", kLookupName, error);
        result = apiError(error, "BluetoothServiceLookup:WSALookupServiceNext");
        break;
    }

    // Reached from each way out of the loop, so a handle once obtained is closed exactly once.
    if (lookupHandle) WSALookupServiceEnd(lookupHandle);
    return result;
}

void ServiceLookup::QuerySetDeleter::operator()(WSAQUERYSETW* querySet) const
{
    // The memory was allocated as a byte array and has to be released as one.
    delete[] reinterpret_cast<uint8_t*>(querySet);
}

ServiceLookup::QuerySet ServiceLookup::initQuerySet(const std::wstring& context, size_t size, const GUID& serviceClass)
{
    ScopeTrace trace("brackenfold::ServiceLookup::initQuerySet");
    size = std::max(size, kQuerySetSize);
    // The class lives in the buffer too when there is room, so the set owns what it points to.
    auto* buffer = new (std::nothrow) uint8_t[size + sizeof(GUID)]();
    if (!buffer) {
        bfremote_log_fmt(LOG_LEVEL_ERROR, kTag, "%s() not enough memory (size = %d)",
                         "brackenfold::ServiceLookup::initQuerySet", static_cast<int>(size));
        return QuerySet();
    }
    auto* qs = reinterpret_cast<WSAQUERYSETW*>(buffer);
    // The class sits just behind the length told to the stack, so a result filling the buffer
    // cannot overwrite it: for 120 bytes, 136 are allocated and the class starts at offset 120.
    auto* classId = reinterpret_cast<GUID*>(buffer + size);
    *classId = serviceClass;
    qs->dwSize = sizeof(WSAQUERYSETW);
    qs->lpServiceClassId = classId;
    qs->dwNameSpace = NS_BTH;
    qs->lpszContext = const_cast<LPWSTR>(context.c_str());
    qs->dwNumberOfCsAddrs = 0;
    return QuerySet(qs);
}

namespace {

// A registration or deletion blob: the 44-byte header, then the record.
std::unique_ptr<uint8_t[]> makeServiceBlob(size_t recordLength, ULONG* version, HANDLE* handle)
{
    // At least one record byte is allocated, so a deletion gets 44 + 1 = 45 bytes and a 300-byte
    // record 344.
    const size_t size = offsetof(BTH_SET_SERVICE, pRecord) + std::max<size_t>(recordLength, 1);
    std::unique_ptr<uint8_t[]> blob(new (std::nothrow) uint8_t[size]());
    if (!blob) return blob;
    auto* header = reinterpret_cast<BTH_SET_SERVICE*>(blob.get());
    // The header holds pointers to the caller's version and handle, which therefore have to live
    // until the service call returns.
    header->pSdpVersion = version;
    header->pRecordHandle = handle;
    header->fCodService = 0;
    header->ulRecordLength = static_cast<ULONG>(recordLength);
    return blob;
}

int setService(uint8_t* blob, size_t blobSize, WSAESETSERVICEOP operation)
{
    BLOB wrapped{static_cast<ULONG>(blobSize), blob};
    WSAQUERYSETW qs{};
    qs.dwSize = sizeof(WSAQUERYSETW);
    qs.dwNameSpace = NS_BTH;
    qs.lpBlob = &wrapped;
    return WSASetServiceW(&qs, operation, 0);
}

}  // namespace

HANDLE publishServiceRecord(const uint8_t* record, uint32_t length)
{
    // Checked before any size is computed or byte read. An empty record is accepted even with a
    // null pointer.
    if (length > kMaxSdpRecordSize || (length > 0 && !record)) {
        bfremote_log_fmt(LOG_LEVEL_ERROR, kTag, "%s() record of %u bytes refused", "brackenfold::publishServiceRecord",
                         static_cast<unsigned>(length));
        return nullptr;
    }
    ULONG version = 1;
    HANDLE handle = nullptr;
    const size_t blobSize = offsetof(BTH_SET_SERVICE, pRecord) + length;
    std::unique_ptr<uint8_t[]> blob = makeServiceBlob(length, &version, &handle);
    if (!blob) {
        bfremote_log_fmt(LOG_LEVEL_ERROR, kTag, "%s() not enough memory (size = %d)",
                         "brackenfold::publishServiceRecord", static_cast<int>(blobSize));
        return nullptr;
    }
    if (length > 0) std::memcpy(blob.get() + offsetof(BTH_SET_SERVICE, pRecord), record, length);
    const int rc = setService(blob.get(), blobSize, RNRSERVICE_REGISTER);
    blob.reset();
    if (rc == SOCKET_ERROR) {
        bfremote_log_fmt(LOG_LEVEL_ERROR, kTag, "Error publishing bluetooth service (err: %d)", WSAGetLastError());
        return nullptr;
    }
    // Filled in by the stack through the pointer stored in the header.
    return handle;
}

int deleteServiceRecord(HANDLE recordHandle)
{
    ULONG version = 1;
    // The header needs the address of a handle, and this copy provides one for the length of the
    // call.
    HANDLE handle = recordHandle;
    std::unique_ptr<uint8_t[]> blob = makeServiceBlob(0, &version, &handle);
    if (!blob) return SOCKET_ERROR;
    return setService(blob.get(), offsetof(BTH_SET_SERVICE, pRecord) + 1, RNRSERVICE_DELETE);
}

}  // namespace brackenfold
