/*
 * Simulates Winsock start-up counting and the Bluetooth name service in memory. Tests fill one
 * shared, mutex-guarded state through the bfsim_winsock functions; the WSA functions record what
 * they were given and answer from that state. A lookup runs Begin, then Next until WSA_E_NO_MORE,
 * then End, and its handle is the key to its position. Each name service call first passes a hold
 * point where a test can block it, and a scripted failure can then end it before it takes effect.
 * Errors go into the thread's last error, except in WSAStartup, which returns them.
 */
#include "platform/winsock.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/control.h"
#include "platform/errors.h"
#include "platform/text.h"
#include "platform/winsock_control.h"

namespace {
// Start-ups not yet matched by a clean-up. It is atomic because it is changed without the name
// service's mutex.
std::atomic<int> g_startups{0};
}

// The low byte of the request is the major version, the high byte the minor. MAKEWORD(3, 0) and
// MAKEWORD(2, 3) both come back as 2.2, while MAKEWORD(1, 1) is echoed unchanged. Only a
// successful call raises the count, so a refused one must not be matched by WSACleanup.
extern "C" int WSAStartup(WORD wVersionRequested, LPWSADATA lpWSAData)
{
    const BYTE major = LOBYTE(wVersionRequested);
    const BYTE minor = HIBYTE(wVersionRequested);
    if (!lpWSAData) return WSAEFAULT;
    std::memset(lpWSAData, 0, sizeof *lpWSAData);
    lpWSAData->wHighVersion = MAKEWORD(2, 2);
    // Major version 0 is refused, but the structure still tells the caller that 2.2 is on offer.
    if (major < 1) {
        lpWSAData->wVersion = MAKEWORD(2, 2);
        return WSAVERNOTSUPPORTED;
    }
    lpWSAData->wVersion = (major > 2 || (major == 2 && minor > 2)) ? MAKEWORD(2, 2) : wVersionRequested;
    std::strcpy(lpWSAData->szDescription, "WinSock 2.0");
    std::strcpy(lpWSAData->szSystemStatus, "Running");
    ++g_startups;
    return 0;
}

extern "C" int WSACleanup()
{
    // A plain decrement could take the count below zero when two threads race for the last
    // start-up. The loop lowers it only from a positive value it has seen; a failed exchange
    // reloads current and tries again.
    int current = g_startups.load();
    while (current > 0 && !g_startups.compare_exchange_weak(current, current - 1)) {
    }
    // After a successful exchange current still holds the old, positive value, so this is true
    // only when there was nothing left to match.
    if (current <= 0) {
        SetLastError(WSANOTINITIALISED);
        return SOCKET_ERROR;
    }
    return 0;
}

extern "C" {
int WSAGetLastError() { return static_cast<int>(GetLastError()); }

void WSASetLastError(int iError) { SetLastError(static_cast<DWORD>(iError)); }

int bfsim_winsock_startup_count(void) { return g_startups.load(); }
}  // extern "C"

// --- The name service (SDP) ---------------------------------------------------


