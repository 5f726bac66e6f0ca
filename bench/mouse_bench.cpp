// One drag step of the relative mouse: a touchMove with the button held, timed
// from the call to the move frame at the downstream element (the hop through
// the source's machine thread, the reverser and the frame), against the 1.25 ms
// Bluetooth HID report interval. Our goal for this hop is under 1/200 of the
// interval, so that the whole road from window message to report bytes stays
// under 1/50.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <vector>

#include <boost/make_shared.hpp>

#include "bench/RatioReporter.h"
#include "core/common/KVStore.h"
#include "core/input/IInputContext.h"
#include "core/input/IInputMediaBufferMouse.h"
#include "core/input/RelativeMouseSource.h"

using namespace brackenfold;

namespace {

using RealClock = std::chrono::steady_clock;
constexpr double kReportIntervalNanos = 1250000.0;
constexpr double kGoal = 1.0 / 200.0;

// A 1000 × 1000 input surface at the screen's origin.
class SurfaceContext : public IInputContext {
public:
    char16_t convertVKCodeToUnicode(uint32_t) override { return 0; }
    uint32_t mapVK(uint32_t key) override { return key; }
    uint32_t mapScan(uint32_t key) override { return key; }
    void lockSystemMouse() override {}
    void unlockSystemMouse(int32_t, int32_t) override {}
    int32_t getSystemMouseSpeed() override { return DEFAULT_MOUSE_SPEED; }
    bool screenToInputSurface(Point&) override { return true; }
    bool inputSurfaceToScreen(Point&) override { return true; }
    bool getInputSurfaceRectWithinScreen(Rect& r) override
    {
        r = Rect{0, 0, 1000, 1000};
        return true;
    }
    void setCaptureMouseExclusively() override {}
    void releaseCaptureMouseExclusively() override {}
};

// Notes when each move frame arrives.
class ArrivalTarget : public IMediaElement {
public:
    void onFrame(const boost::shared_ptr<IMediaBuffer>& frame) override
    {
        const auto at = RealClock::now();
        const auto* data = reinterpret_cast<const IInputMediaBufferMouse::EventData*>(frame->getRawBuffer());
        std::lock_guard<std::mutex> guard(lock);
        ++frames;
        if (data->type == IInputMediaBufferMouse::MOVE) {
            ++moves;
            lastMove = at;
        }
        arrived.notify_all();
    }
    // The arrival of move number `count`, or false after a second.
    bool waitForMove(long count, RealClock::time_point& at)
    {
        std::unique_lock<std::mutex> guard(lock);
        if (!arrived.wait_for(guard, std::chrono::seconds(1), [&] { return moves >= count; })) return false;
        at = lastMove;
        return true;
    }
    void waitForFrames(long count)
    {
        std::unique_lock<std::mutex> guard(lock);
        arrived.wait_for(guard, std::chrono::seconds(5), [&] { return frames >= count; });
    }
    long moveCount()
    {
        std::lock_guard<std::mutex> guard(lock);
        return moves;
    }

private:
    std::mutex lock;
    std::condition_variable arrived;
    long frames = 0;
    long moves = 0;
    RealClock::time_point lastMove;
};

std::vector<double> g_samples;

void DragStep(benchmark::State& state)
{
    KVStore config;
    config.setStringAt("hint", "android");  // the phone's acceleration model is reversed on the way
    auto context = boost::make_shared<SurfaceContext>();
    auto target = boost::make_shared<ArrivalTarget>();
    RelativeMouseSource source(config);
    source.registerTarget(target);
    source.start(context);
    source.rmiLogicalDimensions(1000, 1000, 1.0, 0);
    target->waitForFrames(2);                     // parked on the way into Ready
    source.mouseLButton(true, 500, 500, 0, false);
    target->waitForFrames(4);                     // moved there and pressed
    source.postAndWait([](const RelativeMouseSource::StatePtr&) {});

    g_samples.clear();
    g_samples.reserve(1 << 16);
    long expected = target->moveCount();
    int step = 0;
    for (auto _ : state) {
        // Far apart, so every step has a delta to send whatever the tracked position.
        const int32_t x = (++step & 1) ? 300 : 700;
        const auto begin = RealClock::now();
        source.touchMove(x, 500, 1);
        RealClock::time_point at;
        if (!target->waitForMove(++expected, at)) {
            state.SkipWithError("a drag step sent no move frame");
            break;
        }
        const double nanos = std::chrono::duration<double, std::nano>(at - begin).count();
        state.SetIterationTime(nanos * 1e-9);
        g_samples.push_back(nanos);
    }
    source.stop();
    if (g_samples.empty()) return;
    std::vector<double> sorted = g_samples;
    std::sort(sorted.begin(), sorted.end());
    const auto at = [&](double q) { return sorted[static_cast<size_t>(q * static_cast<double>(sorted.size() - 1))]; };
    state.counters["p50_ns"] = at(0.50);
    state.counters["p99_ns"] = at(0.99);
    state.counters["p50_share_of_report"] = at(0.50) / kReportIntervalNanos;
    state.counters["p99_share_of_report"] = at(0.99) / kReportIntervalNanos;
}
BENCHMARK(DragStep)->UseManualTime()->Iterations(20000);

// A benchmark whose time per iteration is the HID report interval, for the ratio.
void HidReportInterval(benchmark::State& state)
{
    for (auto _ : state) state.SetIterationTime(kReportIntervalNanos * 1e-9);
}
BENCHMARK(HidReportInterval)->UseManualTime()->Iterations(1);

void printShare(const char* what, double nanos)
{
    const double share = nanos / kReportIntervalNanos;
    std::printf("%-44s %8.5f (goal <= %.5f) %s\n", what, share, kGoal, share <= kGoal ? "met" : "NOT MET");
}

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printRatio("drag step (mean) / HID report interval", "DragStep/iterations:20000/manual_time",
                        "HidReportInterval/iterations:1/manual_time", kGoal);
    if (!g_samples.empty()) {
        std::sort(g_samples.begin(), g_samples.end());
        const auto at = [](double q) {
            return g_samples[static_cast<size_t>(q * static_cast<double>(g_samples.size() - 1))];
        };
        printShare("drag step p50 / HID report interval", at(0.50));
        printShare("drag step p99 / HID report interval", at(0.99));
    }
    benchmark::Shutdown();
    return 0;
}
