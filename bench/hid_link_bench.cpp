// The HID link, from the frame handed to the client manager's proxy to the
// report bytes at the (simulated) virtual HID driver: a key press and a mouse
// move in absolute mode, alone and with eight threads of other load. Each hop
// on its own (the hand-over to the manager's thread and back, the conversion,
// the write on the interrupt channel) and end to end, p50 and p99. A report
// goes out every 1.25 ms; the link should take at most a fiftieth of that.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <boost/make_shared.hpp>

#include "bench/RatioReporter.h"
#include "core/common/KVStore.h"
#include "core/common/Logging.h"
#include "core/common/OSALTesting.h"
#include "core/hid/BluetoothHIDClientManager.h"
#include "core/hid/HIDDeviceClient.h"
#include "core/hid/HIDMediaReportConverter.h"
#include "core/hid/IBluetoothHIDClient.h"
#include "core/input/IInputMediaBufferKeyboard.h"
#include "core/input/IInputMediaBufferMouse.h"
#include "core/input/IInputSource.h"
#include "core/input/InputFormat.h"
#include "platform/control.h"

using namespace brackenfold;

namespace {

constexpr double kReportIntervalNanos = 1250000.0;
constexpr int kSamples = 20000;
const char* const kPhone = "12:34:56:78:9A:BC";

// The source the manager makes; the bench hands frames to its target.
class BenchSource : public IInputSource {
public:
    using IMediaElement::start;
    void start() override {}
    void stop() override {}
    void registerTarget(const boost::shared_ptr<IMediaElement>& target) override { m_target = target; }
    void emit(const boost::shared_ptr<IMediaBuffer>& frame) { m_target->onFrame(frame); }

    static boost::shared_ptr<IInputSource> create(const std::string&, const std::string&, const std::string&,
                                                  const KVStore&, const InputFormat&)
    {
        last = boost::make_shared<BenchSource>();
        return last;
    }
    static boost::shared_ptr<BenchSource> last;

private:
    boost::shared_ptr<IMediaElement> m_target;
};
boost::shared_ptr<BenchSource> BenchSource::last;

// A client that is always connected and drops every frame: the hand-over alone.
class NullClient : public IBluetoothHIDClient::Dummy {
public:
    bool isConnected() override { return true; }
    static boost::shared_ptr<IBluetoothHIDClient> create(const std::string&, const std::string&, const std::string&,
                                                         const KVStore&)
    {
        return boost::make_shared<NullClient>();
    }
};

struct Frames {
    boost::shared_ptr<IMediaBuffer> keyDown = boost::make_shared<IInputMediaBufferKeyboard>(
        0x1E, IInputMediaBufferKeyboard::KEY_DOWN, 0xFFFFFFFFu, false);
    boost::shared_ptr<IMediaBuffer> keyUp = boost::make_shared<IInputMediaBufferKeyboard>(
        0x1E, IInputMediaBufferKeyboard::KEY_UP, 0xFFFFFFFFu, false);
    boost::shared_ptr<IMediaBuffer> moveA =
        boost::make_shared<IInputMediaBufferMouse>(1200u, 800u, IInputMediaBufferMouse::MOVE, false);
    boost::shared_ptr<IMediaBuffer> moveB =
        boost::make_shared<IInputMediaBufferMouse>(1210u, 790u, IInputMediaBufferMouse::MOVE, false);
    const boost::shared_ptr<IMediaBuffer>& pick(bool key, int n) const
    {
        return key ? (n & 1 ? keyUp : keyDown) : (n & 1 ? moveB : moveA);
    }
};

struct Percentiles {
    double p50;
    double p99;
};

Percentiles measure(const std::function<void(int)>& step)
{
    std::vector<double> nanos;
    nanos.reserve(kSamples);
    for (int n = 0; n < 200; ++n) step(n);  // warm up
    for (int n = 0; n < kSamples; ++n) {
        const auto from = std::chrono::steady_clock::now();
        step(n);
        nanos.push_back(std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - from).count());
    }
    std::sort(nanos.begin(), nanos.end());
    return {nanos[nanos.size() / 2], nanos[nanos.size() * 99 / 100]};
}

boost::system::error_code startAndWait(BluetoothHIDClientManager& manager)
{
    std::promise<boost::system::error_code> result;
    manager.start(kPhone, [&](boost::system::error_code ec) { result.set_value(ec); });
    return result.get_future().get();
}

// Eight threads of arithmetic, for as long as the object lives.
class Load {
public:
    explicit Load(int threads)
    {
        for (int k = 0; k < threads; ++k)
            m_threads.emplace_back([this] {
                volatile uint64_t x = 1;
                while (!m_stop.load(std::memory_order_relaxed)) x = x * 6364136223846793005ull + 1;
            });
    }
    ~Load()
    {
        m_stop = true;
        for (auto& t : m_threads) t.join();
    }

private:
    std::atomic<bool> m_stop{false};
    std::vector<std::thread> m_threads;
};