namespace {

// One service as a test added it. The record is a copy, so the test's own buffer may go away
// afterwards.
struct Service {
    GUID serviceClass;
    SOCKADDR_BTH address;
    std::vector<uint8_t> record;
};

// Progress of one open lookup. next moves on only when a result was delivered, so a call that
// failed for lack of space can be repeated with a larger buffer and gets the same service.
struct Lookup {
    uint64_t device;
    GUID serviceClass;
    size_t next = 0;  // index among the device's services of the class
};

// A copy of what one WSASetServiceW call was given. sdpVersion stays 0 when the blob carried no
// version pointer.
struct SetServiceCall {
    int operation;
    DWORD flags, dwSize, nameSpace;
    ULONG sdpVersion;
    std::vector<uint8_t> blob;
};

// lock guards every field. changed is signalled both when a call becomes held and when it is let
// go, so each waiter tests holding again.
struct NameService {
    std::mutex lock;
    std::condition_variable changed;
    std::map<uint64_t, std::vector<Service>> services;  // by device address
    std::map<uintptr_t, Lookup> lookups;
    // Handles count up from here and a reset does not rewind them, so a handle from before a reset
    // is not found afterwards. The same holds for nextRecord.
    uintptr_t nextLookup = 0x5100;
    std::map<uint64_t, std::vector<uint8_t>> records;   // registered, by handle
    uint64_t nextRecord = 0x10000;
    std::map<int, std::pair<int, int>> failures;         // call -> (calls left, error)
    int heldCall = 0;       // the kind of call to hold next
    bool holding = false;   // a call is held now
    std::vector<uint32_t> scriptedSizes;
    uint32_t growth = 0;
    int shape = BFSIM_WSA_RESULT_NORMAL;
    bool haveBegin = false;
    DWORD beginSize = 0, beginNameSpace = 0, beginFlags = 0;
    std::string beginContext;
    GUID beginClass{};
    int nextCalls = 0;
    DWORD lastNextLength = 0;
    std::vector<SetServiceCall> setCalls;
};

NameService& names()
{
    // Allocated once and never deleted, so it is still there for calls made while static objects
    // are destroyed at exit.
    static NameService* n = new NameService;
    return *n;
}

void resetNames()
{
    // Clearing holding and notifying also frees a call that is blocked in holdIfAsked. The other
    // begin fields may keep old values, because they are not read while haveBegin is false.
    auto& n = names();
    std::lock_guard<std::mutex> guard(n.lock);
    n.services.clear();
    n.lookups.clear();
    n.records.clear();
    n.failures.clear();
    n.heldCall = 0;
    n.holding = false;
    n.scriptedSizes.clear();
    n.growth = 0;
    n.shape = BFSIM_WSA_RESULT_NORMAL;
    n.haveBegin = false;
    n.beginContext.clear();
    n.nextCalls = 0;
    n.lastNextLength = 0;
    n.setCalls.clear();
    n.changed.notify_all();
}

// The comma expression runs the registration during static initialisation; the constant itself
// carries no information.
[[maybe_unused]] const bool g_namesResetRegistered = (bfsim::registerReset(&resetNames), true);

// "12:34:56:78:9A:BC", optionally in parentheses as Windows writes it.
bool parseDeviceAddress(std::string text, uint64_t& value)
{
    // Six digit pairs and five colons make 17 characters, 19 with the parentheses.
    // "12:34:56:78:9A:BC" becomes 0x123456789ABC. After a bad character value is left partly
    // filled, so it may be used only when the result is true.
    if (text.size() == 19 && text.front() == '(' && text.back() == ')') text = text.substr(1, 17);
    if (text.size() != 17) return false;
    value = 0;
    for (size_t i = 0; i < 17; ++i) {
        const char c = text[i];
        // Indexes 2, 5, 8, 11 and 14 must be the colons.
        if (i % 3 == 2) {
            if (c != ':') return false;
            continue;
        }
        int digit = -1;
        if (c >= '0' && c <= '9') digit = c - '0';
        if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
        if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
        if (digit < 0) return false;
        value = (value << 4) | static_cast<uint64_t>(digit);
    }
    return true;
}

// Whether a failure is due for this call (consumes one), with its error.
bool dueFailure(NameService& n, int call, int& error)
{
    // The caller holds n.lock. An entry that has run down to zero stays in the map and counts as
    // absent; error is written only when a failure is due.
    auto found = n.failures.find(call);
    if (found == n.failures.end() || found->second.first == 0) return false;
    --found->second.first;
    error = found->second.second;
    return true;
}

// Blocks a call of this kind while the test holds it.
void holdIfAsked(NameService& n, std::unique_lock<std::mutex>& lock, int call)
{
    // Clearing heldCall first lets further calls of the same kind pass while this one waits. The
    // wait gives up the mutex, without which the control functions could neither see the held call
    // nor release it.
    if (n.heldCall != call) return;
    n.heldCall = 0;
    n.holding = true;
    n.changed.notify_all();
    n.changed.wait(lock, [&] { return !n.holding; });
}

int fail(int error)
{
    WSASetLastError(error);
    return SOCKET_ERROR;
}

GUID guidFromBytes(const uint8_t bytes[16])
{
    GUID g{};
    std::memcpy(&g, bytes, sizeof g);
    return g;
}

// Where the parts of a result go in the caller's buffer.
struct ResultLayout {
    size_t csaddr, blob, remote, local, classId, record, total;
};

ResultLayout layoutFor(size_t recordLength)
{
    // With the 64-bit sizes the offsets are csaddr 120, blob 160, classId 176, remote 192, local
    // 222 and record 252, so a 100-byte record needs 352 bytes. The structures that need alignment
    // come first, at multiples of 8; the packed addresses and the record bytes need none.
    ResultLayout l{};
    l.csaddr = sizeof(WSAQUERYSETW);
    l.blob = l.csaddr + sizeof(CSADDR_INFO);
    l.classId = l.blob + sizeof(BLOB);
    l.remote = l.classId + sizeof(GUID);
    l.local = l.remote + sizeof(SOCKADDR_BTH);
    l.record = l.local + sizeof(SOCKADDR_BTH);
    l.total = l.record + recordLength;
    return l;
}

}  // namespace

