#include "core/input/AndroidMouseReverser.h"

#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <cmath>
#include <string>
#include <utility>

#include "core/common/KVStore.h"
#include "core/common/Logging.h"
#include "platform/control.h"

using namespace brackenfold;
using android::nsecs_t;
using android::VelocityControl;
using android::VelocityControlParams;

namespace {

constexpr std::chrono::milliseconds kReportStep{8};

class MouseReverserTest : public ::testing::Test {
protected:
    void SetUp() override { testclock::setManual(true); }
    void TearDown() override { testclock::setManual(false); }
};

// A reverser and, beside it, a velocity control configured like the phone's and
// fed the same deltas at the same times: the test's own copy of the model.
struct Phone {
    SteadyClock::time_point start = SteadyClock::now();
    AndroidMouseReverser reverser;
    VelocityControl model;

    Phone() { model.configure(VelocityControlParams(1.0f, 500.0f, 3000.0f, 3.0f)); }

    nsecs_t now() const
    {
        return std::chrono::duration_cast<std::chrono::nanoseconds>(SteadyClock::now() - start).count();
    }

    // Sends (dx, dy) now; returns what the reverser made of it.
    std::pair<int, int> send(int dx, int dy)
    {
        float fx = static_cast<float>(dx);
        float fy = static_cast<float>(dy);
        model.scaleDelta(now(), fx, fy);
        reverser.accelerate(dx, dy, SteadyClock::now());
        return {dx, dy};
    }

    // Sends (dx, dy) once per report period.
    void history(int dx, int dy, int count = 5)
    {
        for (int i = 0; i < count; ++i) {
            testclock::advance(kReportStep);
            send(dx, dy);
        }
    }

