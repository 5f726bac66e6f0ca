/*
 * Checks what the injector hands to SendInput by reading the records back through the
 * bfsim_sendinput hooks. One test walks a table of all overloads, one makes a call fail and looks
 * at the log, and one asks the factory for the interface. The first two compare absolute record
 * counts, so they need the count to be zero when they begin.
 */
#include "core/input/WindowsPointerInjector.h"

#include <functional>

#include <gtest/gtest.h>

#include "core/common/LogCapture.h"
#include "core/common/OSALFactory.h"
#include "core/common/KVStore.h"
#include "platform/control.h"
#include "platform/windows.h"

namespace {
using brackenfold::IPointerInjector;
using brackenfold::WindowsPointerInjector;

// No row expects 99, so a field that the hook leaves unwritten fails its comparison instead of
// passing as 0.
struct Record {
    uint32_t type = 99;
    int32_t dx = 99, dy = 99;
    uint32_t mouseData = 99, flags = 99, time = 99;
    uint64_t extra = 99;
};

Record recordAt(int index)
{
    Record r;
    EXPECT_EQ(bfsim_sendinput_record(index, &r.type, &r.dx, &r.dy, &r.mouseData, &r.flags, &r.time, &r.extra), 1);
    return r;
}

TEST(WindowsPointerInjector, EachOverloadInjectsOneRelativeMouseRecord)
{
    WindowsPointerInjector injector;
    // The flags are written as plain numbers, so a wrong MOUSEEVENTF constant in the injector
    // cannot match itself here. The argument types pick the overload: two int16_t values for a
    // move, a tag object for a button.
    const struct {
        const char* what;
        std::function<void()> inject;
        int32_t dx, dy;
        uint32_t flags;
    } rows[] = {
        {"move", [&] { injector.injectMouseInput(int16_t{-5}, int16_t{3}); }, -5, 3, 0x1},
        {"move by nothing", [&] { injector.injectMouseInput(int16_t{0}, int16_t{0}); }, 0, 0, 0x1},
        {"extreme move", [&] { injector.injectMouseInput(int16_t{-32768}, int16_t{32767}); }, -32768, 32767, 0x1},
        {"left down", [&] { injector.injectMouseInput(IPointerInjector::LeftButtonDown{}); }, 0, 0, 0x2},
        {"left up", [&] { injector.injectMouseInput(IPointerInjector::LeftButtonUp{}); }, 0, 0, 0x4},
        {"right down", [&] { injector.injectMouseInput(IPointerInjector::RightButtonDown{}); }, 0, 0, 0x8},
        {"right up", [&] { injector.injectMouseInput(IPointerInjector::RightButtonUp{}); }, 0, 0, 0x10},
    };
    int index = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        row.inject();
        // Stops the test if a call added no record or more than one, since recordAt would then
        // read the wrong entry; the first row expects 1, the seventh 7.
        ASSERT_EQ(bfsim_sendinput_count(), index + 1);
        const Record r = recordAt(index++);
        EXPECT_EQ(r.type, static_cast<uint32_t>(INPUT_MOUSE));
        EXPECT_EQ(r.dx, row.dx);
        EXPECT_EQ(r.dy, row.dy);
        EXPECT_EQ(r.flags, row.flags);
        // Windows stamps the time; no extra information, so it reads as a real mouse.
        EXPECT_EQ(r.mouseData, 0u);
        EXPECT_EQ(r.time, 0u);
        EXPECT_EQ(r.extra, 0u);
    }
}

TEST(WindowsPointerInjector, AFailedInjectionIsLoggedWithTheErrorAndNotRetried)
{
    brackenfold::testing::LogCapture log;
    WindowsPointerInjector injector;
    // ERROR_ACCESS_DENIED is 5, the number the log line must end with.
    bfsim_sendinput_fail(1, ERROR_ACCESS_DENIED);
    injector.injectMouseInput(IPointerInjector::LeftButtonDown{});
    EXPECT_EQ(bfsim_sendinput_count(), 0);
    EXPECT_TRUE(log.has("brackenfold::WindowsPointerInjector::injectMouseInput() Unable to inject mouse input event. "
                        "Error: 5"));
    // The release becomes record 0, which shows that the failed press left nothing behind and does
    // not block later calls.
    injector.injectMouseInput(IPointerInjector::LeftButtonUp{});
    EXPECT_EQ(bfsim_sendinput_count(), 1);
    EXPECT_EQ(recordAt(0).flags, 0x4u);
}

TEST(WindowsPointerInjector, TheRegistryGivesItForTheInterface)
{
    brackenfold::KVStore config;
    auto injector = brackenfold::OSALFactory::instance().create<IPointerInjector>(config, "");
    ASSERT_TRUE(injector);
    // The cast tells the real injector from any other implementation the factory might return.
    EXPECT_NE(dynamic_cast<WindowsPointerInjector*>(injector.get()), nullptr);
}

}  // namespace