extern "C" {

int WSALookupServiceBeginW(LPWSAQUERYSETW lpqsRestrictions, DWORD dwControlFlags, LPHANDLE lphLookup)
{
    auto& n = names();
    std::unique_lock<std::mutex> lock(n.lock);
    holdIfAsked(n, lock, BFSIM_WSA_BEGIN);
    if (!lpqsRestrictions || !lphLookup) return fail(WSAEFAULT);
    // Recorded before the checks below, so a test can inspect arguments that are then refused.
    n.haveBegin = true;
    n.beginSize = lpqsRestrictions->dwSize;
    n.beginNameSpace = lpqsRestrictions->dwNameSpace;
    n.beginFlags = dwControlFlags;
    n.beginContext = lpqsRestrictions->lpszContext ? bfp::wideToUtf8(lpqsRestrictions->lpszContext) : std::string();
    n.beginClass = lpqsRestrictions->lpServiceClassId ? *lpqsRestrictions->lpServiceClassId : GUID{};
    int error = 0;
    if (dueFailure(n, BFSIM_WSA_BEGIN, error)) return fail(error);
    if (lpqsRestrictions->dwSize < sizeof(WSAQUERYSETW)) return fail(WSAEFAULT);
    uint64_t device = 0;
    if (lpqsRestrictions->dwNameSpace != NS_BTH || !lpqsRestrictions->lpServiceClassId ||
        !parseDeviceAddress(n.beginContext, device))
        return fail(WSAEINVAL);
    // The handle is a plain number that serves only as the key into lookups; it points to nothing.
    const uintptr_t handle = n.nextLookup++;
    n.lookups[handle] = Lookup{device, *lpqsRestrictions->lpServiceClassId};
    *lphLookup = reinterpret_cast<HANDLE>(handle);
    return 0;
}

int WSALookupServiceNextW(HANDLE hLookup, DWORD dwControlFlags, LPDWORD lpdwBufferLength, LPWSAQUERYSETW lpqsResults)
{
    auto& n = names();
    std::unique_lock<std::mutex> lock(n.lock);
    holdIfAsked(n, lock, BFSIM_WSA_NEXT);
    // Failing calls are counted too, also those with an unknown handle.
    ++n.nextCalls;
    n.lastNextLength = lpdwBufferLength ? *lpdwBufferLength : 0;
    int error = 0;
    if (dueFailure(n, BFSIM_WSA_NEXT, error)) return fail(error);
    auto found = n.lookups.find(reinterpret_cast<uintptr_t>(hLookup));
    if (found == n.lookups.end()) return fail(WSA_INVALID_HANDLE);
    if (!lpdwBufferLength) return fail(WSAEFAULT);
    Lookup& lookup = found->second;

    const Service* service = nullptr;
    size_t seen = 0;
    // Services of other classes are passed over without being counted, so next = 1 means the
    // second service of the wanted class even when others lie between.
    for (const auto& s : n.services[lookup.device]) {
        if (s.serviceClass != lookup.serviceClass) continue;
        if (seen++ == lookup.next) {
            service = &s;
            break;
        }
    }
    if (!service) return fail(WSA_E_NO_MORE);

    const ResultLayout layout = layoutFor(service->record.size());
    size_t needed = layout.total;
    // With a growth of 16 a 4096-byte buffer is told 4112, and a retry with 4112 is told 4128, so
    // the retries never catch up.
    if (n.growth != 0) needed = static_cast<size_t>(*lpdwBufferLength) + n.growth;
    // A null buffer is answered like one that is too small. A scripted size replaces only the
    // number reported, and each such answer uses up one entry.
    if (!lpqsResults || *lpdwBufferLength < needed) {
        DWORD answer = static_cast<DWORD>(needed);
        if (!n.scriptedSizes.empty()) {
            answer = n.scriptedSizes.front();
            n.scriptedSizes.erase(n.scriptedSizes.begin());
        }
        *lpdwBufferLength = answer;
        return fail(WSAEFAULT);
    }

    auto* base = reinterpret_cast<uint8_t*>(lpqsResults);
    // Fields that are not set below, and the padding, must read as zero whatever the caller's
    // buffer held.
    std::memset(base, 0, layout.total);
    lpqsResults->dwSize = sizeof(WSAQUERYSETW);
    lpqsResults->dwNameSpace = NS_BTH;
    auto* classId = reinterpret_cast<GUID*>(base + layout.classId);
    *classId = service->serviceClass;
    lpqsResults->lpServiceClassId = classId;

    auto* csaddr = reinterpret_cast<CSADDR_INFO*>(base + layout.csaddr);
    std::memcpy(base + layout.remote, &service->address, sizeof(SOCKADDR_BTH));
    SOCKADDR_BTH local{};
    local.addressFamily = AF_BTH;
    std::memcpy(base + layout.local, &local, sizeof local);
    csaddr->RemoteAddr.lpSockaddr = reinterpret_cast<LPSOCKADDR>(base + layout.remote);
    csaddr->RemoteAddr.iSockaddrLength = sizeof(SOCKADDR_BTH);
    csaddr->LocalAddr.lpSockaddr = reinterpret_cast<LPSOCKADDR>(base + layout.local);
    csaddr->LocalAddr.iSockaddrLength = sizeof(SOCKADDR_BTH);
    lpqsResults->dwNumberOfCsAddrs = 1;
    lpqsResults->lpcsaBuffer = csaddr;

    auto* blob = reinterpret_cast<BLOB*>(base + layout.blob);
    std::memcpy(base + layout.record, service->record.data(), service->record.size());
    blob->cbSize = static_cast<ULONG>(service->record.size());
    blob->pBlobData = base + layout.record;
    lpqsResults->lpBlob = blob;

    // The result is complete here and a shape then alters one part of it. For BLOB_PAST_BUFFER a
    // 400-byte buffer gives cbSize 400 - 252 + 1 = 149, one more than the bytes left. The shape is
    // used up by one delivered result; a call that failed earlier leaves it pending.
    switch (n.shape) {
    case BFSIM_WSA_RESULT_NO_ADDRESS_BUFFER:
        lpqsResults->lpcsaBuffer = nullptr;
        lpqsResults->dwNumberOfCsAddrs = 0;
        break;
    case BFSIM_WSA_RESULT_SHORT_ADDRESS:
        csaddr->RemoteAddr.iSockaddrLength = 16;
        break;
    case BFSIM_WSA_RESULT_NO_ADDRESS:
        csaddr->RemoteAddr.lpSockaddr = nullptr;
        csaddr->RemoteAddr.iSockaddrLength = 0;
        break;
    case BFSIM_WSA_RESULT_BLOB_PAST_BUFFER:
        blob->cbSize = static_cast<ULONG>(*lpdwBufferLength - layout.record + 1);
        break;
    default:
        break;
    }
    n.shape = BFSIM_WSA_RESULT_NORMAL;
    ++lookup.next;
    (void)dwControlFlags;
    return 0;
}

int WSALookupServiceEnd(HANDLE hLookup)
{
    auto& n = names();
    std::unique_lock<std::mutex> lock(n.lock);
    holdIfAsked(n, lock, BFSIM_WSA_END);
    int error = 0;
    // A scripted failure returns before the erase, so the lookup stays open and can be ended
    // again.
    if (dueFailure(n, BFSIM_WSA_END, error)) return fail(error);
    if (n.lookups.erase(reinterpret_cast<uintptr_t>(hLookup)) == 0) return fail(WSA_INVALID_HANDLE);
    return 0;
}

int WSASetServiceW(LPWSAQUERYSETW lpqsRegInfo, WSAESETSERVICEOP essOperation, DWORD dwControlFlags)
{
    auto& n = names();
    std::unique_lock<std::mutex> lock(n.lock);
    holdIfAsked(n, lock, BFSIM_WSA_SET_SERVICE);
    if (!lpqsRegInfo) return fail(WSAEFAULT);
    SetServiceCall call{essOperation, dwControlFlags, lpqsRegInfo->dwSize, lpqsRegInfo->dwNameSpace, 0, {}};
    const BLOB* blob = lpqsRegInfo->lpBlob;
    if (blob && blob->pBlobData) {
        call.blob.assign(blob->pBlobData, blob->pBlobData + blob->cbSize);
        // pSdpVersion is the first field, so it can be read from a blob that is too short for the
        // rest of the header.
        if (blob->cbSize >= sizeof(ULONG*)) {
            const auto* header = reinterpret_cast<const BTH_SET_SERVICE*>(blob->pBlobData);
            if (header->pSdpVersion) call.sdpVersion = *header->pSdpVersion;
        }
    }
    // Recorded before the failure and the validity checks, so refused calls appear in the list as
    // well.
    n.setCalls.push_back(call);
    int error = 0;
    if (dueFailure(n, BFSIM_WSA_SET_SERVICE, error)) return fail(error);
    if (!blob || !blob->pBlobData || blob->cbSize < offsetof(BTH_SET_SERVICE, pRecord)) return fail(WSAEINVAL);
    auto* header = reinterpret_cast<BTH_SET_SERVICE*>(blob->pBlobData);
    if (!header->pRecordHandle) return fail(WSAEINVAL);
    if (essOperation == RNRSERVICE_REGISTER) {
        const size_t length = header->ulRecordLength;
        // cbSize is at least 44 here, so the subtraction cannot wrap. A 100-byte record needs a
        // blob of 144 bytes or more.
        if (length > blob->cbSize - offsetof(BTH_SET_SERVICE, pRecord)) return fail(WSAEINVAL);
        const uint64_t handle = n.nextRecord++;
        n.records[handle].assign(header->pRecord, header->pRecord + length);
        *header->pRecordHandle = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(handle));
        return 0;
    }
    if (essOperation == RNRSERVICE_DELETE || essOperation == RNRSERVICE_DEREGISTER) {
        // Deregistering and deleting are treated alike. The caller passes in the handle that
        // registration stored through the same pointer.
        const auto handle = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(*header->pRecordHandle));
        if (n.records.erase(handle) == 0) return fail(WSAEINVAL);
        return 0;
    }
    return fail(WSAEINVAL);
}

