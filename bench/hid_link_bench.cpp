// The HID link, from the frame handed to the client manager's proxy to the
// report bytes at the (simulated) virtual HID driver: a key press and a mouse
// move in absolute mode, alone and with eight threads of other load. Each hop
// on its own (the hand-over to the manager's thread and back, the conversion,
// the write on the interrupt channel) and end to end, p50 and p99. A report
// goes out every 1.25 ms; the link should take at most a fiftieth of that.
//
// The window road in front of it: a key typed into a host window and a mouse
// move over it, from the posted window message (the host's message loop pumps on
// this thread) through the window's input context, the module's input source
// and HidInputClient to the report bytes at the driver. The window-message hop
// ends where the frame reaches the manager's proxy.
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
#include "core/bluetooth/BluetoothPeer.h"
#include "core/common/CMacAddress.h"
#include "core/common/KVStore.h"
#include "core/common/Logging.h"
#include "core/common/OSALTesting.h"
#include "core/hid/BluetoothHIDClientManager.h"
#include "core/hid/HIDDeviceClient.h"
#include "core/hid/HIDMediaReportConverter.h"
#include "core/hid/HidInputClient.h"
#include "core/hid/IBluetoothHIDClient.h"
#include "core/input/GenericInputSource.h"
#include "core/input/InputContextComposite.h"
#include "core/input/IInputMediaBufferKeyboard.h"
#include "core/input/IInputMediaBufferMouse.h"
#include "core/input/IInputSource.h"
#include "core/input/InputFormat.h"
#include "core/input/WindowsHwndInputContext.h"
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

// --- The window road -------------------------------------------------------

