// Costs on the relative-mouse path: adding a sample to the velocity tracker and
// reading the velocity back, per strategy; and reversing one move through the
// phone's acceleration model (with its median, 99th percentile and worst case,
// against the 1.25 ms Bluetooth HID report interval).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <vector>

#include "core/common/Clock.h"
#include "core/input/AndroidMouseReverser.h"
#include "core/input/VelocityTracker.h"

using namespace brackenfold;

namespace {

constexpr std::chrono::microseconds kReportInterval{1250};

void trackerAddAndEstimate(benchmark::State& state, const char* strategy)
{
    android::VelocityTracker tracker(strategy);
    const android::BitSet32 ids(android::BitSet32::valueForBit(0));
    android::nsecs_t t = 0;
    float x = 0;
    for (auto _ : state) {
        // One sample per report interval, so the full history is in the window.
        t += 1250000;
        x += 3.0f + 0.5f * std::sin(static_cast<float>(t) * 1e-8f);
        const android::Position p{x, -0.5f * x};
        tracker.addSample(t, ids, &p);
        float vx = 0;
        float vy = 0;
        benchmark::DoNotOptimize(tracker.velocity(0, vx, vy));
        benchmark::DoNotOptimize(vx);
        benchmark::DoNotOptimize(vy);
    }
}
BENCHMARK_CAPTURE(trackerAddAndEstimate, lsq1, "lsq1");
BENCHMARK_CAPTURE(trackerAddAndEstimate, lsq2, "lsq2");
BENCHMARK_CAPTURE(trackerAddAndEstimate, lsq3, "lsq3");
BENCHMARK_CAPTURE(trackerAddAndEstimate, wlsq2_delta, "wlsq2-delta");
BENCHMARK_CAPTURE(trackerAddAndEstimate, wlsq2_central, "wlsq2-central");
BENCHMARK_CAPTURE(trackerAddAndEstimate, wlsq2_recent, "wlsq2-recent");
BENCHMARK_CAPTURE(trackerAddAndEstimate, int1, "int1");
BENCHMARK_CAPTURE(trackerAddAndEstimate, int2, "int2");
BENCHMARK_CAPTURE(trackerAddAndEstimate, legacy, "legacy");

void reportPercentiles(benchmark::State& state, std::vector<double>& samples)
{
    if (samples.empty()) return;
    std::sort(samples.begin(), samples.end());
    const auto at = [&](double q) { return samples[static_cast<size_t>(q * static_cast<double>(samples.size() - 1))]; };
    state.counters["p50_ns"] = at(0.50);
    state.counters["p99_ns"] = at(0.99);
    state.counters["max_ns"] = samples.back();
    state.counters["p99_share_of_report"] = at(0.99) / std::chrono::nanoseconds(kReportInterval).count();
}

// A pointer that speeds up and slows down through the whole acceleration curve,
// one report per interval: reverse the wanted move (timed), then send it.
void reverseMove(benchmark::State& state)
{
    testclock::setManual(true);
    AndroidMouseReverser reverser;
    std::vector<double> samples;
    samples.reserve(1 << 20);
    int step = 0;
    for (auto _ : state) {
        testclock::advance(kReportInterval);
        ++step;
        const float phase = static_cast<float>(step % 400) / 400.0f * 6.2831853f;
        int dx = static_cast<int>(std::lround(6.0f + 5.5f * std::sin(phase)));
        int dy = static_cast<int>(std::lround(-3.0f * std::cos(phase)));

        const auto begin = std::chrono::steady_clock::now();
        reverser.reverse(dx, dy);
        const auto end = std::chrono::steady_clock::now();
        const double ns = std::chrono::duration<double, std::nano>(end - begin).count();
        state.SetIterationTime(ns * 1e-9);
        if (samples.size() < samples.capacity()) samples.push_back(ns);

        reverser.accelerate(dx, dy, SteadyClock::now());
    }
    reportPercentiles(state, samples);
    testclock::setManual(false);
}
BENCHMARK(reverseMove)->UseManualTime();

// The slowest search: a model so steep that no whole delta meets the tolerance,
// so all fifty halvings run.
void reverseMoveFiftyHalvings(benchmark::State& state)
{
    testclock::setManual(true);
    AndroidMouseReverser reverser;
    for (int i = 0; i < 3; ++i) {
        testclock::advance(std::chrono::milliseconds(8));
        int dx = 2;
        int dy = 0;
        reverser.accelerate(dx, dy, SteadyClock::now());
    }
    testclock::advance(std::chrono::milliseconds(2));
    std::vector<double> samples;
    samples.reserve(1 << 20);
    for (auto _ : state) {
        int dx = 50;
        int dy = 0;
        const auto begin = std::chrono::steady_clock::now();
        reverser.reverse(dx, dy);
        const auto end = std::chrono::steady_clock::now();
        const double ns = std::chrono::duration<double, std::nano>(end - begin).count();
        state.SetIterationTime(ns * 1e-9);
        if (samples.size() < samples.capacity()) samples.push_back(ns);
        benchmark::DoNotOptimize(dx);
    }
    reportPercentiles(state, samples);
    testclock::setManual(false);
}
BENCHMARK(reverseMoveFiftyHalvings)->UseManualTime();

}  // namespace
