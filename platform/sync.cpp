/*
 * Implements events and the waits on one or several waitable objects. A wait resolves its handles
 * to shared objects, tries to satisfy itself under the process-wide wait lock, and otherwise
 * registers a wake-up record with each object and sleeps. Setting an event changes its state under
 * the same lock and wakes the registered threads, which then retry and may find the signal already
 * taken. Named events are found through a separate table with its own lock.
 */
#include "platform/sync.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <string>

#include "platform/callfailures.h"
#include "platform/clock.h"
#include "platform/control.h"
#include "platform/errors.h"
#include "platform/process.h"

namespace bfp {

namespace {

// One per blocked wait call, living on that call's stack; objects hold it as an untyped pointer.
struct Waiter {
    std::condition_variable wake;
};

// Weak pointers keep the table from prolonging an event's life: once its last owner is gone,
// lock() gives null and the name gets a new event.
struct NamedEvents {
    std::mutex lock;
    std::map<std::wstring, std::weak_ptr<Event>> byName;
};

NamedEvents& namedEvents()
{
    static NamedEvents* n = new NamedEvents;
    return *n;
}

bfp::CallFailures& eventFailures()
{
    static bfp::CallFailures* f = new bfp::CallFailures;
    return *f;
}

// This reset drops only the injected creation failures; events and their names are left as they
// are.
const bool g_resetRegistered = (bfsim::registerReset([] { eventFailures().clear(); }), true);

}  // namespace

std::mutex& waitStateLock()
{
    static std::mutex* lock = new std::mutex;
    return *lock;
}

void WaitableObject::wakeWaitersLocked()
{
    // One notification per record is enough, since a single thread sleeps on each. All registered
    // threads wake, but for an automatic-reset event the first to retry takes the signal and the
    // rest sleep on.
    for (void* w : m_waiters) static_cast<Waiter*>(w)->wake.notify_one();
}

// Registers a waiting thread with the objects it waits on, for as long as it waits.
struct WaitRegistration {
    // Construct and destroy with waitStateLock() held, because that lock guards the waiter lists.
    WaitRegistration(Waiter& waiter, const std::vector<std::shared_ptr<WaitableObject>>& objects)
        : m_waiter(waiter), m_objects(objects)
    {
        for (auto& o : m_objects) o->m_waiters.push_back(&m_waiter);
    }
    ~WaitRegistration()
    {
        for (auto& o : m_objects) {
            auto& list = o->m_waiters;
            // Removes one entry per pass. A wait-any that lists an object twice registered twice,
            // so it also removes two.
            auto it = std::find(list.begin(), list.end(), static_cast<void*>(&m_waiter));
            if (it != list.end()) list.erase(it);
        }
    }
    Waiter& m_waiter;
    const std::vector<std::shared_ptr<WaitableObject>>& m_objects;
};

void Event::set()
{
    // Changing the state under the lock keeps a waiter from missing the signal between its check
    // and its sleep.
    std::lock_guard<std::mutex> guard(waitStateLock());
    m_signalled = true;
    wakeWaitersLocked();
}

void Event::reset()
{
    std::lock_guard<std::mutex> guard(waitStateLock());
    m_signalled = false;
}

}  // namespace bfp

HANDLE CreateEventW(LPSECURITY_ATTRIBUTES, BOOL bManualReset, BOOL bInitialState, LPCWSTR lpName)
{
    using bfp::Event;
    DWORD failure = 0;
    // Comes before any work, so an injected failure leaves no event, name or handle behind.
    if (bfp::eventFailures().take("CreateEventW", &failure)) {
        SetLastError(failure);
        return nullptr;
    }
    if (lpName == nullptr || lpName[0] == L'\0') {
        HANDLE h = bfp::insertHandle(std::make_shared<Event>(bManualReset != FALSE, bInitialState != FALSE));
        SetLastError(ERROR_SUCCESS);
        return h;
    }
    auto& named = bfp::namedEvents();
    // Held from lookup to insertion, so two threads creating the same name end up sharing one
    // event.
    std::lock_guard<std::mutex> guard(named.lock);
    // A new name gets an empty entry here, which the code below fills; an expired entry is
    // overwritten the same way.
    std::shared_ptr<Event> existing = named.byName[lpName].lock();
    if (existing) {
        HANDLE h = bfp::insertHandle(existing);
        SetLastError(ERROR_ALREADY_EXISTS);
        return h;
    }
    auto event = std::make_shared<Event>(bManualReset != FALSE, bInitialState != FALSE);
    named.byName[lpName] = event;
    HANDLE h = bfp::insertHandle(event);
    SetLastError(ERROR_SUCCESS);
    return h;
}

