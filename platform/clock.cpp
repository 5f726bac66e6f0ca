#include "platform/clock.h"

#include <time.h>

#include <algorithm>
#include <atomic>
#include <vector>

#include "platform/clock_control.h"
#include "platform/control.h"

namespace bfp {

struct TimedWait::Record {
    int64_t deadline;
    bool seen = false;  // the waiter has seen its deadline come (or advancing gave up on it)
};

namespace {

// In manual mode a timed wait looks at the clock this often (real time).
constexpr std::chrono::milliseconds kManualPoll{1};
// In real mode a long wait still looks now and then, so a switch to manual mode is seen.
constexpr std::chrono::milliseconds kRealSliceMax{50};
// How long advancing waits (real time) for one waiter to see its deadline.
constexpr std::chrono::seconds kReleaseBound{1};

std::atomic<bool> g_manual{false};
std::atomic<int64_t> g_steadyFrozen{0};
std::atomic<int64_t> g_wallFrozen{0};

int64_t readClock(clockid_t id) noexcept
{
    timespec ts{};
    ::clock_gettime(id, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

// The timed waits in progress. Lock order: a waiter may hold its own lock
// (the wait-state lock, say) when it takes this one; advancing takes no other.
struct Pending {
    std::mutex lock;
    std::condition_variable changed;
    std::vector<TimedWait::Record*> waits;
    std::mutex advancing;  // one advance at a time
};

Pending& pending()
{
    static Pending* p = new Pending;  // used until the process ends
    return *p;
}

int64_t saturatingAdd(int64_t a, int64_t b) noexcept
{
    int64_t sum = 0;
    if (__builtin_add_overflow(a, b, &sum)) return b > 0 ? kNoDeadline : std::numeric_limits<int64_t>::min();
    return sum;
}

// Moves both frozen clocks to `steady` (never backwards), the wall clock by the same step.
void moveFrozenTo(int64_t steady)
{
    const int64_t now = g_steadyFrozen.load();
    if (steady <= now) return;
    g_wallFrozen.fetch_add(steady - now);
    g_steadyFrozen.store(steady);
}

}  // namespace

int64_t steadyNowNanos() noexcept
{
    if (g_manual.load(std::memory_order_acquire)) return g_steadyFrozen.load(std::memory_order_acquire);
    return readClock(CLOCK_MONOTONIC);
}

int64_t wallNowNanos() noexcept
{
    if (g_manual.load(std::memory_order_acquire)) return g_wallFrozen.load(std::memory_order_acquire);
    return readClock(CLOCK_REALTIME);
}

bool clockIsManual() noexcept { return g_manual.load(std::memory_order_acquire); }

int64_t deadlineAfterMillis(uint32_t millis) noexcept
{
    if (millis == 0xFFFFFFFFu) return kNoDeadline;
    return saturatingAdd(steadyNowNanos(), static_cast<int64_t>(millis) * 1000000LL);
}

TimedWait::TimedWait(int64_t deadlineNanos) : m_deadline(deadlineNanos), m_record(nullptr)
{
    if (deadlineNanos == kNoDeadline) return;
    m_record = new Record{deadlineNanos};
    auto& p = pending();
    std::lock_guard<std::mutex> guard(p.lock);
    p.waits.push_back(m_record);
    p.changed.notify_all();
}

TimedWait::~TimedWait()
{
    if (!m_record) return;
    auto& p = pending();
    {
        std::lock_guard<std::mutex> guard(p.lock);
        p.waits.erase(std::remove(p.waits.begin(), p.waits.end(), m_record), p.waits.end());
        p.changed.notify_all();
    }
    delete m_record;
}

bool TimedWait::expired() const noexcept
{
    if (steadyNowNanos() < m_deadline) return false;
    if (m_record && clockIsManual()) {
        auto& p = pending();
        std::lock_guard<std::mutex> guard(p.lock);
        m_record->seen = true;
        p.changed.notify_all();
    }
    return true;
}

std::chrono::nanoseconds TimedWait::realSlice() const noexcept
{
    if (clockIsManual()) return kManualPoll;
    const int64_t left = m_deadline - steadyNowNanos();
    if (left <= 0) return std::chrono::nanoseconds(0);
    return std::min<std::chrono::nanoseconds>(std::chrono::nanoseconds(left), kRealSliceMax);
}

}  // namespace bfp

using namespace bfp;

extern "C" {

void bfsim_clock_set_manual(int manual)
{
    if (manual) {
        if (g_manual.load()) return;
        g_steadyFrozen = readClock(CLOCK_MONOTONIC);
        g_wallFrozen = readClock(CLOCK_REALTIME);
        g_manual.store(true, std::memory_order_release);
    } else {
        g_manual.store(false, std::memory_order_release);
    }
}

int bfsim_clock_is_manual(void) { return clockIsManual() ? 1 : 0; }

void bfsim_clock_advance_nanos(int64_t nanos)
{
    if (nanos <= 0 || !clockIsManual()) return;
    auto& p = pending();
    std::lock_guard<std::mutex> one(p.advancing);
    const int64_t target = saturatingAdd(g_steadyFrozen.load(), nanos);
    std::unique_lock<std::mutex> lock(p.lock);
    for (;;) {
        // The earliest waiter due within this step that has not yet seen its deadline.
        TimedWait::Record* next = nullptr;
        for (TimedWait::Record* r : p.waits)
            if (!r->seen && r->deadline <= target && (!next || r->deadline < next->deadline)) next = r;
        if (!next) break;
        moveFrozenTo(next->deadline);
        // The record is freed when its wait ends: look it up before reading it.
        const auto gone = [&] { return std::find(p.waits.begin(), p.waits.end(), next) == p.waits.end(); };
        const bool seen = p.changed.wait_for(lock, kReleaseBound, [&] { return gone() || next->seen; });
        if (!seen) next->seen = true;  // a waiter that does not look: move on without it
    }
    moveFrozenTo(target);
}

void bfsim_clock_advance_millis(int64_t millis)
{
    if (millis <= 0) return;
    bfsim_clock_advance_nanos(millis > kNoDeadline / 1000000LL ? kNoDeadline : millis * 1000000LL);
}

int bfsim_clock_pending_waits(void)
{
    auto& p = pending();
    std::lock_guard<std::mutex> guard(p.lock);
    return static_cast<int>(p.waits.size());
}

int bfsim_clock_wait_for_pending(int count, int timeout_millis)
{
    auto& p = pending();
    std::unique_lock<std::mutex> lock(p.lock);
    return p.changed.wait_for(lock, std::chrono::milliseconds(timeout_millis),
                              [&] { return static_cast<int>(p.waits.size()) >= count; })
               ? 1
               : 0;
}

}  // extern "C"

namespace {
void resetClock() { bfsim_clock_set_manual(0); }
[[maybe_unused]] const bool g_resetRegistered = (bfsim::registerReset(&resetClock), true);
}  // namespace
