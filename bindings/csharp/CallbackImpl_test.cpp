/*
 * Checks how makeCallback turns a callback object with virtual pin, unpin and call into a
 * heap-allocated function object that pins once, shares that pin among its copies and unpins when
 * the last copy goes. Probe classes derived from Recorded write what happens to them into a Record
 * owned by the test, so the counts can still be read after the callback object is gone. Replaced
 * global allocation functions count the allocations of the current thread and can make a chosen
 * one fail. Tests that arm a failure or change the log level rely on the fixture to restore both.
 */
#include "bindings/csharp/CallbackImpl.h"

#include <atomic>
#include <cstdlib>
#include <map>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include <gtest/gtest.h>

#include "core/common/Logging.h"
#include "platform/control.h"

using brackenfold::binding::makeCallback;

// ---- Allocation control: the n-th allocation of this thread fails while armed ---------

namespace {
// Allocations that still succeed before one throws; 0 makes the next one fail. It is per thread,
// so allocations on other threads neither use up the countdown nor receive the failure.
thread_local int t_allocationsBeforeFailure = -1;  // -1: never fail
thread_local int t_allocations = 0;

void* allocate(std::size_t size)
{
    // Disarming before the throw makes exactly one allocation fail, so cleanup during unwinding
    // can allocate again. Armed with 1, the first allocation lowers the value to 0 and succeeds,
    // and the second one throws. A refused allocation is not added to t_allocations.
    if (t_allocationsBeforeFailure == 0) {
        t_allocationsBeforeFailure = -1;
        throw std::bad_alloc();
    }
    if (t_allocationsBeforeFailure > 0) --t_allocationsBeforeFailure;
    ++t_allocations;
    // malloc(0) may return null, which would be mistaken for exhaustion, while operator new must
    // return a non-null pointer even for size 0.
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
}  // namespace

// These replace the global operators for the whole test program. Memory comes from malloc, so both
// delete forms have to give it back with free.
void* operator new(std::size_t size) { return allocate(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

// ---- Callback objects that record what native code did to them ------------------------

// Records without allocating once made, so that allocation counts are the code's own.
struct Record {
    // Room for eight entries is taken up front, and the short texts "pin" and "unpin" fit inside
    // std::string itself, so recording does not disturb an armed failure or an allocation count.
    Record() { order.reserve(8); }
    // The counters are atomic because calls and releases may run on worker threads. The plain
    // members below are read by the tests only after those threads are joined.
    std::atomic<int> pins{0};
    std::atomic<int> unpins{0};
    std::atomic<int> deleted{0};
    std::atomic<int> calls{0};
    // What unpin returns: true lets the native side delete the callback object, false leaves it to
    // its owner.
    bool unpinAnswer = true;
    bool pinRaises = false;
    bool unpinRaises = false;
    std::thread::id unpinThread;
    std::vector<std::string> order;
};

// Supplies everything but call, whose signature differs from kind to kind. The Record is held by
// reference and written even by the destructor, so it must outlive the callback object; the tests
// declare it first.
template <class Impl>
struct Recorded : Impl {
    explicit Recorded(Record& r) : record(r) {}
    ~Recorded() override { ++record.deleted; }
    void pin() override
    {
        // Thrown before anything is recorded, so a refused pin leaves both the count and the order
        // untouched.
        if (record.pinRaises) throw std::runtime_error("pin refused");
        ++record.pins;
        record.order.push_back("pin");
    }
    bool unpin() override
    {
        ++record.unpins;
        record.unpinThread = std::this_thread::get_id();
        record.order.push_back("unpin");
        // Thrown after recording, so an unpin that raises still counts as one attempt.
        if (record.unpinRaises) throw std::runtime_error("unpin refused");
        return record.unpinAnswer;
    }
    Record& record;
};

struct BoolProbe : Recorded<BoolCallbackImpl> {
    using Recorded::Recorded;
    void call(bool value) override
    {
        ++record.calls;
        // This may grow the vector and allocate, so tests that count allocations reserve space in
        // values first.
        values.push_back(value);
    }
    std::vector<bool> values;
};

// Deletes a callback object that native code left to its owner.
template <class T>
void deleteIfLeft(T* impl, const Record& r)
{
    // Asks the record and not the object, because impl already dangles if native code deleted it.
    if (r.deleted == 0) delete impl;
}

class CallbackImpl : public ::testing::Test {
protected:
    void TearDown() override
    {
        // TearDown also runs after a failed ASSERT, so an armed failure or a changed log level
        // cannot leak into the next test.
        t_allocationsBeforeFailure = -1;
        set_log_level(6);
    }
};

// ---- Pin and unpin ----------------------------------------------------------------------

TEST_F(CallbackImpl, PinOnceUnpinOnceAndDeleteExactlyWhenUnpinAnswersTrue)
{
    for (bool answer : {true, false}) {
        Record r;
        r.unpinAnswer = answer;
        auto* impl = new BoolProbe(r);
        BoolCallback* fn = makeCallback<BoolCallbackImpl>(impl);
        ASSERT_NE(fn, nullptr);
        EXPECT_FALSE(fn->empty());
        EXPECT_EQ(r.pins, 1);
        EXPECT_EQ(r.unpins, 0);
        (*fn)(true);
        (*fn)(false);
        // Must be read before the function object is deleted: with the answer true, impl is gone
        // afterwards.
        EXPECT_EQ(impl->values, (std::vector<bool>{true, false}));
        delete fn;
        EXPECT_EQ(r.order, (std::vector<std::string>{"pin", "unpin"})) << answer;
        EXPECT_EQ(r.deleted, answer ? 1 : 0) << answer;
        deleteIfLeft(impl, r);
    }
}

// Three holders remain after the inner block: fn, copy and moved. Deleting fn leaves two, deleting
// copy leaves one, and clearing moved releases the last, which is the first moment unpins may
// become 1.
TEST_F(CallbackImpl, CopiesShareOnePinUntilTheLastGoes)
{
    Record r;
    auto* impl = new BoolProbe(r);
    BoolCallback* fn = makeCallback<BoolCallbackImpl>(impl);
    auto* copy = new BoolCallback(*fn);
    BoolCallback moved;
    {
        BoolCallback temporary(*copy);
        moved = std::move(temporary);  // a move carries the share; the moved-from copy is empty
        EXPECT_TRUE(temporary.empty());
    }
    delete fn;
    EXPECT_EQ(r.unpins, 0);
    (*copy)(true);
    moved(false);
    EXPECT_EQ(r.calls, 2);
    delete copy;
    EXPECT_EQ(r.unpins, 0);
    moved.clear();
    EXPECT_EQ(r.pins, 1);
    EXPECT_EQ(r.unpins, 1);
    EXPECT_EQ(r.deleted, 1);
}

// The pin belongs to one makeCallback call and its copies, not to the callback object, so two
// calls give two pins and two unpins.
TEST_F(CallbackImpl, TwoFunctionObjectsFromOneObjectPinAndUnpinIndependently)
{
    Record r;
    // With the answer true, releasing first would delete the object while second still calls it.
    r.unpinAnswer = false;
    auto* impl = new BoolProbe(r);
    BoolCallback* first = makeCallback<BoolCallbackImpl>(impl);
    BoolCallback* second = makeCallback<BoolCallbackImpl>(impl);
    EXPECT_EQ(r.pins, 2);
    delete first;
    EXPECT_EQ(r.unpins, 1);
    (*second)(true);
    EXPECT_EQ(r.calls, 1);
    delete second;
    EXPECT_EQ(r.unpins, 2);
    EXPECT_EQ(r.deleted, 0);
    delete impl;
}

// An exception from pin passes through makeCallback. Nothing was pinned, so nothing is unpinned,
// and the object stays with the caller, who deletes it here.
TEST_F(CallbackImpl, PinThatRaisesMakesNothing)
{
    Record r;
    r.pinRaises = true;
    auto* impl = new BoolProbe(r);
    EXPECT_THROW(makeCallback<BoolCallbackImpl>(impl), std::runtime_error);
    EXPECT_EQ(r.unpins, 0);
    EXPECT_EQ(r.deleted, 0);
    delete impl;
}

TEST_F(CallbackImpl, AllocationFailureAfterPinUnpinsExactlyOnce)
{
    // The first allocation is the owner's bookkeeping, the second the function object.
    for (int failing : {0, 1}) {
        for (bool answer : {true, false}) {
            Record r;
            r.unpinAnswer = answer;
            auto* impl = new BoolProbe(r);
            // Armed only after the record and the probe exist, so their own allocations do not use
            // up the countdown. With 0 the first allocation inside makeCallback throws, with 1 the
            // second.
            t_allocationsBeforeFailure = failing;
            EXPECT_THROW(makeCallback<BoolCallbackImpl>(impl), std::bad_alloc) << failing;
            // Already -1 if the failure happened; this matters when makeCallback allocated too
            // little to reach it, as the checks below allocate themselves.
            t_allocationsBeforeFailure = -1;
            // Both failures come after the pin, so it has to be undone, and the answer of unpin
            // decides about deletion just as in a normal release.
            EXPECT_EQ(r.order, (std::vector<std::string>{"pin", "unpin"})) << failing << answer;
            EXPECT_EQ(r.deleted, answer ? 1 : 0) << failing << answer;
            deleteIfLeft(impl, r);
        }
    }
}

TEST_F(CallbackImpl, MakingAllocatesTwoBlocksAndCallingNone)
{
    Record r;
    auto* impl = new BoolProbe(r);
    // Keeps the two calls below from allocating inside the probe, which would be counted against
    // the function object.
    impl->values.reserve(4);
    t_allocations = 0;
    BoolCallback* fn = makeCallback<BoolCallbackImpl>(impl);
    EXPECT_EQ(t_allocations, 2);
    t_allocations = 0;
    BoolCallback copy(*fn);  // the adapter lives inside the function object
    (*fn)(true);
    copy(false);
    EXPECT_EQ(t_allocations, 0);
    // copy still holds the pin here. It was declared after r and is destroyed before it, so the
    // final unpin and deletion write into a live record.
    delete fn;
}

TEST_F(CallbackImpl, UnpinThatRaisesOnReleaseIsLoggedAndKeepsTheObject)
{
    Record r;
    r.unpinRaises = true;
    auto* impl = new BoolProbe(r);
    BoolCallback* fn = makeCallback<BoolCallbackImpl>(impl);
    set_log_level(4);
    // Empties the captured output so that the search below sees only what the release logs.
    bfsim_debug_clear();
    // The release runs inside a destructor, where an escaping exception would end the program, so
    // the error can only be logged.
    EXPECT_NO_THROW(delete fn);
    const std::string out = bfsim::debugOutput();
    const std::string needle = "BoolCallbackImpl::unpin raised: unpin refused; the callback object is not deleted";
    const size_t at = out.find(needle);
    EXPECT_NE(at, std::string::npos) << out;
    // Searching on from at + 1 shows that the message was logged once. If it was not found at all,
    // at + 1 wraps to 0 and this search finds nothing either, so only the check above fails.
    EXPECT_EQ(out.find(needle, at + 1), std::string::npos) << out;
    EXPECT_EQ(r.unpins, 1);
    EXPECT_EQ(r.deleted, 0);
    delete impl;
}

TEST_F(CallbackImpl, CallThatRaisesReachesTheCallerAndLeavesTheFunctionObjectWorking)
{
    struct Failing : Recorded<StringCallbackImpl> {
        using Recorded::Recorded;
        void call(std::string text) override
        {
            // Counted before the throw, so the failed call and the one after it add up to 2.
            ++record.calls;
            if (text == "fail") throw std::invalid_argument("refused");
        }
    };
    Record r;
    StringCallback* fn = makeCallback<StringCallbackImpl>(new Failing(r));
    EXPECT_THROW((*fn)("fail"), std::invalid_argument);
    EXPECT_NO_THROW((*fn)("next"));
    EXPECT_EQ(r.calls, 2);
    EXPECT_EQ(r.unpins, 0);
    delete fn;
    EXPECT_EQ(r.deleted, 1);
}

// ---- Threads -----------------------------------------------------------------------------

TEST_F(CallbackImpl, LastCopyReleasedOnAWorkerUnpinsAndDeletesThere)
{
    Record r;
    BoolCallback* fn = makeCallback<BoolCallbackImpl>(new BoolProbe(r));
    auto* held = new BoolCallback(*fn);  // the worker's copy, as a signal slot would hold it
    // Leaves held as the only holder before the worker starts, so the release on the worker is
    // certain to be the last.
    delete fn;
    std::thread::id worker;
    std::thread t([&] {
        worker = std::this_thread::get_id();
        (*held)(true);
        delete held;
    });
    // After the join, worker and the non-atomic unpinThread can be read without a race.
    t.join();
    EXPECT_EQ(r.unpins, 1);
    EXPECT_EQ(r.unpinThread, worker);
    EXPECT_EQ(r.deleted, 1);
}

TEST_F(CallbackImpl, TwoThreadsReleasingTheLastCopiesUnpinOnce)
{
    for (int round = 0; round < 200; ++round) {
        Record r;
        BoolCallback* fn = makeCallback<BoolCallbackImpl>(new BoolProbe(r));
        auto* a = new BoolCallback(*fn);
        auto* b = new BoolCallback(*fn);
        delete fn;
        std::atomic<int> ready{0};
        auto release = [&ready](BoolCallback* copy) {
            ++ready;
            // Each thread waits until both have arrived, so the two deletes overlap as closely as
            // possible. Either may turn out to be the last, and the many rounds give different
            // interleavings a chance.
            while (ready < 2) {
            }
            delete copy;
        };
        std::thread ta(release, a), tb(release, b);
        ta.join();
        tb.join();
        ASSERT_EQ(r.unpins, 1) << round;
        ASSERT_EQ(r.deleted, 1) << round;
    }
}

// ---- Arguments ---------------------------------------------------------------------------

TEST_F(CallbackImpl, ArgumentsThatOwnStorageAreMovedIntoCall)
{
    struct Texts : Recorded<StringWstringCallbackImpl> {
        using Recorded::Recorded;
        void call(std::string text, wstring_director wide) override { seen = {text.data(), wide.data()}; }
        std::vector<const void*> seen;
    };
    struct Bytes : Recorded<TwoByteArrayCallbackImpl> {
        using Recorded::Recorded;
        void call(std::vector<uint8_t> a, std::vector<uint8_t> b) override { seen = {a.data(), b.data()}; }
        std::vector<const void*> seen;
    };
    struct Map : Recorded<StringStringMapCallbackImpl> {
        using Recorded::Recorded;
        // Takes the address of the first entry, so the map must not be empty.
        void call(stdMapStringString map) override { seen = &*map.begin(); }
        const void* seen = nullptr;
    };
    Record r1, r2, r3;
    auto* texts = new Texts(r1);
    auto* bytes = new Bytes(r2);
    auto* map = new Map(r3);
    std::unique_ptr<StringWstringCallback> f1(makeCallback<StringWstringCallbackImpl>(texts));
    std::unique_ptr<TwoByteArrayCallback> f2(makeCallback<TwoByteArrayCallbackImpl>(bytes));
    std::unique_ptr<StringStringMapCallback> f3(makeCallback<StringStringMapCallbackImpl>(map));

    std::string text(100, 'x');  // long enough to live on the heap
    std::wstring wide(100, L'y');
    // Taken before the moves, after which text and wide no longer own these buffers.
    const std::vector<const void*> textBuffers = {text.data(), wide.data()};
    (*f1)(std::move(text), std::move(wide));
    EXPECT_EQ(texts->seen, textBuffers);

    std::vector<uint8_t> a(64, 1), b(64, 2);
    const std::vector<const void*> byteBuffers = {a.data(), b.data()};
    (*f2)(std::move(a), std::move(b));
    EXPECT_EQ(bytes->seen, byteBuffers);

    stdMapStringString m = {{"key", "value"}};
    const void* node = &*m.begin();
    (*f3)(std::move(m));
    EXPECT_EQ(map->seen, node);
}

TEST_F(CallbackImpl, NestedFunctionObjectIsMovedAndStaysOneMoreHolder)
{
    struct Outer : Recorded<IntWithIntCallbackImpl> {
        using Recorded::Recorded;
        void call(int value, IntCallback inner) override
        {
            // Takes over the share held by the argument, so the inner callback stays pinned after
            // this call returns.
            kept = std::move(inner);
            kept(value + 1);
        }
        IntCallback kept;
    };
    struct Inner : Recorded<IntCallbackImpl> {
        using Recorded::Recorded;
        void call(int value) override { values.push_back(value); }
        std::vector<int> values;
    };
    Record ro, ri;
    auto* outer = new Outer(ro);
    auto* inner = new Inner(ri);
    inner->values.reserve(4);
    std::unique_ptr<IntWithIntCallback> fo(makeCallback<IntWithIntCallbackImpl>(outer));
    std::unique_ptr<IntCallback> fi(makeCallback<IntCallbackImpl>(inner));
    // The call passes 41 and a copy of *fi; Outer moves that copy into kept and calls it with 42,
    // which Inner records.
    t_allocations = 0;
    (*fo)(41, *fi);  // one copy: the argument itself, without allocation
    EXPECT_EQ(t_allocations, 0);
    EXPECT_EQ(inner->values, std::vector<int>{42});
    fi.reset();
    EXPECT_EQ(ri.unpins, 0) << "the outer callback still holds the inner one";
    // kept is the last holder, so clearing it unpins and deletes inner, which must not be touched
    // after this.
    outer->kept.clear();
    EXPECT_EQ(ri.unpins, 1);
}

TEST_F(CallbackImpl, ResultsAndTheErrorCodeReferencePassUnchanged)
{
    struct Ask : Recorded<TwoUIntReturnBoolCallbackImpl> {
        using Recorded::Recorded;
        bool call(uint32_t a, uint32_t b) override { return a < b; }
    };
    struct Request : Recorded<BoolRequestCallbackImpl> {
        using Recorded::Recorded;
        // Odd calls answer true and even ones false, so the two requests below show both results
        // coming back from the object.
        bool call() override { return ++record.calls % 2 == 1; }
    };
    struct Ref : Recorded<ErrorCodeConstRefCallbackImpl> {
        using Recorded::Recorded;
        void call(const boost::system::error_code& code) override { seen = &code; }
        const boost::system::error_code* seen = nullptr;
    };
    Record r1, r2, r3;
    std::unique_ptr<TwoUIntReturnBoolCallback> ask(makeCallback<TwoUIntReturnBoolCallbackImpl>(new Ask(r1)));
    std::unique_ptr<BoolRequestCallback> request(makeCallback<BoolRequestCallbackImpl>(new Request(r2)));
    auto* ref = new Ref(r3);
    std::unique_ptr<ErrorCodeConstRefCallback> byRef(makeCallback<ErrorCodeConstRefCallbackImpl>(ref));
    EXPECT_TRUE((*ask)(1, 2));
    EXPECT_FALSE((*ask)(2, 1));
    EXPECT_TRUE((*request)());
    EXPECT_FALSE((*request)());
    const boost::system::error_code code(5, boost::system::generic_category());
    (*byRef)(code);
    // Equal addresses show that the reference went through every layer without a copy of the code.
    EXPECT_EQ(ref->seen, &code);
}

// ---- The table ---------------------------------------------------------------------------

// A function object passed as an argument is the function-object type of its kind.
static_assert(std::is_same<IntWithIntCallback, boost::function<void(int, IntCallback)> >::value, "");
static_assert(std::is_same<IntCallbackEvent, boost::function<void(IntCallback)> >::value, "");
static_assert(std::is_same<IntCallbackFunction, boost::function<void(int32_t, ErrorCodeCallback)> >::value, "");
static_assert(std::is_same<StringCallbackEvent, boost::function<void(StringCallback)> >::value, "");
static_assert(std::is_same<StringWithErrorCallbackEvent, boost::function<void(StringWithErrorCallback)> >::value, "");
static_assert(std::is_same<DoubleAddressCallbackErrorCodeCallback,
                           boost::function<void(boost::asio::ip::address, boost::asio::ip::address,
                                                ErrorCodeCallback)> >::value,
              "");

TEST_F(CallbackImpl, EveryKindMakesAFunctionObjectOfItsType)
{
    // Counts the expansions of the list, so a kind added or dropped without changing the expected
    // number fails the test.
    int kinds = 0;
// Expanded once per kind of the list; R and ARGS are not used. Taking the address of makeCallback
// instantiates it for the kind, so a kind that cannot be adapted stops the build without a
// concrete callback object being needed.
#define BF_TEST_KIND(Kind, R, ARGS)                                                                 \
    {                                                                                               \
        static_assert(std::is_same<Kind##Impl::function_type, Kind>::value, #Kind);                 \
        static_assert(std::is_abstract<Kind##Impl>::value && std::has_virtual_destructor<Kind##Impl>::value, #Kind); \
        Kind* (*make)(Kind##Impl*) = &makeCallback<Kind##Impl>;                                     \
        EXPECT_NE(make, nullptr);                                                                   \
        EXPECT_EQ(std::string(Kind##Impl::kindName), #Kind);                                        \
        ++kinds;                                                                                    \
    }
    BF_COMMON_CALLBACK_KINDS(BF_TEST_KIND)
#undef BF_TEST_KIND
    EXPECT_EQ(kinds, 67);
}

}  // namespace