int bfsim_winsock_add_service(const char* device, const uint8_t service_class[16], uint64_t bt_addr, uint32_t port,
                              const uint8_t* record, size_t length)
{
    // device selects which lookups find the service, while bt_addr goes into the socket address
    // they return, so the two may differ.
    uint64_t address = 0;
    if (!device || !service_class || !parseDeviceAddress(device, address)) return 0;
    Service s{guidFromBytes(service_class), {}, {}};
    s.address.addressFamily = AF_BTH;
    s.address.btAddr = bt_addr;
    s.address.serviceClassId = s.serviceClass;
    s.address.port = port;
    if (record && length) s.record.assign(record, record + length);
    auto& n = names();
    std::lock_guard<std::mutex> guard(n.lock);
    n.services[address].push_back(std::move(s));
    return 1;
}

void bfsim_winsock_fail(int call, int calls, int error)
{
    auto& n = names();
    std::lock_guard<std::mutex> guard(n.lock);
    // Replaces what was set for this kind of call; a count of 0 turns it off.
    n.failures[call] = {calls, error};
}

void bfsim_winsock_hold(int call)
{
    auto& n = names();
    std::lock_guard<std::mutex> guard(n.lock);
    n.heldCall = call;
}

int bfsim_winsock_wait_held(int timeout_millis)
{
    auto& n = names();
    std::unique_lock<std::mutex> lock(n.lock);
    // The predicate is tested before the first wait, so a call that is already held is reported at
    // once.
    return n.changed.wait_for(lock, std::chrono::milliseconds(timeout_millis), [&] { return n.holding; }) ? 1 : 0;
}

