/*
 * Tests the sharing of handles and the waits on several events. Ownership is checked through the
 * simulated platform's count of open handles, relative to the count at the start: a leak would
 * leave it too high and an early close too low. The wait tests use automatic-reset events where it
 * matters which wait consumed a signal, and manual ones that stay set where the list itself should
 * decide the result.
 */
#include "core/common/WindowsEvent.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include <boost/make_shared.hpp>

#include "core/common/Logging.h"
#include "platform/control.h"

using brackenfold::WindowsEvent;

TEST(WindowsEvent, CopiesAndAssignmentsKeepTheHandleCountBalanced)
{
    int before = bfsim_open_handle_count();
    {
        WindowsEvent a(true, false);
        WindowsEvent b(false, false);
        EXPECT_EQ(bfsim_open_handle_count(), before + 2);
        {
            WindowsEvent copy(a);
            EXPECT_EQ(copy.getHandle(), a.getHandle());
            EXPECT_EQ(bfsim_open_handle_count(), before + 2);
        }
        // The copy's end left the handle open for a.
        a.set();
        EXPECT_TRUE(a.wait(0));

        b = a;  // b's own event had no other copy: it is closed now
        EXPECT_EQ(bfsim_open_handle_count(), before + 1);
        EXPECT_TRUE(b.wait(0));  // b now shares a's (manual, set) event
        // Neither self-assignment nor assignment between two copies of one event may release it,
        // so the count stays the same.
        b = b;
        a = b;
        EXPECT_EQ(bfsim_open_handle_count(), before + 1);

        WindowsEvent c(false, true);
        // The temporary brings a third handle; c's first event closes on assignment, which leaves
        // two once the statement ends.
        c = WindowsEvent(false, false);
        EXPECT_EQ(bfsim_open_handle_count(), before + 2);
    }
    EXPECT_EQ(bfsim_open_handle_count(), before);
}

TEST(WindowsEvent, CopiesDestroyedOnOtherThreadsCloseOnce)
{
    int before = bfsim_open_handle_count();
    {
        WindowsEvent original(false, false);
        std::vector<std::thread> threads;
        for (int i = 0; i < 8; ++i)
            threads.emplace_back([copy = original]() mutable {
                // Each thread owns a copy and makes and drops 100 more, so the shared count
                // changes from several threads at once.
                for (int k = 0; k < 100; ++k) {
                    WindowsEvent another(copy);
                    another.set();
                }
            });
        for (auto& t : threads) t.join();
        EXPECT_EQ(bfsim_open_handle_count(), before + 1);
        // The 800 sets merge into the one signal seen here, which also shows that the handle is
        // still open.
        EXPECT_TRUE(original.wait(0));
    }
    EXPECT_EQ(bfsim_open_handle_count(), before);
}

TEST(WindowsEvent, WaitAnyAndWaitAllAcrossThreads)
{
    set_log_level(4);
    WindowsEvent first(false, false), second(false, false);
    std::vector<WindowsEvent> events{first, second};
    // These are further copies of the same two events, so a signal set through first or second is
    // seen by either list.
    std::vector<boost::shared_ptr<WindowsEvent>> shared{boost::make_shared<WindowsEvent>(first),
                                                        boost::make_shared<WindowsEvent>(second)};

    second.set();
    EXPECT_EQ(WindowsEvent::waitAny(events, 0), 1u);
    EXPECT_EQ(bfsim::debugOutput().find("wait failed"), std::string::npos);

    // The wait above used up second's signal, so this one times out.
    EXPECT_EQ(WindowsEvent::waitAny(shared, 20), 0xFFFFFFFFu);
    EXPECT_NE(bfsim::debugOutput().find("brackenfold::WindowsEvent::waitAny() wait failed. Error: "),
              std::string::npos);

    std::thread setter([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        first.set();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        second.set();
    });
    // The setter signals first after about 20 ms and second about 20 ms later; the wait must hold
    // on until both are set.
    EXPECT_TRUE(WindowsEvent::waitAll(shared, 5000));
    setter.join();
    EXPECT_FALSE(first.wait(0));  // both automatic events were consumed
    EXPECT_FALSE(second.wait(0));

    first.set();
    bfsim_debug_clear();
    EXPECT_FALSE(WindowsEvent::waitAll(events, 20));
    EXPECT_NE(bfsim::debugOutput().find("brackenfold::WindowsEvent::waitAll() wait failed. Error: "),
              std::string::npos);
    EXPECT_TRUE(first.wait(0));  // the failed wait-all took nothing

    std::thread late([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        second.set();
    });
    EXPECT_EQ(WindowsEvent::waitAny(events, 5000), 1u);
    late.join();
}

TEST(WindowsEvent, WaitOnTooManyOrMissingEventsFails)
{
    set_log_level(4);
    std::vector<WindowsEvent> many;
    for (int i = 0; i < 65; ++i) many.emplace_back(true, true);
    // All 65 events are signalled, so only the limit of 64 handles per wait can fail this; error
    // 87 is ERROR_INVALID_PARAMETER. With one event fewer the wait succeeds.
    EXPECT_EQ(WindowsEvent::waitAny(many, 0), 0xFFFFFFFFu);
    EXPECT_NE(bfsim::debugOutput().find("waitAny() wait failed. Error: 87"), std::string::npos);
    many.pop_back();
    EXPECT_TRUE(WindowsEvent::waitAll(many, 0));

    std::vector<boost::shared_ptr<WindowsEvent>> withNull{boost::make_shared<WindowsEvent>(true, true), nullptr};
    // The first event is signalled, so the failure comes from the missing entry.
    EXPECT_FALSE(WindowsEvent::waitAll(withNull, 0));
    EXPECT_EQ(WindowsEvent::waitAny(std::vector<WindowsEvent>(), 0), 0xFFFFFFFFu);
}
