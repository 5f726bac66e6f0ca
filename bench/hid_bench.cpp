// Input frames to HID report bytes, per frame. A report goes out every 1.25 ms;
// a conversion should take well under a hundredth of that.
#include <benchmark/benchmark.h>

#include <boost/make_shared.hpp>

#include "core/common/KVStore.h"
#include "core/common/Logging.h"
#include "core/hid/HIDMediaReportConverter.h"
#include "core/input/IInputMediaBufferKeyboard.h"
#include "core/input/IInputMediaBufferMouse.h"

using namespace brackenfold;

namespace {

// Every benchmark below fetches this one converter before its timed loop, so construction is never
// measured, and each brings its own HIDReportState and HIDReport.
HIDMediaReportConverter& converter()
{
    // Built once, on the first call, and never deleted, so no converter destructor runs at exit.
    // File logging is switched off first so that the constructor already runs under that setting.
    static HIDMediaReportConverter* instance = [] {
        set_disable_file_log(true);
        KVStore parameters;
        return new HIDMediaReportConverter(parameters);
    }();
    return *instance;
}

// Press and release of one key, alternating.
void convertKeys(benchmark::State& bench, uint8_t scanCode)
{
    HIDMediaReportConverter& conv = converter();
    // Both frames exist before the loop, which leaves their allocation out of the timing.
    boost::shared_ptr<IMediaBuffer> frames[] = {
        boost::make_shared<IInputMediaBufferKeyboard>(scanCode, IInputMediaBufferKeyboard::KEY_DOWN),
        boost::make_shared<IInputMediaBufferKeyboard>(scanCode, IInputMediaBufferKeyboard::KEY_UP),
    };
    // The same state goes into every call, so a release is converted against what its press left
    // there.
    HIDReportState state;
    HIDReport report;
    unsigned n = 0;
    for (auto _ : bench) {
        // The low bit of n picks the frame: 0 gives down, 1 up, 2 down again. Unsigned wrap-around
        // keeps the alternation.
        bool ok = conv.convertToReport(frames[n++ & 1], HIDMediaReportConverter::MOUSE_RELATIVE, state, report);
        benchmark::DoNotOptimize(ok);
        benchmark::DoNotOptimize(report.bytes[4]);
    }
    bench.SetItemsProcessed(bench.iterations());
}

void BM_KeyboardKey(benchmark::State& bench) { convertKeys(bench, 0x1E); }       // keyboard report
void BM_ConsumerKey(benchmark::State& bench) { convertKeys(bench, 0xC7); }       // consumer report
void BM_SystemControlKey(benchmark::State& bench) { convertKeys(bench, 0xDE); }  // system-control report

// Mouse moves by mouse type (0 absolute, 1 digitizer, 2 relative).
void BM_MouseMove(benchmark::State& bench)
{
    HIDMediaReportConverter& conv = converter();
    const auto mouseType = static_cast<uint32_t>(bench.range(0));
    // The fields are unsigned, so a move of -2 travels as 0xFFFFFFFE.
    auto frame = boost::make_shared<IInputMediaBufferMouse>(3u, static_cast<uint32_t>(-2), IInputMediaBufferMouse::MOVE,
                                                            false);
    // Converting to the base pointer once keeps that step and its reference counting out of the
    // loop.
    boost::shared_ptr<IMediaBuffer> asBuffer = frame;
    HIDReportState state;
    HIDReport report;
    for (auto _ : bench) {
        bool ok = conv.convertToReport(asBuffer, mouseType, state, report);
        benchmark::DoNotOptimize(ok);
        benchmark::DoNotOptimize(report.bytes[3]);
    }
    bench.SetItemsProcessed(bench.iterations());
}

// The producer's share too: a new frame per move, as the mouse sources make them.
void BM_NewRelativeMoveFrameAndConvert(benchmark::State& bench)
{
    HIDMediaReportConverter& conv = converter();
    HIDReportState state;
    HIDReport report;
    uint32_t x = 0;
    for (auto _ : bench) {
        // Allocating and freeing the frame is timed here on purpose. The first argument runs 1 to
        // 7, then 0, while the second stays 1, so no move is empty.
        boost::shared_ptr<IMediaBuffer> frame =
            boost::make_shared<IInputMediaBufferMouse>(++x & 7, 1u, IInputMediaBufferMouse::MOVE, false);
        bool ok = conv.convertToReport(frame, HIDMediaReportConverter::MOUSE_RELATIVE, state, report);
        benchmark::DoNotOptimize(ok);
        benchmark::DoNotOptimize(report.bytes[3]);
    }
    bench.SetItemsProcessed(bench.iterations());
}

}  // namespace

BENCHMARK(BM_KeyboardKey);
BENCHMARK(BM_ConsumerKey);
BENCHMARK(BM_SystemControlKey);
// Each Arg becomes a separate run, read back through range(0), and ArgName labels it in the
// output.
BENCHMARK(BM_MouseMove)->ArgName("mouseType")->Arg(HIDMediaReportConverter::MOUSE_RELATIVE)
    ->Arg(HIDMediaReportConverter::MOUSE_ABSOLUTE)->Arg(HIDMediaReportConverter::MOUSE_DIGITIZER);
BENCHMARK(BM_NewRelativeMoveFrameAndConvert);