void runScenario(bench::RatioReporter& reporter, const char* kind, bool key, int loadThreads)
{
    const Frames frames;
    const std::string tag = std::string(kind) + (loadThreads ? "/loaded" : "/alone");
    Load load(loadThreads);

    Percentiles handoff{}, convert{}, write{}, endToEnd{};
    {
        ScopedOSALRegistration client("BluetoothHIDClient",
                                      OSALFactory::Creator<IBluetoothHIDClient, KVStore>(&NullClient::create));
        auto manager = boost::make_shared<BluetoothHIDClientManager>(KVStore());
        startAndWait(*manager);
        auto source = BenchSource::last;
        handoff = measure([&](int n) { source->emit(frames.pick(key, n)); });
        manager.reset();
    }
    {
        HIDMediaReportConverter converter{KVStore()};
        HIDReportState state;
        HIDReport report;
        convert = measure([&](int n) {
            converter.convertToReport(frames.pick(key, n), HIDMediaReportConverter::MOUSE_ABSOLUTE, state, report);
            benchmark::DoNotOptimize(report.bytes[2]);
        });
        HIDDeviceClient device;
        device.connect(kPhone);
        write = measure([&](int n) {
            device.sendReport(report.data, report.size);
            if ((n & 1023) == 0) bfsim_hiddriver_clear_reports();
        });
        device.disconnect();
    }
    {
        auto manager = boost::make_shared<BluetoothHIDClientManager>(KVStore());
        startAndWait(*manager);
        auto source = BenchSource::last;
        endToEnd = measure([&](int n) {
            source->emit(frames.pick(key, n));
            if ((n & 1023) == 0) bfsim_hiddriver_clear_reports();
        });
        manager.reset();
    }
    std::printf("-- %s: p50 / p99 in microseconds\n", tag.c_str());
    std::printf("   hand-over %8.2f %8.2f   conversion %8.3f %8.3f   write %8.2f %8.2f   end to end %8.2f %8.2f\n",
                handoff.p50 / 1e3, handoff.p99 / 1e3, convert.p50 / 1e3, convert.p99 / 1e3, write.p50 / 1e3,
                write.p99 / 1e3, endToEnd.p50 / 1e3, endToEnd.p99 / 1e3);
    reporter.nanos["interval"] = kReportIntervalNanos;
    reporter.nanos[tag + "/e2e/p99"] = endToEnd.p99;
    reporter.nanos[tag + "/e2e/p50"] = endToEnd.p50;
    reporter.nanos[tag + "/handoff/p50"] = handoff.p50;
    reporter.nanos[tag + "/convert/p50"] = convert.p50;
    reporter.nanos[tag + "/write/p50"] = write.p50;
    reporter.printRatio("end-to-end p99 / 1,250 us report interval", tag + "/e2e/p99", "interval", 0.02);
    // Shares of the median end to end. Goals from the first measured baseline
    // (Release, shared 15-core host): the hand-over (two thread wake-ups) is
    // nearly all of it, 1.07 to 1.26 as measured on a manager of its own;
    // conversion 0.001 to 0.024; the write 0.004 to 0.038.
    reporter.printRatio("hand-over share (p50)", tag + "/handoff/p50", tag + "/e2e/p50", 1.30);
    reporter.printRatio("conversion share (p50)", tag + "/convert/p50", tag + "/e2e/p50", 0.05);
    reporter.printRatio("write share (p50)", tag + "/write/p50", tag + "/e2e/p50", 0.05);
}

// The mean of the whole path per frame, for the record.
void BM_EndToEndKeyPress(benchmark::State& bench)
{
    auto manager = boost::make_shared<BluetoothHIDClientManager>(KVStore());
    startAndWait(*manager);
    auto source = BenchSource::last;
    const Frames frames;
    int n = 0;
    for (auto _ : bench) {
        source->emit(frames.pick(true, n++));
        if ((n & 1023) == 0) bfsim_hiddriver_clear_reports();
    }
    manager.reset();
}
BENCHMARK(BM_EndToEndKeyPress)->UseRealTime();

void BM_EndToEndAbsoluteMove(benchmark::State& bench)
{
    auto manager = boost::make_shared<BluetoothHIDClientManager>(KVStore());
    startAndWait(*manager);
    auto source = BenchSource::last;
    const Frames frames;
    int n = 0;
    for (auto _ : bench) {
        source->emit(frames.pick(false, n++));
        if ((n & 1023) == 0) bfsim_hiddriver_clear_reports();
    }
    manager.reset();
}
BENCHMARK(BM_EndToEndAbsoluteMove)->UseRealTime();

}  // namespace

int main(int argc, char** argv)
{
    set_disable_file_log(true);
    set_log_level(LOG_LEVEL_OFF);
    bfsim_hiddriver_install_interface(nullptr, 1);
    bfsim_hiddriver_set_device_type(0);  // absolute pointer
    ScopedOSALRegistration source("GenericInputSource",
                                  OSALFactory::Creator<IInputSource, KVStore, InputFormat>(&BenchSource::create));

    benchmark::Initialize(&argc, argv);
    bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    for (int load : {0, 8}) {
        runScenario(reporter, "key press", true, load);
        runScenario(reporter, "absolute move", false, load);
    }
    benchmark::Shutdown();
    return 0;
}