    // What the model makes of (dx, dy) now, without changing it.
    std::pair<float, float> trial(int dx, int dy) const
    {
        VelocityControl copy(model);
        float fx = static_cast<float>(dx);
        float fy = static_cast<float>(dy);
        copy.scaleDelta(now(), fx, fy);
        return {fx, fy};
    }
};

TEST_F(MouseReverserTest, ReversedMoveLandsOnTheWantedOneInEveryDirection)
{
    struct Case {
        const char* name;
        int historyX, historyY;  // the movement so far, per 8 ms
        int wantX, wantY;
    };
    const Case cases[] = {
        {"right", 12, 0, 30, 7},     {"left", -12, 0, -30, 7},     {"down", 0, 12, -7, 30},
        {"up", 0, -12, 7, -30},      {"up-left fast", -30, -20, -60, -45},
        {"down-right slow", 2, 1, 9, 4}, {"up, saturated", 0, -40, 3, -90},
    };
    for (const Case& c : cases) {
        Phone phone;
        phone.history(c.historyX, c.historyY);
        testclock::advance(kReportStep);

        int dx = c.wantX;
        int dy = c.wantY;
        phone.reverser.reverse(dx, dy);
        const auto result = phone.trial(dx, dy);
        const bool onX = std::abs(c.wantX) >= std::abs(c.wantY);
        const float landed = onX ? result.first : result.second;
        const int wanted = onX ? c.wantX : c.wantY;
        EXPECT_LT(std::fabs(landed - static_cast<float>(wanted)), AndroidMouseReverser::kTolerance)
            << c.name << ": sent (" << dx << ", " << dy << ") landed (" << result.first << ", " << result.second << ")";
        // A phone that accelerates needs less than the wanted move, same direction.
        const int sent = onX ? dx : dy;
        EXPECT_LE(std::abs(sent), std::abs(wanted)) << c.name;
        EXPECT_GE(sent * wanted, 0) << c.name;

        // The search left the model alone: sending now gives what the trial gave.
        const auto accelerated = phone.send(dx, dy);
        EXPECT_EQ(static_cast<int>(result.first), accelerated.first) << c.name;
        EXPECT_EQ(static_cast<int>(result.second), accelerated.second) << c.name;
    }
}

TEST_F(MouseReverserTest, ReversingTheOppositeMoveGivesTheOppositeResult)
{
    const std::pair<int, int> moves[] = {{25, 4},  {-25, 4}, {3, -40}, {0, 17}, {9, 9},   {-9, 9},
                                         {1, 0},   {-1, -1}, {60, -59}, {2, 300}, {-17, 0}, {5, -100}};
    const std::pair<int, int> histories[] = {{0, 0}, {12, 3}, {-30, 22}, {1, -1}};
    for (const auto& h : histories) {
        for (const auto& m : moves) {
            Phone forward;
            Phone mirrored;
            for (int i = 0; i < 5 && (h.first || h.second); ++i) {
                testclock::advance(kReportStep);
                forward.send(h.first, h.second);
                mirrored.send(-h.first, -h.second);
            }
            testclock::advance(kReportStep);
            int ax = m.first, ay = m.second;
            int bx = -m.first, by = -m.second;
            forward.reverser.reverse(ax, ay);
            mirrored.reverser.reverse(bx, by);
            EXPECT_EQ(-ax, bx) << h.first << "," << h.second << " move " << m.first << "," << m.second;
            EXPECT_EQ(-ay, by) << h.first << "," << h.second << " move " << m.first << "," << m.second;
        }
    }
}

TEST_F(MouseReverserTest, SearchesTheComponentOfTheLargerMagnitude)
{
    // (5, -100): the search is on -100, and x follows in proportion.
    Phone phone;
    phone.history(0, -30);
    testclock::advance(kReportStep);
    int dx = 5;
    int dy = -100;
    phone.reverser.reverse(dx, dy);
    const auto landed = phone.trial(dx, dy);
    EXPECT_LT(std::fabs(landed.second + 100.0f), AndroidMouseReverser::kTolerance) << dy;
    EXPECT_LE(dy, -33);  // at most three times faster, so a third of it at least is sent
    EXPECT_GT(dy, -100);
    EXPECT_GE(dx, 0);
    EXPECT_LE(dx, 5 * dy / -100 + 1);
}

TEST_F(MouseReverserTest, ZeroAndMovesFromRestPassUnchanged)
{
    Phone phone;
    phone.history(40, 0);
    int dx = 0;
    int dy = 0;
    phone.reverser.reverse(dx, dy);
    EXPECT_EQ(0, dx);
    EXPECT_EQ(0, dy);

    // After a pause of 500 ms both operations pass (12, 5) through.
    testclock::advance(std::chrono::milliseconds(500));
    dx = 12;
    dy = 5;
    phone.reverser.reverse(dx, dy);
    EXPECT_EQ(12, dx);
    EXPECT_EQ(5, dy);
    phone.reverser.accelerate(dx, dy, SteadyClock::now());
    EXPECT_EQ(12, dx);
    EXPECT_EQ(5, dy);

    // And so does a move to a reverser that never moved.
    AndroidMouseReverser fresh{KVStore()};
    dx = -12;
    dy = 5;
    fresh.reverse(dx, dy);
    EXPECT_EQ(-12, dx);
    EXPECT_EQ(5, dy);
}

TEST_F(MouseReverserTest, AccelerateTruncatesTowardZero)
{
    Phone phone;
    phone.history(-7, 5);
    int fractional = 0;
    for (const auto& d : {std::pair<int, int>{-1, 1}, {-7, 5}, {-3, -2}, {8, 0}, {-11, 13}}) {
        testclock::advance(kReportStep);
        const auto scaled = phone.trial(d.first, d.second);
        const auto got = phone.send(d.first, d.second);
        EXPECT_EQ(static_cast<int>(std::trunc(scaled.first)), got.first) << d.first;
        EXPECT_EQ(static_cast<int>(std::trunc(scaled.second)), got.second) << d.second;
        if (scaled.first != std::trunc(scaled.first) || scaled.second != std::trunc(scaled.second)) ++fractional;
    }
    EXPECT_GT(fractional, 0) << "the cases should scale to fractions";
}

TEST_F(MouseReverserTest, SearchGivesUpAfterFiftyHalvings)
{
    // A steep model: the speed, and with it the factor, rises so fast with the
    // delta that no whole delta lands within the tolerance.
    set_log_level(0);
    Phone phone;
    phone.history(2, 0, 3);
    testclock::advance(std::chrono::milliseconds(2));
    bfsim_debug_clear();
    int dx = 50;
    int dy = 0;
    phone.reverser.reverse(dx, dy);
    const std::string log = bfsim::debugOutput();
    EXPECT_NE(std::string::npos,
              log.find("brackenfold::AndroidMouseReverser::reverse: maximum number of iteratiuon reached (50)"))
        << log;
    // The last pair computed is still a usable move the right way.
    EXPECT_GT(dx, 0);
    EXPECT_LT(dx, 50);
}

TEST_F(MouseReverserTest, ExtremeDeltasNeitherOverflowNorWrap)
{
    Phone phone;
    phone.history(40, -40);
    testclock::advance(kReportStep);
    for (const auto& d : {std::pair<int, int>{INT_MAX, INT_MIN}, {INT_MIN, INT_MIN}, {INT_MAX, 1}, {-5, INT_MIN}}) {
        int dx = d.first;
        int dy = d.second;
        phone.reverser.reverse(dx, dy);
        EXPECT_GE(static_cast<long long>(dx) * d.first, 0LL);
        EXPECT_GE(static_cast<long long>(dy) * d.second, 0LL);
    }
    int dx = INT_MAX;
    int dy = INT_MIN;
    phone.reverser.accelerate(dx, dy, SteadyClock::now());
    EXPECT_EQ(INT_MAX, dx);
    EXPECT_EQ(INT_MIN, dy);
}

}  // namespace
