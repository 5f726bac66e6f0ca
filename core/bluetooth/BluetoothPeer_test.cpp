/*
 * Checks BluetoothPeer: the device type derived from its class, the 30-second stale rule, the
 * fields set by its constructors and update(), equality, and the getters while another thread
 * writes. Tests that depend on time use a fixture that puts the clock under manual control, so
 * they move it with advance() and do not sleep. The table-driven tests build a fresh peer for each
 * row. The concurrency test shares one peer between a worker and the test thread.
 */
#include "core/bluetooth/BluetoothPeer.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>

#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include "core/common/Clock.h"

namespace {
using brackenfold::BluetoothPeer;
using brackenfold::CMacAddress;
using namespace std::chrono_literals;

const CMacAddress kPhone(uint64_t{0x0012A1B2C3D4});

class BluetoothPeerTest : public ::testing::Test {
protected:
    void SetUp() override { brackenfold::testclock::setManual(true); }
    // The manual clock is a switch outside the fixture, so it is turned back here for the tests
    // that run without the fixture.
    void TearDown() override { brackenfold::testclock::setManual(false); }
};

// The expected type is the five-bit value in bits 12..8 plus one for values 0 to 9, and 0 for
// anything higher. For 0x5A020C the shift by 8 gives 0x5A02, the low five bits are 2, and the type
// is 3. For 0xFFE0FF those bits are 0, so the type is 1.
TEST(BluetoothPeerDeviceType, FollowsTheMajorDeviceClass)
{
    struct Case {
        uint32_t deviceClass;
        int expected;
    };
    const Case cases[] = {
        {0x000000, 1},  {0x000100, 2},  {0x000200, 3},  {0x000300, 4},  {0x000400, 5},
        {0x000500, 6},  {0x000600, 7},  {0x000700, 8},  {0x000800, 9},  {0x000900, 10},
        {0x000A00, 0},  {0x000F00, 0},  {0x001000, 0},  {0x001F00, 0},  // reserved and uncategorised
        {0x5A020C, 3},                                                  // a smartphone with its service bits
        {0x24041C, 5},                                                  // headphones
        {0xFFE0FF, 1},  {0xFFFFFF, 0},                                  // bits outside 12..8 do not count
    };
    for (const Case& c : cases) {
        BluetoothPeer peer(kPhone, L"phone", c.deviceClass, false);
        EXPECT_EQ(peer.deviceType(), c.expected) << std::hex << "class 0x" << c.deviceClass;
    }
}

TEST_F(BluetoothPeerTest, BecomesStaleThirtySecondsAfterItWasLastSeen)
{
    BluetoothPeer peer(kPhone, L"phone", 0x5A020C, false);
    EXPECT_FALSE(peer.isStale());
    // Lands one 100 ns step before the limit, so the two advances together pin the comparison:
    // 29.9999999 s is still fresh, 30 s is stale.
    brackenfold::testclock::advance(30s - 100ns);
    EXPECT_FALSE(peer.isStale());
    brackenfold::testclock::advance(100ns);
    EXPECT_TRUE(peer.isStale()) << "exactly 30 seconds is stale";

    peer.touch();
    EXPECT_FALSE(peer.isStale());
    // 29 s before update() and 1 s after it make 30 s since touch(). Had update() restarted the
    // period, the age would be 1 s and the peer fresh.
    brackenfold::testclock::advance(29s);
    peer.update(L"renamed", 0x5A020C, true);  // not a sighting: the 30 seconds run on
    brackenfold::testclock::advance(1s);
    EXPECT_TRUE(peer.isStale());

    peer.touch();
    peer.markStale();
    EXPECT_TRUE(peer.isStale()) << "stale at once";
    // A forced stale mark also survives update(); it takes touch() to lift it.
    peer.update(L"again", 0x5A020C, true);
    EXPECT_TRUE(peer.isStale());
    peer.touch();
    EXPECT_FALSE(peer.isStale());
}

TEST_F(BluetoothPeerTest, ConstructorsAndUpdate)
{
    BluetoothPeer full(kPhone, L"Pixel", 0x5A020C, true);
    EXPECT_EQ(full.address(), kPhone);
    EXPECT_EQ(full.name(), L"Pixel");
    EXPECT_EQ(full.deviceClass(), 0x5A020Cu);
    EXPECT_TRUE(full.isPaired());

    full.update(L"Pixel 8", 0x1F00, false);
    EXPECT_EQ(full.address(), kPhone);
    EXPECT_EQ(full.name(), L"Pixel 8");
    EXPECT_EQ(full.deviceClass(), 0x1F00u);
    EXPECT_FALSE(full.isPaired());

    BluetoothPeer byAddress(kPhone);
    EXPECT_EQ(byAddress.address(), kPhone);
    EXPECT_EQ(byAddress.name(), L"");
    EXPECT_EQ(byAddress.deviceClass(), 0u);
    EXPECT_FALSE(byAddress.isPaired());
    // Construction counts as a sighting, so a new peer starts its 30 seconds fresh, whichever
    // constructor made it.
    EXPECT_FALSE(byAddress.isStale());

    BluetoothPeer byName(std::string("abc"));
    EXPECT_TRUE(byName.address().isEmpty());
    EXPECT_EQ(byName.name(), L"abc");
    EXPECT_EQ(byName.deviceClass(), 0u);
    EXPECT_FALSE(byName.isPaired());
    EXPECT_FALSE(byName.isStale());
}

// A byte of 0x80 or more is negative as a signed char, and widening extends the sign: 0x80 is -128
// and becomes 0xFF80, 0xFF is -1 and becomes 0xFFFF. Bytes up to 0x7F keep their value.
TEST(BluetoothPeerNarrowName, EachByteBecomesOneSixteenBitUnit)
{
    // UTF-8 "é" (C3 A9) is not decoded: each byte is taken as a signed char.
    BluetoothPeer peer(std::string("A\x7F\x80\xC3\xA9\xFF", 6));
    EXPECT_EQ(peer.name(), std::wstring({L'A', wchar_t(0x7F), wchar_t(0xFF80), wchar_t(0xFFC3), wchar_t(0xFFA9),
                                         wchar_t(0xFFFF)}));
}

TEST_F(BluetoothPeerTest, EqualityComparesAllButTheLastSeenTime)
{
    const BluetoothPeer base(kPhone, L"Pixel", 0x5A020C, true);
    struct Case {
        const char* what;
        CMacAddress address;
        std::wstring name;
        uint32_t deviceClass;
        bool paired;
        bool equal;
    };
    const Case cases[] = {
        {"same fields", kPhone, L"Pixel", 0x5A020C, true, true},
        {"other address", CMacAddress(uint64_t{0x0012A1B2C3D5}), L"Pixel", 0x5A020C, true, false},
        {"no address", CMacAddress(), L"Pixel", 0x5A020C, true, false},
        {"name differs in case", kPhone, L"pixel", 0x5A020C, true, false},
        {"longer name", kPhone, L"Pixel ", 0x5A020C, true, false},
        {"other class", kPhone, L"Pixel", 0x5A0204, true, false},
        {"not paired", kPhone, L"Pixel", 0x5A020C, false, false},
    };
    brackenfold::testclock::advance(1min);  // the candidates are seen later than base
    for (const Case& c : cases) {
        BluetoothPeer other(c.address, c.name, c.deviceClass, c.paired);
        EXPECT_EQ(base == other, c.equal) << c.what;
        // Both operand orders are checked, as the comparison has to be symmetric.
        EXPECT_EQ(other == base, c.equal) << c.what;
    }
    EXPECT_TRUE(base == base);

    BluetoothPeer stale(kPhone, L"Pixel", 0x5A020C, true);
    stale.markStale();
    EXPECT_TRUE(base == stale);

    // Two empty addresses are equal; the empty and the all-zero address are not.
    BluetoothPeer noAddress(CMacAddress(), L"x", 0, false);
    EXPECT_TRUE(noAddress == BluetoothPeer(std::string("x")));
    EXPECT_FALSE(noAddress == BluetoothPeer(CMacAddress(uint64_t{0}), L"x", 0, false));
}

TEST(BluetoothPeerConcurrency, HostReadsWhileTheWorkerUpdates)
{
    // Names longer than any short-string buffer, so an unguarded read would touch
    // storage that the writer frees.
    const std::wstring first(40, L'a'), second(90, L'b');
    auto peer = boost::make_shared<BluetoothPeer>(kPhone, first, 0x5A020C, false);
    std::atomic<bool> done{false};
    std::thread worker([&] {
        for (int i = 0; i < 20000; ++i) {
            const bool odd = i % 2;
            peer->update(odd ? second : first, odd ? 0x240404 : 0x5A020C, odd);
            peer->touch();
        }
        done = true;
    });
    size_t reads = 0, torn = 0;
    // The second condition forces at least one round of reads even when the worker has finished
    // before this loop starts.
    while (!done || reads == 0) {
        const std::wstring name = peer->name();
        // Each getter is judged by itself: a name from one update followed by a class from the
        // next is no tear, but a value that neither update wrote is.
        if (name != first && name != second) ++torn;
        const uint32_t cls = peer->deviceClass();
        if (cls != 0x5A020C && cls != 0x240404) ++torn;
        (void)peer->isPaired();
        (void)peer->isStale();
        ++reads;
    }
    worker.join();
    EXPECT_EQ(torn, 0u);
    EXPECT_EQ(peer->address(), kPhone);
}

}  // namespace
