// Host callback objects and the function objects made from them.
//
// For every callback kind <Kind> (core/common/CallbackKinds.h) the binding has
// <Kind>Impl, the abstract class the host implements (pin, unpin, call); its
// director (generated from CallbackKinds.swg) forwards the three to host delegates.
//
// makeCallback<Kind>(impl) turns a callback object into a heap <Kind>: it pins the
// object once, and every copy of the function object holds one share of one owner.
// When the last copy goes, the owner's deleter unpins the object on the releasing
// thread and deletes it exactly when unpin answered true. Calls take no lock and
// no atomic: one virtual call on the callback object, with every argument moved on.
#pragma once

#include <exception>
#include <type_traits>
#include <utility>

#include <boost/function.hpp>
#include <boost/shared_ptr.hpp>

#include "bindings/csharp/LogTag.h"
#include "core/common/CallbackKinds.h"
#include "core/common/Logging.h"

#define BF_CALLBACK_STRINGIZE_I(...) #__VA_ARGS__
#define BF_CALLBACK_STRINGIZE(...) BF_CALLBACK_STRINGIZE_I(__VA_ARGS__)

// The abstract class of one kind. Slots: destructor, pin, unpin, call.
#define BF_DECLARE_CALLBACK_IMPL(Kind, R, ARGS)                                                    \
    struct Kind##Impl {                                                                            \
        typedef Kind function_type;                                                                \
        /* The kind's name and its signature as the binding spells it. */                          \
        static constexpr const char kindName[] = #Kind;                                            \
        static constexpr const char signature[] = BF_CALLBACK_STRINGIZE(boost::function< R ARGS >); \
        virtual ~Kind##Impl() {}                                                                   \
        virtual void pin() = 0;                                                                    \
        virtual bool unpin() = 0;                                                                  \
        virtual R call ARGS = 0;                                                                   \
        /* Connects the host's delegates only to a director of this very kind. */                  \
        template <class Director, class... Delegates>                                              \
        static void connectDirector(Director*, Kind##Impl* object, Delegates... delegates)         \
        {                                                                                          \
            if (Director* director = dynamic_cast<Director*>(object))                              \
                (director->swig_connect_director)(delegates...);                                   \
        }                                                                                          \
    };

// The texts of a null reference to a kind's function object, as the binding reports it.
#define BF_DECLARE_CALLBACK_TEXTS(Kind, R, ARGS)                                                 \
    namespace brackenfold {                                                                      \
    namespace binding {                                                                          \
    namespace callback_text {                                                                    \
    constexpr const char Kind##_constref[] = BF_CALLBACK_STRINGIZE(boost::function< R ARGS >) " const & type is null"; \
    constexpr const char Kind##_ref[] = BF_CALLBACK_STRINGIZE(boost::function< R ARGS >) " & type is null"; \
    constexpr const char Kind##_impl[] = #Kind "Impl * type is null";                            \
    }                                                                                            \
    }                                                                                            \
    }

// Everything native of a module's kinds: BF_DECLARE_CALLBACK_KINDS(BF_COMMON_CALLBACK_KINDS).
#define BF_DECLARE_CALLBACK_KINDS(LIST) \
    LIST(BF_DECLARE_CALLBACK_IMPL)      \
    LIST(BF_DECLARE_CALLBACK_TEXTS)

BF_DECLARE_CALLBACK_KINDS(BF_COMMON_CALLBACK_KINDS)

namespace brackenfold {
namespace binding {

// Logs (level 4) that unpin raised while the last share of a callback object was
// released; the object is then left to the host.
inline void reportUnpinFailure(const char* kindName, const std::exception* error) noexcept
{
    try {
        bfremote_log_fmt(
            LOG_LEVEL_ERROR, kBindingTag, "%s(): %sImpl::unpin raised: %s; the callback object is not deleted",
            "brackenfold::binding::CallbackDeleter::operator()", kindName, error ? error->what() : "unknown exception");
    } catch (...) {
    }
}

// Applied to the callback object when the last share is gone: unpin, then delete
// exactly when unpin answered true. Runs inside destructors: lets nothing out.
template <class Impl>
struct CallbackDeleter {
    void operator()(Impl* impl) const noexcept
    {
        bool release = false;
        try {
            release = impl->unpin();
        } catch (const std::exception& e) {
            reportUnpinFailure(Impl::kindName, &e);
            return;
        } catch (...) {
            reportUnpinFailure(Impl::kindName, nullptr);
            return;
        }
        if (release) delete impl;
    }
};

// The target of a function object made from a callback object: one share of the
// object's owner; a call is a call of the object's call with the arguments moved on.
template <class Impl, class Signature>
struct ForwardingAdapter;

template <class Impl, class R, class... A>
struct ForwardingAdapter<Impl, R(A...)> {
    boost::shared_ptr<Impl> owner;

    R operator()(A... args) const { return owner.get()->call(static_cast<A&&>(args)...); }
};

template <class Kind>
struct FunctionSignature;
template <class Signature>
struct FunctionSignature<boost::function<Signature> > {
    typedef Signature type;
};

// Pins the callback object, then makes the heap function object (two allocations:
// the owner's bookkeeping and the function object). When an allocation fails the
// object is unpinned again (and deleted when unpin answers true) before
// std::bad_alloc leaves; when pin raises, nothing has happened and nothing follows.
template <class Impl>
typename Impl::function_type* makeCallback(Impl* impl)
{
    typedef typename Impl::function_type Kind;
    typedef ForwardingAdapter<Impl, typename FunctionSignature<Kind>::type> Adapter;
    static_assert(boost::detail::function::function_allows_small_object_optimization<Adapter>::value,
                  "the forwarding adapter must live inside the function object");

    impl->pin();
    // A failed allocation of the bookkeeping applies the deleter at once.
    boost::shared_ptr<Impl> owner(impl, CallbackDeleter<Impl>());
    // A failed allocation here releases the adapter's share, the only one, on unwinding.
    return new Kind(Adapter{std::move(owner)});
}

}  // namespace binding
}  // namespace brackenfold
