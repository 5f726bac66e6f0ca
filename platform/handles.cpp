/*
 * Maps opaque handle values to shared kernel objects in one process-wide table, and counts how
 * many handles name each object. Inserting, looking up and closing each take the table's lock.
 * Duplicating is a lookup followed by an insert of the same object, so both values share one
 * count. A looked-up object stays alive for its user even if its handle is closed meanwhile.
 */
#include "platform/handles.h"

#include <mutex>
#include <unordered_map>

#include "platform/control.h"
#include "platform/errors.h"
#include "platform/process.h"

namespace bfp {
namespace {

struct HandleTable {
    std::mutex lock;
    std::unordered_map<uintptr_t, std::shared_ptr<KernelObject>> entries;
    // Keyed by address, which cannot be reused while a count exists, because the entries still own
    // the object.
    std::unordered_map<KernelObject*, size_t> handleCounts;
    uintptr_t next = 0x100;
};

HandleTable& table()
{
    // Reached from a static and never freed: handles may be closed by destructors at exit.
    static HandleTable* t = new HandleTable;
    return *t;
}

}  // namespace

HANDLE insertHandle(std::shared_ptr<KernelObject> object)
{
    if (!object) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    HandleTable& t = table();
    std::lock_guard<std::mutex> guard(t.lock);
    // Values grow by four (0x100, 0x104, ...) and are not handed out again after a close, so a
    // stale handle does not name a newer object.
    uintptr_t value = t.next;
    t.next += 4;
    // Must come before the move below, which empties the pointer.
    ++t.handleCounts[object.get()];
    t.entries.emplace(value, std::move(object));
    return reinterpret_cast<HANDLE>(value);
}

std::shared_ptr<KernelObject> lookupHandle(HANDLE handle)
{
    HandleTable& t = table();
    std::lock_guard<std::mutex> guard(t.lock);
    auto it = t.entries.find(reinterpret_cast<uintptr_t>(handle));
    if (it == t.entries.end()) return nullptr;
    return it->second;
}

}  // namespace bfp

BOOL CloseHandle(HANDLE hObject)
{
    using namespace bfp;
    // The pseudo handles of the current process and thread need no closing.
    if (hObject == GetCurrentProcess() || hObject == GetCurrentThread()) return TRUE;
    HandleTable& t = table();
    std::shared_ptr<KernelObject> object;
    bool last = false;
    {
        std::lock_guard<std::mutex> guard(t.lock);
        auto it = t.entries.find(reinterpret_cast<uintptr_t>(hObject));
        if (it == t.entries.end()) {
            SetLastError(ERROR_INVALID_HANDLE);
            return FALSE;
        }
        // Taking the share out keeps the object alive past the erase, so its destructor does not
        // run under the table's lock.
        object = std::move(it->second);
        t.entries.erase(it);
        auto count = t.handleCounts.find(object.get());
        if (--count->second == 0) {
            t.handleCounts.erase(count);
            last = true;
        }
    }
    // Called with the lock released, so an object may use the handle table here without a
    // deadlock.
    if (last) object->onLastHandleClosed();
    return TRUE;
}

BOOL DuplicateHandle(HANDLE hSourceProcessHandle, HANDLE hSourceHandle, HANDLE hTargetProcessHandle,
                     LPHANDLE lpTargetHandle, DWORD, BOOL, DWORD dwOptions)
{
    if (hSourceProcessHandle != GetCurrentProcess() || hTargetProcessHandle != GetCurrentProcess() ||
        lpTargetHandle == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    auto object = bfp::lookupHandle(hSourceHandle);
    if (!object) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    *lpTargetHandle = bfp::insertHandle(object);
    // Closing after the insert takes the count from 1 to 2 and back to 1, so the object is not
    // told that its last handle closed.
    if (dwOptions & DUPLICATE_CLOSE_SOURCE) CloseHandle(hSourceHandle);
    return TRUE;
}

extern "C" int bfsim_open_handle_count(void)
{
    auto& t = bfp::table();
    std::lock_guard<std::mutex> guard(t.lock);
    return static_cast<int>(t.entries.size());
}
