/*
 * Exercises connecting, emitting and disconnecting through the wrapper on real boost signals of
 * several signatures, one rule to a test. Each test builds its own signal, connects function
 * objects with connectAtBack or connectInGroup, emits, and then looks at what the slots recorded
 * or what was thrown. Arguments are named locals because emit takes them by non-const reference.
 * The returned connection is a heap object, so a unique_ptr owns it; destroying that handle frees
 * the handle alone and leaves the slot connected.
 */
#include "bindings/csharp/SignalWrapper.h"

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <boost/optional/bad_optional_access.hpp>
#include <boost/system/error_code.hpp>
#include <gtest/gtest.h>

using namespace brackenfold::binding;
using boost::signals2::connection;

namespace {

typedef boost::signals2::signal<void(int)> IntSignal;
typedef boost::signals2::signal<void(std::string)> StringSignal;
// The result type selects the Emitter and SlotFunction specialisations that answer a value and
// substitute nothing.
typedef boost::signals2::signal<bool(uint32_t, uint32_t)> TwoUIntBoolSignal;
// Its second argument is a function object passed by value, which selects the passOn overload that
// replaces an empty one.
typedef boost::signals2::signal<void(int, boost::function<void(int)>)> IntWithIntSignal;

// A function object that records its calls into a shared log; the log is also
// how a test sees whether any copy of the function object is still alive.
struct Recorder {
    std::shared_ptr<std::vector<std::string>> log = std::make_shared<std::vector<std::string>>();
    boost::function<void(int)> slot(const std::string& name) const
    {
        // The lambda captures this local shared_ptr rather than the Recorder, so every copy of the
        // function object holds its own reference to the log and stays usable after the Recorder
        // gives up its own.
        auto shared = log;
        return [shared, name](int v) { shared->push_back(name + std::to_string(v)); };
    }
};

TEST(SignalWrapper, MissingOrEmptyFunctionOfAVoidKindConnectsASlotThatDoesNothing)
{
    const boost::function<void(int)> empty;
    // A null pointer and a pointer to an empty function must end in the same no-op slot.
    const boost::function<void(int)>* cases[] = {nullptr, &empty};
    for (const auto* function : cases) {
        IntSignal signal;
        std::unique_ptr<connection> atBack(connectAtBack(signal, function));
        std::unique_ptr<connection> inGroup(connectInGroup(signal, 3, function));
        EXPECT_TRUE(atBack->connected());
        EXPECT_TRUE(inGroup->connected());
        EXPECT_FALSE(signal.empty());
        EXPECT_EQ(2u, signal.num_slots());
        int value = 5;
        // An empty function would count as a connected slot too, but calling it throws
        // boost::bad_function_call; this emission is what shows that a no-op was connected
        // instead.
        EXPECT_NO_THROW(emit(signal, value));
        EXPECT_TRUE(empty.empty()) << "the host's function object is never changed";
    }
}

TEST(SignalWrapper, GroupsRunFirstInAscendingOrderThenUngroupedSlotsInConnectOrder)
{
    IntSignal signal;
    Recorder recorder;
    const auto a = recorder.slot("A"), b = recorder.slot("B"), c = recorder.slot("C"), d = recorder.slot("D");
    // Elements of a braced list are evaluated left to right, so A joins group 5 before D does.
    // With value 1, group -1 gives C1, group 5 gives A1 then D1, and the ungrouped B1 comes last
    // although it was connected second.
    std::unique_ptr<connection> handles[] = {
        std::unique_ptr<connection>(connectInGroup(signal, 5, &a)),
        std::unique_ptr<connection>(connectAtBack(signal, &b)),
        std::unique_ptr<connection>(connectInGroup(signal, -1, &c)),
        std::unique_ptr<connection>(connectInGroup(signal, 5, &d)),
    };
    int value = 1;
    emit(signal, value);
    EXPECT_EQ((std::vector<std::string>{"C1", "A1", "D1", "B1"}), *recorder.log);
}

TEST(SignalWrapper, SlotsHoldTheirOwnCopyUntilDisconnectDisconnectAllOrTheSignalsEnd)
{
    enum Release { Disconnect, DisconnectAll, DestroySignal };
    for (Release release : {Disconnect, DisconnectAll, DestroySignal}) {
        auto signal = std::make_unique<IntSignal>();
        Recorder recorder;
        std::weak_ptr<std::vector<std::string>> alive = recorder.log;
        auto* hostFunction = new boost::function<void(int)>(recorder.slot("x"));
        // From here only copies of the function object hold the log, so the weak pointer expires
        // exactly when the last copy is destroyed.
        recorder.log.reset();
        std::unique_ptr<connection> handle(connectAtBack(*signal, hostFunction));
        delete hostFunction;
        ASSERT_FALSE(alive.expired()) << "the slot's copy outlives the host's function object";
        int value = 7;
        emit(*signal, value);
        EXPECT_EQ(1u, alive.lock()->size());

        switch (release) {
        case Disconnect: handle->disconnect(); break;
        case DisconnectAll: signal->disconnect_all_slots(); break;
        case DestroySignal: signal.reset(); break;
        }
        // Checked without another emission in between, so a copy that was merely marked for later
        // cleanup would fail here.
        EXPECT_TRUE(alive.expired()) << "case " << release << ": the slot's copy is released at once";
        EXPECT_FALSE(handle->connected());
        // The handle refers to nothing only once the signal dropped the entry.
        if (release == DestroySignal) {
            // A connection whose slot entry is gone answers true to blocked(), although nobody
            // blocked it.
            EXPECT_TRUE(handle->blocked());
        }
    }
}

TEST(SignalWrapper, EverySlotReceivesItsOwnCopyOfTheArguments)
{
    StringSignal signal;
    std::vector<std::string> seen;
    // Moves out of its parameter on purpose: if the slots shared one string, the last slot would
    // see what the first one left behind.
    const boost::function<void(std::string)> take = [&seen](std::string s) { seen.push_back(std::move(s)); };
    std::unique_ptr<connection> first(connectAtBack(signal, &take));
    std::unique_ptr<connection> noOp(connectAtBack(signal, static_cast<const boost::function<void(std::string)>*>(nullptr)));
    std::unique_ptr<connection> last(connectAtBack(signal, &take));
    std::string text(100, 'z');
    emit(signal, text);
    // The expected strings are built afresh because emit moves text on, so it can no longer serve
    // for comparison.
    EXPECT_EQ((std::vector<std::string>{std::string(100, 'z'), std::string(100, 'z')}), seen);
}

TEST(SignalWrapper, ASlotThatRaisesEndsTheEmission)
{
    IntSignal signal;
    Recorder recorder;
    const auto before = recorder.slot("before"), after = recorder.slot("after");
    const boost::function<void(int)> raise = [](int) { throw std::runtime_error("slot failed"); };
    std::unique_ptr<connection> handles[] = {std::unique_ptr<connection>(connectAtBack(signal, &before)),
                                             std::unique_ptr<connection>(connectAtBack(signal, &raise)),
                                             std::unique_ptr<connection>(connectAtBack(signal, &after))};
    int value = 2;
    // Slots run in connect order and the exception leaves through emit, so "before" has logged 2
    // and "after" is never reached.
    EXPECT_THROW(emit(signal, value), std::runtime_error);
    EXPECT_EQ((std::vector<std::string>{"before2"}), *recorder.log);
}

TEST(SignalWrapper, KindsWithAResultAnswerTheLastSlotAndFailWithoutOne)
{
    TwoUIntBoolSignal signal;
    uint32_t a = 1, b = 2;
    try {
        // With no slot the last-value combiner returns an empty optional, and reading its value
        // throws.
        emit(signal, a, b);
        ADD_FAILURE() << "no slot ran";
    } catch (const boost::bad_optional_access& e) {
        EXPECT_STREQ("Attempted to access the value of an uninitialized optional object.", e.what());
    }

    const boost::function<bool(uint32_t, uint32_t)> yes = [](uint32_t, uint32_t) { return true; };
    // With a = 1 and b = 2 this answers false, unlike the slot before it, so the result shows
    // which slot's answer was taken.
    const boost::function<bool(uint32_t, uint32_t)> no = [](uint32_t x, uint32_t y) { return x > y; };
    std::unique_ptr<connection> first(connectAtBack(signal, &yes));
    std::unique_ptr<connection> second(connectAtBack(signal, &no));
    EXPECT_FALSE(emit(signal, a, b));
    second->disconnect();
    EXPECT_TRUE(emit(signal, a, b));

    // Nothing stands in for a missing function of such a kind: the slot is empty.
    std::unique_ptr<connection> missing(
        connectAtBack(signal, static_cast<const boost::function<bool(uint32_t, uint32_t)>*>(nullptr)));
    // The two are the "yes" slot and the empty one; the slot disconnected above no longer counts.
    EXPECT_EQ(2u, signal.num_slots());
    EXPECT_THROW(emit(signal, a, b), boost::bad_function_call);
}

TEST(SignalWrapper, AnEmptyFunctionArgumentReachesTheSlotsAsOneThatDoesNothing)
{
    IntWithIntSignal signal;
    std::vector<bool> received;
    const boost::function<void(int, boost::function<void(int)>)> slot = [&received](int, boost::function<void(int)> f) {
        received.push_back(!f.empty());
        // An empty function would throw boost::bad_function_call here, which the EXPECT_NO_THROW
        // below would report.
        f(1);  // must be callable
    };
    std::unique_ptr<connection> handle(connectAtBack(signal, &slot));
    int value = 0;
    boost::function<void(int)> none;
    EXPECT_NO_THROW(emit(signal, value, none));

    int calls = 0;
    boost::function<void(int)> counted = [&calls](int) { ++calls; };
    // Emitting moves counted on, so it is used for one emission only; the slot's f(1) brings calls
    // to 1.
    emit(signal, value, counted);
    EXPECT_EQ((std::vector<bool>{true, true}), received);
    EXPECT_EQ(1, calls) << "a real function object is passed on, not replaced";
}

TEST(SignalWrapper, AConstReferenceArgumentIsTheCallersOwnObject)
{
    boost::signals2::signal<void(const boost::system::error_code&)> signal;
    const boost::system::error_code* seen = nullptr;
    const boost::function<void(const boost::system::error_code&)> slot =
        [&seen](const boost::system::error_code& code) { seen = &code; };
    std::unique_ptr<connection> handle(connectAtBack(signal, &slot));
    const boost::system::error_code code(5, boost::system::generic_category());
    // For a const object passOn yields a const rvalue, which binds to the signature's const
    // reference without a copy, so the slot sees the address of code itself.
    emit(signal, code);
    EXPECT_EQ(&code, seen);
}

}  // namespace
