/*
 * Builds mutexes on the shared waitable objects: a satisfied wait takes one level of ownership and
 * ReleaseMutex gives one back. Owner, count and abandoned flag are guarded by the wait-state lock,
 * while the table of names has a lock of its own that CreateMutexW drops before it takes the
 * other. Each thread also lists what it owns, and the destructor of that list abandons the rest
 * when the thread ends.
 */
#include "platform/mutex.h"

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/errors.h"
#include "platform/process.h"

namespace {

class MutexObject;

// The mutexes the calling thread owns: abandoned when it ends.
struct OwnedMutexes {
    // Weak, so that the list does not keep a mutex alive after its last handle closes. An expired
    // entry is skipped at thread end.
    std::vector<std::weak_ptr<MutexObject>> owned;
    ~OwnedMutexes();
};
thread_local OwnedMutexes t_owned;

// Ownership lives under the wait-state lock shared by every waitable object, so
// a mutex takes part in waits on several objects like any other.
class MutexObject : public bfp::WaitableObject, public std::enable_shared_from_this<MutexObject> {
public:
    // The owner sees its own mutex as signalled, so a nested wait succeeds at once instead of
    // blocking on itself.
    bool isSignalledLocked(DWORD threadId) const override { return m_owner == 0 || m_owner == threadId; }

    void onWaitSatisfiedLocked(DWORD threadId) override
    {
        // A nested wait only raises the count. The list entry is added on the first level, so a
        // mutex owned three deep is listed once.
        if (m_owner == threadId) {
            ++m_count;
            return;
        }
        m_owner = threadId;
        m_count = 1;
        m_abandoned = false;
        // Remembered so the mutex is abandoned when this thread ends. The
        // thread's list is its own: no other thread touches it.
        t_owned.owned.push_back(shared_from_this());
    }

    // Needs the mutex to be free, so a waiter must ask before onWaitSatisfiedLocked, which sets an
    // owner and clears the flag.
    bool isAbandonedLocked() const override { return m_abandoned && m_owner == 0; }

    // False when the calling thread does not own it.
    bool release(bool& freed)
    {
        std::lock_guard<std::mutex> guard(bfp::waitStateLock());
        if (m_owner != GetCurrentThreadId()) return false;
        // A count of 2 drops to 1 and ownership stays; from 1 it drops to 0 and the waiters are
        // woken. `freed` tells ReleaseMutex whether to drop the list entry.
        freed = --m_count == 0;
        if (freed) {
            m_owner = 0;
            wakeWaitersLocked();
        }
        return true;
    }

    void abandonBy(DWORD thread)
    {
        std::lock_guard<std::mutex> guard(bfp::waitStateLock());
        if (m_owner != thread) return;
        m_owner = 0;
        m_count = 0;
        m_abandoned = true;
        wakeWaitersLocked();
    }

private:
    DWORD m_owner = 0;
    unsigned m_count = 0;
    bool m_abandoned = false;
};

OwnedMutexes::~OwnedMutexes()
{
    DWORD self = GetCurrentThreadId();
    for (auto& weak : owned)
        if (auto m = weak.lock()) m->abandonBy(self);
}

struct Names {
    std::mutex lock;
    std::map<std::wstring, std::weak_ptr<MutexObject>> byName;
};

Names& names()
{
    // Never destroyed, so the table is still there for calls made while other statics are torn
    // down.
    static Names* n = new Names;
    return *n;
}

}  // namespace

HANDLE CreateMutexW(LPSECURITY_ATTRIBUTES, BOOL bInitialOwner, LPCWSTR lpName)
{
    std::shared_ptr<MutexObject> object;
    bool existed = false;
    if (lpName && *lpName) {
        Names& n = names();
        std::lock_guard<std::mutex> guard(n.lock);
        // Dead names are swept out on each named create, which keeps the table from growing with
        // names no longer in use.
        for (auto it = n.byName.begin(); it != n.byName.end();) it = it->second.expired() ? n.byName.erase(it) : std::next(it);
        // A new name gets an empty slot whose lock() is null, so one look-up serves both the open
        // and the create case.
        auto& slot = n.byName[lpName];
        object = slot.lock();
        existed = object != nullptr;
        if (!object) {
            object = std::make_shared<MutexObject>();
            slot = object;
        }
    } else {
        object = std::make_shared<MutexObject>();
    }
    if (!existed && bInitialOwner) {
        std::lock_guard<std::mutex> guard(bfp::waitStateLock());
        object->onWaitSatisfiedLocked(GetCurrentThreadId());
    }
    HANDLE handle = bfp::insertHandle(object);
    // Set last, so that nothing done while inserting the handle can overwrite what tells a caller
    // the name was already in use.
    SetLastError(existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
    return handle;
}

BOOL ReleaseMutex(HANDLE hMutex)
{
    auto object = bfp::lookupHandleAs<MutexObject>(hMutex);
    if (!object) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    bool freed = false;
    if (!object->release(freed)) {
        SetLastError(ERROR_NOT_OWNER);
        return FALSE;
    }
    if (freed) {
        auto& owned = t_owned.owned;
        for (auto it = owned.begin(); it != owned.end(); ++it) {
            if (it->lock() == object) {
                owned.erase(it);
                break;
            }
        }
    }
    return TRUE;
}
