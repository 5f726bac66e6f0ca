/*
 * Checks forwarding, replacement, refusal and routing with fake contexts whose signals the tests
 * emit by hand, and once with window contexts on a simulated platform. The fixture subscribes to
 * three of the composite's signals and turns each event into a line in seen, so one vector shows
 * both content and order. Operations leave their trace on the other side, in the calls list of the
 * fake that received them.
 */
#include "core/input/InputContextComposite.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <boost/make_shared.hpp>

#include "core/common/LogTestFixture.h"
#include "core/input/WindowsHwndInputContext.h"
#include "platform/control.h"

using namespace brackenfold;

namespace {

// A context that the test makes emit, and that records the operations it is asked for.
class FakeContext : public IInputContext {
public:
    explicit FakeContext(std::string name) : name(std::move(name)) {}
    // The comma operator records the call and then yields the right operand. Results differ per
    // operation (vk + 1, key + 100, key + 200), so a test can tell them from each other and from
    // the composite's default of 0.
    char16_t convertVKCodeToUnicode(uint32_t vk) override { return called("convert"), static_cast<char16_t>(vk + 1); }
    uint32_t mapVK(uint32_t key) override { return called("mapVK"), key + 100; }
    uint32_t mapScan(uint32_t key) override { return called("mapScan"), key + 200; }
    void lockSystemMouse() override { called("lock"); }
    void unlockSystemMouse(int32_t x, int32_t y) override { called("unlock " + std::to_string(x) + " " + std::to_string(y)); }
    int32_t getSystemMouseSpeed() override { return called("speed"), 4; }
    // Writes a marker into the caller's structure, 1 here and 2 and 3 in the next two, to prove
    // that the composite passes the reference through.
    bool screenToInputSurface(Point& p) override { return called("toSurface"), p.x = 1, true; }
    bool inputSurfaceToScreen(Point& p) override { return called("toScreen"), p.x = 2, true; }
    bool getInputSurfaceRectWithinScreen(Rect& r) override { return called("rect"), r.right = 3, true; }
    void setCaptureMouseExclusively() override { called("capture"); }
    void releaseCaptureMouseExclusively() override { called("release"); }

    int called(const std::string& what)
    {
        // The name prefix makes an expected entry such as "main:lock" also say which context was
        // asked.
        calls.push_back(name + ":" + what);
        return 0;
    }
    std::string name;
    std::vector<std::string> calls;
};

class CompositeTest : public brackenfold::testing::LogTestFixture {
protected:
    void SetUp() override
    {
        LogTestFixture::SetUp();
        composite = boost::make_shared<InputContextComposite>();
        // Values are recorded in decimal, so an event emitted with 0x41, 0x1E, 3 appears as "key
        // 65 30 3".
        composite->onKeyDown.connect([this](uint32_t vk, uint32_t sc, int32_t r) {
            seen.push_back("key " + std::to_string(vk) + " " + std::to_string(sc) + " " + std::to_string(r));
        });
        composite->onTextComposed.connect([this](std::wstring text) { seen.push_back("text " + std::to_string(text.size())); });
        composite->onInputSurfaceDestroyed.connect([this] { seen.push_back("destroyed"); });
    }
    void captureLog()
    {
        // The level is raised before the clear, and tests call this after their setup steps, so
        // lines from setup do not reach the comparison.
        set_log_level(LOG_LEVEL_DEBUG);
        bfsim_debug_clear();
    }
    std::vector<std::string> errorLines()
    {
        std::vector<std::string> out;
        // The composite also writes debug lines on these calls; dropping them lets tests compare
        // the error texts exactly.
        for (const auto& l : debugLines())
            if (l.level == "error") out.push_back(l.text);
        return out;
    }