void bfsim_winsock_release(void)
{
    auto& n = names();
    std::lock_guard<std::mutex> guard(n.lock);
    n.holding = false;
    // Also drops a hold that no call has reached yet.
    n.heldCall = 0;
    n.changed.notify_all();
}

void bfsim_winsock_script_needed_sizes(const uint32_t* sizes, int count)
{
    auto& n = names();
    std::lock_guard<std::mutex> guard(n.lock);
    // Replaces an earlier script; a count of zero or less empties it.
    n.scriptedSizes.assign(sizes, sizes + (count > 0 ? count : 0));
}

void bfsim_winsock_set_needed_growth(uint32_t step)
{
    auto& n = names();
    std::lock_guard<std::mutex> guard(n.lock);
    n.growth = step;
}

void bfsim_winsock_set_result_shape(int shape)
{
    auto& n = names();
    std::lock_guard<std::mutex> guard(n.lock);
    n.shape = shape;
}

int bfsim_winsock_last_begin(uint32_t* dw_size, uint32_t* name_space, uint32_t* flags, char* context, size_t size,
                             uint8_t service_class[16])
{
    auto& n = names();
    std::lock_guard<std::mutex> guard(n.lock);
    if (!n.haveBegin) return 0;
    if (dw_size) *dw_size = n.beginSize;
    if (name_space) *name_space = n.beginNameSpace;
    if (flags) *flags = n.beginFlags;
    if (context && size) {
        // One byte is kept for the terminator. A size of 0 was excluded above because size - 1
        // would wrap.
        const size_t copied = std::min(size - 1, n.beginContext.size());
        std::memcpy(context, n.beginContext.data(), copied);
        context[copied] = '\0';
    }
    if (service_class) std::memcpy(service_class, &n.beginClass, 16);
    return 1;
}

