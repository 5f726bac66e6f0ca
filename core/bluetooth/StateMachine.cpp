/*
 * Holds the parts of the state machine template that do not depend on how it is instantiated: the
 * expiry arithmetic for delayed tasks, the name that its trace and log lines start with, and the
 * reports of waits that cannot end well. The template calls these free functions, and they keep no
 * state between calls.
 */
#include "core/bluetooth/StateMachine.h"

#include <limits>

#include <boost/core/demangle.hpp>
#include <boost/exception/diagnostic_information.hpp>
#include <boost/system/error_code.hpp>

#include "core/bluetooth/LogTag.h"
#include "core/common/Exception.h"

namespace brackenfold {
namespace statemachine_detail {

SteadyClock::time_point saturatingExpiry(SteadyClock::time_point now, int64_t delay, int64_t nanosPerUnit) noexcept
{
    static_assert(std::is_same<SteadyClock::duration::rep, int64_t>::value, "a 64-bit clock");
    static_assert(std::is_same<SteadyClock::duration::period, std::nano>::value, "a nanosecond clock");
    constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
    constexpr int64_t kMin = std::numeric_limits<int64_t>::min();

    int64_t offset = 0;
    int64_t sum = 0;
    // The sign of delay alone picks the end to clamp to, because nanosPerUnit is positive and the
    // sum can then overflow only in the delay's direction. With now at kMax - 10, a delay of 11 ns
    // gives kMax.
    if (__builtin_mul_overflow(delay, nanosPerUnit, &offset) ||
        __builtin_add_overflow(now.time_since_epoch().count(), offset, &sum))
        sum = delay > 0 ? kMax : kMin;
    return SteadyClock::time_point(SteadyClock::duration(sum));
}

std::string machineName(const std::type_info& owner, const std::type_info& events)
{
    return "brackenfold::StateMachine<class " + boost::core::demangle(owner.name()) + ",class " +
           boost::core::demangle(events.name()) + ">";
}

void throwWaitOnOwnThread(const char* where)
{
    bfremote_log_fmt(LOG_LEVEL_ERROR, kBluetoothTag,
                     "%s() called on the state machine's own thread; it would wait for itself", where);
    throw Exception(boost::system::errc::make_error_code(boost::system::errc::resource_deadlock_would_occur),
                    std::string(where) + ": cannot wait on the state machine's own thread");
}

void logAbandonedWait(const char* where) noexcept
{
    bfremote_log_fmt(LOG_LEVEL_ERROR, kBluetoothTag, "%s() the state machine stopped before the task could run", where);
}

}  // namespace statemachine_detail
}  // namespace brackenfold