    boost::shared_ptr<InputContextComposite> composite;
    std::vector<std::string> seen;
};

TEST_F(CompositeTest, EventsOfTheMainAndEverySecondaryContextArriveUnchangedInOrder)
{
    const auto main = boost::make_shared<FakeContext>("main");
    const auto b = boost::make_shared<FakeContext>("b");
    composite->setMainInputContext(main);
    composite->addSecondaryContext("b", b);
    // The secondary context emits first although the main one was set first: the expected order
    // follows emission, not registration.
    b->onKeyDown(0x41, 0x1E, 3);
    main->onKeyDown(0x42, 0x30, 1);
    main->onTextComposed(L"ab");
    b->onInputSurfaceDestroyed();
    EXPECT_EQ((std::vector<std::string>{"key 65 30 3", "key 66 48 1", "text 2", "destroyed"}), seen);
}

TEST_F(CompositeTest, RemovedContextNoLongerForwardsAndAnUnknownIdIsAnError)
{
    const auto b = boost::make_shared<FakeContext>("b");
    composite->addSecondaryContext("b", b);
    composite->removeSecondaryContext("b");
    b->onKeyDown(1, 2, 3);
    EXPECT_TRUE(seen.empty());
    // A count of 1 means the local pointer is the sole owner, so neither the map nor a leftover
    // local in the composite still holds the context.
    EXPECT_EQ(1, b.use_count());  // the composite let it go

    captureLog();
    composite->removeSecondaryContext("x");
    // The text names unregisterEvents because removeSecondaryContext logs this step under that
    // fixed name, not its own.
    EXPECT_EQ(std::vector<std::string>{"brackenfold::InputContextComposite::unregisterEvents() id=x does not exist"},
              errorLines());
    composite->addSecondaryContext("b", b);  // added again: forwarding anew
    b->onKeyDown(1, 2, 3);
    EXPECT_EQ(1u, seen.size());
}

TEST_F(CompositeTest, ReplacingAContextDisconnectsTheOldOne)
{
    const auto first = boost::make_shared<FakeContext>("first");
    const auto second = boost::make_shared<FakeContext>("second");
    composite->setMainInputContext(first);
    composite->setMainInputContext(second);
    first->onKeyDown(1, 1, 1);
    second->onKeyDown(2, 2, 2);
    EXPECT_EQ(std::vector<std::string>{"key 2 2 2"}, seen);

    seen.clear();
    const auto old = boost::make_shared<FakeContext>("old");
    composite->addSecondaryContext("s", old);
    // This context was disconnected as the main one above, so its single new registration must
    // give one line per key, not two.
    composite->addSecondaryContext("s", first);
    old->onKeyDown(3, 3, 3);
    first->onKeyDown(4, 4, 4);
    EXPECT_EQ(std::vector<std::string>{"key 4 4 4"}, seen);
}

TEST_F(CompositeTest, TheEmptyIdIsAnOrdinarySecondaryId)
{
    const auto main = boost::make_shared<FakeContext>("main");
    const auto unnamed = boost::make_shared<FakeContext>("unnamed");
    composite->setMainInputContext(main);
    composite->addSecondaryContext("", unnamed);
    // Both the main registration and this secondary one use the empty id. If they shared a map
    // entry, replacing the main context would cut the unnamed one off as well.
    composite->setMainInputContext(boost::make_shared<FakeContext>("next"));
    unnamed->onKeyDown(5, 5, 5);  // still forwarded
    main->onKeyDown(6, 6, 6);     // the old main is disconnected
    EXPECT_EQ(std::vector<std::string>{"key 5 5 5"}, seen);
    composite->removeSecondaryContext("");
    unnamed->onKeyDown(7, 7, 7);
    // The count still includes the line from before the removal, as seen is not cleared; a
    // forwarded key 7 would make it 2.
    EXPECT_EQ(1u, seen.size());
}

TEST_F(CompositeTest, EmptyContextsAreRefusedWithAnErrorLine)
{
    const auto main = boost::make_shared<FakeContext>("main");
    composite->setMainInputContext(main);
    captureLog();
    composite->setMainInputContext(nullptr);
    composite->addSecondaryContext("b", nullptr);
    EXPECT_EQ((std::vector<std::string>{"brackenfold::InputContextComposite::setMainInputContext() the context is empty",
                                        "brackenfold::InputContextComposite::addSecondaryContext() id=b the context is empty"}),
              errorLines());
    // The refused calls must leave the earlier main context both forwarding events and receiving
    // operations, so the two directions are checked in turn.
    main->onKeyDown(1, 1, 1);
    EXPECT_EQ(1u, seen.size());
    composite->lockSystemMouse();
    EXPECT_EQ(std::vector<std::string>{"main:lock"}, main->calls);
}

TEST_F(CompositeTest, OperationsActOnTheMainContextAloneAndHaveDefaultsWithoutOne)
{
    // The 9s are markers: p.x still being 9 after the calls without a main context shows that the
    // point was not written.
    IInputContext::Point p{9, 9};
    IInputContext::Rect r{0, 0, 9, 9};
    EXPECT_EQ(0, composite->convertVKCodeToUnicode(1));
    EXPECT_EQ(0u, composite->mapVK(1));
    EXPECT_EQ(0u, composite->mapScan(1));
    EXPECT_EQ(IInputContext::DEFAULT_MOUSE_SPEED, composite->getSystemMouseSpeed());
    EXPECT_FALSE(composite->screenToInputSurface(p));
    EXPECT_FALSE(composite->inputSurfaceToScreen(p));
    EXPECT_FALSE(composite->getInputSurfaceRectWithinScreen(r));
    // These four return nothing to compare; the check is that they come back without calling
    // through an empty pointer.
    composite->lockSystemMouse();
    composite->unlockSystemMouse();
    composite->setCaptureMouseExclusively();
    composite->releaseCaptureMouseExclusively();
    EXPECT_EQ(9, p.x);

    const auto main = boost::make_shared<FakeContext>("main");
    const auto b = boost::make_shared<FakeContext>("b");
    // Added before the main context, so a composite that simply used the first context it was
    // given would fail here.
    composite->addSecondaryContext("b", b);
    composite->setMainInputContext(main);
    EXPECT_EQ(u'B', composite->convertVKCodeToUnicode('A'));
    EXPECT_EQ(101u, composite->mapVK(1));
    EXPECT_EQ(201u, composite->mapScan(1));
    EXPECT_EQ(4, composite->getSystemMouseSpeed());
    EXPECT_TRUE(composite->screenToInputSurface(p));
    EXPECT_EQ(1, p.x);
    EXPECT_TRUE(composite->inputSurfaceToScreen(p));
    EXPECT_EQ(2, p.x);
    EXPECT_TRUE(composite->getInputSurfaceRectWithinScreen(r));
    EXPECT_EQ(3, r.right);
    b->onKeyDown(1, 1, 1);  // the last event came from b
    composite->lockSystemMouse();
    // The defaults come from the composite's declaration, since the fake's override has none, and
    // must reach the fake as -1 -1.
    composite->unlockSystemMouse();
    composite->setCaptureMouseExclusively();
    composite->releaseCaptureMouseExclusively();
    EXPECT_TRUE(b->calls.empty());
    EXPECT_EQ((std::vector<std::string>{"main:convert", "main:mapVK", "main:mapScan", "main:speed", "main:toSurface",
                                        "main:toScreen", "main:rect", "main:lock", "main:unlock -1 -1", "main:capture",
                                        "main:release"}),
              main->calls);
}

TEST_F(CompositeTest, LockClipsToTheMainWindow)
{
    const uintptr_t mainWindow = bfsim_window_create("Host", nullptr, 500, 300, 200, 100);
    const uintptr_t second = bfsim_window_create("Host", nullptr, 0, 0, 300, 300);
    // The handle is a window number cast to a pointer, not an allocation, so the deleter does
    // nothing.
    auto handle = [](uintptr_t w) { return boost::shared_ptr<void>(reinterpret_cast<void*>(w), [](void*) {}); };
    composite->setMainInputContext(boost::make_shared<WindowsHwndInputContext>(false, handle(mainWindow)));
    composite->addSecondaryContext("second", boost::make_shared<WindowsHwndInputContext>(false, handle(second)));
    // The key goes to the second window while the clip below follows the main one, showing that
    // events come from either context but operations go to one.
    bfsim_window_key(second, 'A', 0x1E, 0, 1);
    bfsim_window_pump();
    EXPECT_EQ(std::vector<std::string>{"key 65 30 1"}, seen);
    composite->lockSystemMouse();
    int l = 0, t = 0, r = 0, b = 0;
    ASSERT_EQ(1, bfsim_window_clip(&l, &t, &r, &b));
    // The clip is the main window's rectangle drawn in by 20 on each side: 500 + 20 = 520, 300 +
    // 20 = 320, 500 + 200 - 20 = 680 and 300 + 100 - 20 = 380.
    EXPECT_EQ((std::vector<int>{520, 320, 680, 380}), (std::vector<int>{l, t, r, b}));
    composite.reset();  // the contexts go with it
    // WM_CHAR and WM_SETCURSOR are subtracted from the total, so the check allows any number of
    // those two and no other kind.
    EXPECT_EQ(0, bfsim_window_host_message_count(mainWindow) - bfsim_window_host_count_of(mainWindow, WM_CHAR) -
                     bfsim_window_host_count_of(mainWindow, WM_SETCURSOR));
}

TEST_F(CompositeTest, ADestroyedCompositeReceivesNothingFromAContextThatLivesOn)
{
    const auto b = boost::make_shared<FakeContext>("b");
    composite->addSecondaryContext("b", b);
    // Drops the last reference, so the destructor runs here while the local pointer keeps b alive.
    composite.reset();
    b->onKeyDown(1, 1, 1);
    EXPECT_TRUE(seen.empty());
    EXPECT_EQ(0u, b->onKeyDown.num_slots());
}

}  // namespace
