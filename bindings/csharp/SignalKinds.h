// The signal of each callback kind: Signal<Kind> is the boost::signals2 signal of
// the kind's signature with the library's defaults (last-value combiner, int groups,
// boost::function slots, the library's mutex). Native objects own their signals;
// the binding reaches them by address (bindings/csharp/Signals.swg).
//
// BF_DECLARE_SIGNALS(LIST) declares, for each kind of a module's list, the signal
// type and the emission the binding's call export runs (Signal<Kind>_call).
#pragma once

#include <boost/signals2/signal.hpp>

#include "bindings/csharp/LogTag.h"
#include "bindings/csharp/SignalWrapper.h"
#include "core/common/CallbackKinds.h"
#include "core/common/Logging.h"

#define BF_DECLARE_SIGNAL(Kind, R, ARGS)                                              \
    typedef boost::signals2::signal< R ARGS > Signal##Kind;                           \
    template <class... A>                                                             \
    inline R Signal##Kind##_call(Signal##Kind* self, A&&... args)                    \
    {                                                                                 \
        return brackenfold::binding::emit(*self, args...);                            \
    }                                                                                 \
    inline void Signal##Kind##_keep(Signal##Kind* self)                               \
    {                                                                                 \
        if (self) brackenfold::binding::reportSignalKept("Signal" #Kind "::~Signal" #Kind); \
    }

namespace brackenfold {
namespace binding {

// The host asked to delete a signal: every signal it reaches belongs to a native
// object, so nothing is freed; one warning says so.
inline void reportSignalKept(const char* operation) noexcept
{
    bfremote_log_fmt(LOG_LEVEL_WARNING, kBindingTag, "%s(): the signal belongs to its native owner and is not freed",
                     operation);
}

}  // namespace binding
}  // namespace brackenfold

#define BF_DECLARE_SIGNALS(LIST) LIST(BF_DECLARE_SIGNAL)

BF_DECLARE_SIGNALS(BF_COMMON_CALLBACK_KINDS)
