// What the signal wrappers do with a native boost::signals2 signal, for any signature.
//
// The host reaches a signal that a native object owns through its address and
// - connects a function object of the signal's kind, at the back of the ungrouped
//   slots or at the back of a group; a missing (null) or empty function object of a
//   kind whose result is void connects a slot that does nothing (NoOpTarget); the
//   kinds with a result connect what they are given, an empty function for null;
// - counts, tests and disconnects the slots (the library's own operations);
// - emits the signal with arguments the binding converted; an empty function object
//   passed as an argument is replaced by one that does nothing; a kind with a result
//   answers the last slot's value and fails with boost::bad_optional_access when no
//   slot ran.
// Connection handles are heap boost::signals2::connection objects the host owns.
// Nothing here takes a lock of its own, and nothing catches: the export does.
#pragma once

#include <memory>
#include <type_traits>
#include <utility>

#include <boost/function.hpp>
#include <boost/signals2/connection.hpp>
#include <boost/signals2/signal.hpp>

namespace brackenfold {
namespace binding {

// The target of a slot that does nothing: no state, lives inside the function
// object, copied and destroyed without any bookkeeping. It takes its arguments
// (releasing the ones passed by value when it returns) and never calls a function
// object it is given.
template <class Signature>
struct NoOpTarget;

template <class... A>
struct NoOpTarget<void(A...)> {
    void operator()(A...) const noexcept {}
};

// A function object of signature S that holds the no-op target.
template <class Signature>
boost::function<Signature> noOpFunction()
{
    static_assert(std::is_empty<NoOpTarget<Signature> >::value &&
                      boost::detail::function::function_allows_small_object_optimization<NoOpTarget<Signature> >::value,
                  "the no-op target must live inside the function object");
    return boost::function<Signature>(NoOpTarget<Signature>());
}

// The function a slot or a callee receives in place of what the host passed.
template <class Signature,
          bool Void = std::is_void<typename boost::function<Signature>::result_type>::value>
struct SlotFunction {
    // A void signature: null or empty becomes the no-op; otherwise a copy.
    static boost::function<Signature> from(const boost::function<Signature>* function)
    {
        if (!function || function->empty()) return noOpFunction<Signature>();
        return *function;
    }
};

template <class Signature>
struct SlotFunction<Signature, false> {
    // A signature with a result: passed on as it is; null is an empty function.
    static boost::function<Signature> from(const boost::function<Signature>* function)
    {
        return function ? *function : boost::function<Signature>();
    }
};

// An empty function object passed by value to an emission or a call: the no-op in its
// place (only void signatures are ever passed this way). Every other value passes on.
template <class T>
T&& passOn(T& value)
{
    return std::move(value);
}

template <class... B>
boost::function<void(B...)> passOn(boost::function<void(B...)>& function)
{
    if (function.empty()) return noOpFunction<void(B...)>();
    return std::move(function);
}

template <class Signal>
using SlotFunctionOf = typename Signal::slot_function_type;

// Connects at the back of the ungrouped slots; returns a new handle the caller owns.
template <class Signal>
boost::signals2::connection* connectAtBack(Signal& signal, const SlotFunctionOf<Signal>* function)
{
    typedef typename Signal::signature_type Signature;
    std::unique_ptr<boost::signals2::connection> handle(new boost::signals2::connection());
    *handle = signal.connect(typename Signal::slot_type(SlotFunction<Signature>::from(function)),
                             boost::signals2::at_back);
    return handle.release();
}

// Connects at the back of the group; groups run first, in ascending number.
template <class Signal>
boost::signals2::connection* connectInGroup(Signal& signal, int group, const SlotFunctionOf<Signal>* function)
{
    typedef typename Signal::signature_type Signature;
    std::unique_ptr<boost::signals2::connection> handle(new boost::signals2::connection());
    *handle = signal.connect(group, typename Signal::slot_type(SlotFunction<Signature>::from(function)),
                             boost::signals2::at_back);
    return handle.release();
}

template <class Signal, bool Void = std::is_void<typename Signal::slot_result_type>::value>
struct Emitter {
    template <class... A>
    static void emit(Signal& signal, A&... args)
    {
        signal(passOn(args)...);
    }
};

template <class Signal>
struct Emitter<Signal, false> {
    // The last slot's answer; boost::bad_optional_access when no slot ran.
    template <class... A>
    static typename Signal::slot_result_type emit(Signal& signal, A&... args)
    {
        return signal(passOn(args)...).value();
    }
};

// Emits on the calling thread with the converted arguments (the caller's locals,
// moved on); every slot receives its own copy of each value argument.
template <class Signal, class... A>
auto emit(Signal& signal, A&... args) -> decltype(Emitter<Signal>::emit(signal, args...))
{
    return Emitter<Signal>::emit(signal, args...);
}

}  // namespace binding
}  // namespace brackenfold