BOOL SetEvent(HANDLE hEvent)
{
    auto event = bfp::lookupHandleAs<bfp::Event>(hEvent);
    if (!event) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    event->set();
    return TRUE;
}

BOOL ResetEvent(HANDLE hEvent)
{
    auto event = bfp::lookupHandleAs<bfp::Event>(hEvent);
    if (!event) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    event->reset();
    return TRUE;
}

DWORD WaitForSingleObject(HANDLE hHandle, DWORD dwMilliseconds)
{
    return WaitForMultipleObjects(1, &hHandle, FALSE, dwMilliseconds);
}

DWORD WaitForMultipleObjects(DWORD nCount, const HANDLE* lpHandles, BOOL bWaitAll, DWORD dwMilliseconds)
{
    using namespace bfp;
    if (nCount == 0 || nCount > MAXIMUM_WAIT_OBJECTS || lpHandles == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return WAIT_FAILED;
    }
    // Shared ownership keeps the objects alive during the wait, even if another thread closes a
    // handle.
    std::vector<std::shared_ptr<WaitableObject>> objects;
    objects.reserve(nCount);
    for (DWORD i = 0; i < nCount; ++i) {
        auto object = lookupHandleAs<WaitableObject>(lpHandles[i]);
        if (!object) {
            SetLastError(ERROR_INVALID_HANDLE);
            return WAIT_FAILED;
        }
        // Compares objects, not handle values, so two different handles to one named event also
        // count as a duplicate.
        if (bWaitAll && std::find(objects.begin(), objects.end(), object) != objects.end()) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return WAIT_FAILED;
        }
        objects.push_back(std::move(object));
    }

    const DWORD self = GetCurrentThreadId();
    // Fixed once before waiting, so wake-ups that satisfy nothing do not extend the timeout.
    const int64_t deadline = deadlineAfterMillis(dwMilliseconds);

    std::unique_lock<std::mutex> lock(waitStateLock());
    // A satisfied wait's result, or WAIT_TIMEOUT when nothing is satisfied yet.
    auto trySatisfy = [&]() -> DWORD {
        if (bWaitAll) {
            bool abandoned = false;
            // Checks everything before taking anything: if the first event is signalled and the
            // second is not, the first keeps its signal.
            for (auto& o : objects)
                if (!o->isSignalledLocked(self)) return WAIT_TIMEOUT;
            for (auto& o : objects) {
                // Read before the object is taken, since taking it may change the answer.
                abandoned = abandoned || o->isAbandonedLocked();
                o->onWaitSatisfiedLocked(self);
            }
            return abandoned ? WAIT_ABANDONED_0 : WAIT_OBJECT_0;
        }
        // With objects 1 and 2 of three signalled, this returns WAIT_OBJECT_0 + 1 and object 2
        // keeps its signal.
        for (DWORD i = 0; i < nCount; ++i) {
            if (objects[i]->isSignalledLocked(self)) {
                bool abandoned = objects[i]->isAbandonedLocked();
                objects[i]->onWaitSatisfiedLocked(self);
                return (abandoned ? WAIT_ABANDONED_0 : WAIT_OBJECT_0) + i;
            }
        }
        return WAIT_TIMEOUT;
    };

    DWORD result = trySatisfy();
    // A zero timeout is a pure poll and never registers a waiter.
    if (result != WAIT_TIMEOUT || dwMilliseconds == 0) return result;

    // The deadline is on the clock seam: in manual mode the wait times out when
    // the test advances past it.
    Waiter waiter;
    // Declared after the lock, so it is destroyed first and unregisters while the lock is still
    // held.
    WaitRegistration registration(waiter, objects);
    // The predicate also consumes: when it returns true the signals are already taken and result
    // holds the index. On a timeout, result is still WAIT_TIMEOUT from the last try.
    waitUntil(waiter.wake, lock, deadline, [&] {
        result = trySatisfy();
        return result != WAIT_TIMEOUT;
    });
    return result;
}

extern "C" void bfsim_event_fail_create(uint32_t error, int skip) { bfp::eventFailures().set("CreateEventW", error, skip); }
