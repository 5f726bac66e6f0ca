// Test-only native owner of signals, as the module's objects own theirs: one signal
// of every common callback kind, reached by the host through getters; deleting
// the owner destroys its signals. It can also emit from a worker thread of its own
// and call a function object many times from native code.
#pragma once

#include <cstdint>
#include <thread>

#include "bindings/csharp/SignalKinds.h"
#include "platform/windows.h"

namespace bfprobe {

class SignalOwner {
public:
#define BF_PROBE_SIGNAL_GETTER(Kind, R, ARGS) \
    Signal##Kind* on##Kind() { return &on##Kind##_; }
    BF_COMMON_CALLBACK_KINDS(BF_PROBE_SIGNAL_GETTER)
#undef BF_PROBE_SIGNAL_GETTER

    // Emits onIntCallback with the value on a new thread, waits for it to end and
    // returns that thread's id.
    uint32_t emitIntOnWorker(int value)
    {
        uint32_t worker = 0;
        std::thread thread([this, value, &worker] {
            worker = GetCurrentThreadId();
            onIntCallback_(value);
        });
        thread.join();
        return worker;
    }

    static uint32_t currentThreadId() { return GetCurrentThreadId(); }

    // Calls the function object `times` times with the value, as native code does.
    static void callRepeatedly(const IntCallback& function, int value, int times)
    {
        for (int i = 0; i < times; ++i) function(value);
    }

    // Function objects that hold nothing (emptyBoolCallback...), which the host
    // cannot make itself.
#define BF_PROBE_EMPTY_FUNCTION(Kind, R, ARGS) \
    static Kind* empty##Kind() { return new Kind(); }
    BF_COMMON_CALLBACK_KINDS(BF_PROBE_EMPTY_FUNCTION)
#undef BF_PROBE_EMPTY_FUNCTION

    static boost::system::error_code asioInvalidArgument() { return boost::asio::error::invalid_argument; }

private:
#define BF_PROBE_SIGNAL_MEMBER(Kind, R, ARGS) Signal##Kind on##Kind##_;
    BF_COMMON_CALLBACK_KINDS(BF_PROBE_SIGNAL_MEMBER)
#undef BF_PROBE_SIGNAL_MEMBER
};

}  // namespace bfprobe