int64_t steadyNanos()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Stamps the time each frame reaches the element behind it (the manager's proxy).
class StampingElement : public IMediaElement {
public:
    explicit StampingElement(boost::shared_ptr<IMediaElement> next) : m_next(std::move(next)) {}
    void onFrame(const boost::shared_ptr<IMediaBuffer>& frame) override
    {
        stamp.store(steadyNanos(), std::memory_order_release);
        m_next->onFrame(frame);
    }
    static std::atomic<int64_t> stamp;

private:
    const boost::shared_ptr<IMediaElement> m_next;
};
std::atomic<int64_t> StampingElement::stamp{0};

// The module's input source, its target behind a stamp.
class StampedInputSource : public IInputSource {
public:
    StampedInputSource(KVStore config, const InputFormat& format)
        : m_config(std::move(config)), m_inner(boost::make_shared<GenericInputSource>(m_config, format))
    {
    }
    using IMediaElement::start;
    void start() override { m_inner->start(); }
    void stop() override { m_inner->stop(); }
    void refresh() override { m_inner->refresh(); }
    void onFrame(const boost::shared_ptr<IMediaBuffer>& frame) override { m_inner->onFrame(frame); }
    void registerTarget(const boost::shared_ptr<IMediaElement>& target) override
    {
        m_inner->registerTarget(target ? boost::make_shared<StampingElement>(target) : target);
    }
    static boost::shared_ptr<IInputSource> create(const std::string&, const std::string&, const std::string&,
                                                  const KVStore& config, const InputFormat& format)
    {
        return boost::make_shared<StampedInputSource>(config, format);
    }

private:
    KVStore m_config;
    const boost::shared_ptr<GenericInputSource> m_inner;
};

// Runs while the road is measured: a window owned by this thread, its context in
// a composite, given to HidInputClient connected to the paired phone.
class WindowRoad {
public:
    WindowRoad()
        : m_source("GenericInputSource",
                   OSALFactory::Creator<IInputSource, KVStore, InputFormat>(&StampedInputSource::create)),
          m_window(bfsim_window_create("Host", "host", 500, 300, 200, 100))
    {
        m_context = boost::make_shared<WindowsHwndInputContext>(
            false, boost::shared_ptr<void>(reinterpret_cast<void*>(m_window), [](void*) {}));
        m_composite = boost::make_shared<InputContextComposite>();
        m_composite->setMainInputContext(m_context);
        m_client = boost::make_shared<HidInputClient>(KVStore());
        m_client->setIdleTimeout(0);
        m_client->setInputContext(m_composite);
        std::promise<boost::system::error_code> connected;
        const BluetoothPeer phone(CMacAddress(std::string(kPhone)), L"Phone", 0x5A020C, true);
        m_client->connect(phone, [&](boost::system::error_code ec) { connected.set_value(ec); });
        m_connected = !connected.get_future().get() && waitForReport(0, std::chrono::seconds(5), false);
        bfsim_window_pump();
    }
    ~WindowRoad()
    {
        if (m_client) {
            std::promise<void> stopped;
            m_client->disconnect([&](boost::system::error_code) { stopped.set_value(); });
            stopped.get_future().wait();
        }
        m_client.reset();
        m_composite.reset();
        m_context.reset();  // on the window's own thread: its tear-down runs here
        bfsim_window_destroy(m_window);
    }
    bool connected() const { return m_connected; }

    // One key press or release (alternating), or one move between two points,
    // posted to the window and pumped here. The time from the post to the frame
    // at the proxy and to the report at the driver; false when none came.
    bool step(bool key, int n, double& hopNanos, double& endToEndNanos)
    {
        if (bfsim_hiddriver_report_count(0x13) > 1024) bfsim_hiddriver_clear_reports();
        const size_t before = bfsim_hiddriver_report_count(0x13);
        StampingElement::stamp.store(0, std::memory_order_relaxed);
        const int64_t from = steadyNanos();
        if (key)
            bfsim_window_key(m_window, 'A', 0x1E, (n & 1) ? BFSIM_KEY_UP : 0, 1);
        else
            bfsim_window_mouse_move(m_window, (n & 1) ? 120 : 80, (n & 1) ? 40 : 60);
        bfsim_window_pump();
        if (!waitForReport(before, std::chrono::seconds(1), true)) return false;
        const int64_t to = steadyNanos();
        const int64_t stamped = StampingElement::stamp.load(std::memory_order_acquire);
        hopNanos = static_cast<double>(stamped - from);
        endToEndNanos = static_cast<double>(to - from);
        return stamped != 0;
    }

private:
    // Spins until a report after the first `before` reached the interrupt channel.
    static bool waitForReport(size_t before, std::chrono::nanoseconds limit, bool spin)
    {
        const auto until = std::chrono::steady_clock::now() + limit;
        while (bfsim_hiddriver_report_count(0x13) <= before) {
            if (std::chrono::steady_clock::now() > until) return false;
            if (!spin) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }

    ScopedOSALRegistration m_source;
    const uintptr_t m_window;
    boost::shared_ptr<WindowsHwndInputContext> m_context;
    boost::shared_ptr<InputContextComposite> m_composite;
    boost::shared_ptr<HidInputClient> m_client;
    bool m_connected = false;
};

void runWindowScenario(bench::RatioReporter& reporter, const char* kind, bool key, int loadThreads)
{
    const std::string tag = std::string("window ") + kind + (loadThreads ? "/loaded" : "/alone");
    Load load(loadThreads);
    WindowRoad road;
    if (!road.connected()) {
        std::printf("-- %s: the link did not come up (no greeting at the driver)\n", tag.c_str());
        return;
    }
    std::vector<double> hop, endToEnd;
    hop.reserve(kSamples);
    endToEnd.reserve(kSamples);
    int missed = 0;
    double h = 0, e = 0;
    // Ten steps without a report end the run (each waits a second for it).
    for (int n = 0; n < 200 && missed < 10; ++n) missed += road.step(key, n, h, e) ? 0 : 1;  // warm up
    for (int n = 0; n < kSamples && missed < 10; ++n) {
        if (road.step(key, n, h, e)) {
            hop.push_back(h);
            endToEnd.push_back(e);
        } else {
            ++missed;
        }
    }
    if (hop.empty()) {
        std::printf("-- %s: no report reached the driver\n", tag.c_str());
        return;
    }
    std::sort(hop.begin(), hop.end());
    std::sort(endToEnd.begin(), endToEnd.end());
    const Percentiles hopAt{hop[hop.size() / 2], hop[hop.size() * 99 / 100]};
    const Percentiles e2eAt{endToEnd[endToEnd.size() / 2], endToEnd[endToEnd.size() * 99 / 100]};
    std::printf("-- %s: p50 / p99 in microseconds (%zu samples, %d without a report)\n", tag.c_str(), hop.size(),
                missed);
    std::printf("   window-message hop %8.2f %8.2f   end to end from the window message %8.2f %8.2f\n",
                hopAt.p50 / 1e3, hopAt.p99 / 1e3, e2eAt.p50 / 1e3, e2eAt.p99 / 1e3);
    reporter.nanos["interval"] = kReportIntervalNanos;
    reporter.nanos[tag + "/e2e/p99"] = e2eAt.p99;
    reporter.nanos[tag + "/e2e/p50"] = e2eAt.p50;
    reporter.nanos[tag + "/window/p50"] = hopAt.p50;
    reporter.printRatio("end-to-end p99 / 1,250 us report interval", tag + "/e2e/p99", "interval", 0.02);
    // Goals from the first measured baseline (Release, shared 15-core host): a
    // key crosses to the keyboard source's own thread before the proxy, 0.47 to
    // 0.49 of the median; a move stays on the window's thread, 0.014 to 0.056.
    reporter.printRatio("window-message hop share (p50)", tag + "/window/p50", tag + "/e2e/p50", key ? 0.60 : 0.10);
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

    benchmark::Initialize(&argc, argv);
    bench::RatioReporter reporter;
    {
        // From the proxy on, frames come from the bench; the window road below
        // needs the module's own input source back.
        ScopedOSALRegistration source("GenericInputSource",
                                      OSALFactory::Creator<IInputSource, KVStore, InputFormat>(&BenchSource::create));
        benchmark::RunSpecifiedBenchmarks(&reporter);
        for (int load : {0, 8}) {
            runScenario(reporter, "key press", true, load);
            runScenario(reporter, "absolute move", false, load);
        }
        BenchSource::last.reset();
    }
    for (int load : {0, 8}) {
        runWindowScenario(reporter, "key press", true, load);
        runWindowScenario(reporter, "absolute move", false, load);
    }
    benchmark::Shutdown();
    return 0;
}