int bfsim_winsock_next_calls(void)
{
    auto& n = names();
    std::lock_guard<std::mutex> guard(n.lock);
    return n.nextCalls;
}

uint32_t bfsim_winsock_last_next_length(void)
{
    auto& n = names();
    std::lock_guard<std::mutex> guard(n.lock);
    return n.lastNextLength;
}

int bfsim_winsock_set_service_calls(void)
{
    auto& n = names();
    std::lock_guard<std::mutex> guard(n.lock);
    return static_cast<int>(n.setCalls.size());
}

int bfsim_winsock_set_service_call(int index, int* operation, uint32_t* flags, uint32_t* dw_size,
                                   uint32_t* name_space, uint32_t* sdp_version, uint32_t* blob_size, uint8_t* blob,
                                   size_t size)
{
    auto& n = names();
    std::lock_guard<std::mutex> guard(n.lock);
    if (index < 0 || static_cast<size_t>(index) >= n.setCalls.size()) return 0;
    const auto& c = n.setCalls[static_cast<size_t>(index)];
    if (operation) *operation = c.operation;
    if (flags) *flags = c.flags;
    if (dw_size) *dw_size = c.dwSize;
    if (name_space) *name_space = c.nameSpace;
    if (sdp_version) *sdp_version = c.sdpVersion;
    if (blob_size) *blob_size = static_cast<uint32_t>(c.blob.size());
    // blob_size reports the full size even when fewer bytes are copied, which lets the caller
    // notice a cut copy.
    if (blob) std::memcpy(blob, c.blob.data(), std::min(size, c.blob.size()));
    return 1;
}

int bfsim_winsock_record_count(void)
{
    auto& n = names();
    std::lock_guard<std::mutex> guard(n.lock);
    return static_cast<int>(n.records.size());
}

long long bfsim_winsock_record(uint64_t handle, uint8_t* bytes, size_t size)
{
    auto& n = names();
    std::lock_guard<std::mutex> guard(n.lock);
    auto found = n.records.find(handle);
    if (found == n.records.end()) return -1;
    if (bytes) std::memcpy(bytes, found->second.data(), std::min(size, found->second.size()));
    return static_cast<long long>(found->second.size());
}

}  // extern "C"
