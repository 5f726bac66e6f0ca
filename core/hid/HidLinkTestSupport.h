// Test support for the HID link's active objects: an input source registered
// as "GenericInputSource" that the test drives, frames, the driver's records,
// and waits for what another thread does.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <boost/make_shared.hpp>

#include "core/bluetooth/DriverTestSupport.h"
#include "core/common/Exception.h"
#include "core/common/KVStore.h"
#include "core/common/OSALTesting.h"
#include "core/input/IInputMediaBufferKeyboard.h"
#include "core/input/IInputMediaBufferMouse.h"
#include "core/input/IInputSource.h"
#include "core/input/InputFormat.h"
#include "platform/control.h"

namespace brackenfold {
namespace testing {

using Bytes = std::vector<uint8_t>;

inline const char* phone() { return "12:34:56:78:9A:BC"; }

// Polls for what another thread does, for at most ten seconds of real time.
inline bool eventually(const std::function<bool()>& done)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

inline std::string threadName()
{
    char name[64] = {};
    bfsim_thread_name(0, name, sizeof name);
    return name;
}

// The reports written on a channel so far.
inline std::vector<Bytes> reports(uint16_t psm)
{
    std::vector<Bytes> out;
    for (size_t i = 0; i < bfsim_hiddriver_report_count(psm); ++i) {
        uint8_t buffer[64] = {};
        size_t length = 0;
        bfsim_hiddriver_read_report(psm, i, buffer, sizeof buffer, &length);
        out.emplace_back(buffer, buffer + length);
    }
    return out;
}

// The control codes sent to the driver so far.
inline std::vector<uint32_t> driverCodes()
{
    std::vector<uint32_t> codes;
    for (size_t i = 0; i < bfsim_hiddriver_call_count(); ++i) {
        uint32_t code = 0;
        bfsim_hiddriver_read_call(i, &code, nullptr, 0, nullptr);
        codes.push_back(code);
    }
    return codes;
}

// Frames as the input sources make them for the HID client (host byte order).
inline boost::shared_ptr<IMediaBuffer> keyFrame(uint8_t scanCode, bool down)
{
    return boost::make_shared<IInputMediaBufferKeyboard>(
        scanCode, down ? IInputMediaBufferKeyboard::KEY_DOWN : IInputMediaBufferKeyboard::KEY_UP, 0xFFFFFFFFu, false);
}
inline boost::shared_ptr<IMediaBuffer> mouseFrame(int32_t x, int32_t y, uint8_t event = IInputMediaBufferMouse::MOVE)
{
    return boost::make_shared<IInputMediaBufferMouse>(static_cast<uint32_t>(x), static_cast<uint32_t>(y), event,
                                                      false);
}

// The input source the manager makes, driven by the test: emit hands a frame
// to its target on the calling thread.
class TestInputSource : public IInputSource {
public:
    TestInputSource(const KVStore& config, const InputFormat& format) : m_config(config), m_format(format) {}

    using IMediaElement::start;
    void start() override
    {
        std::lock_guard<std::mutex> guard(s_lock);
        ++starts;
        if (s_failNextStart) {
            s_failNextStart = false;
            BOOST_THROW_EXCEPTION(Exception(boost::system::error_code(5, boost::system::system_category()),
                                            "the window is gone"));
        }
    }
    void stop() override
    {
        std::lock_guard<std::mutex> guard(s_lock);
        ++stops;
    }
    void refresh() override
    {
        std::lock_guard<std::mutex> guard(s_lock);
        ++refreshes;
    }
    void registerTarget(const boost::shared_ptr<IMediaElement>& target) override
    {
        std::lock_guard<std::mutex> guard(s_lock);
        m_target = target;
    }
    void emit(const boost::shared_ptr<IMediaBuffer>& frame)
    {
        boost::shared_ptr<IMediaElement> target;
        {
            std::lock_guard<std::mutex> guard(s_lock);
            target = m_target;
        }
        if (target) target->onFrame(frame);
    }
    boost::shared_ptr<IMediaElement> target()
    {
        std::lock_guard<std::mutex> guard(s_lock);
        return m_target;
    }
    int startCount()
    {
        std::lock_guard<std::mutex> guard(s_lock);
        return starts;
    }
    int stopCount()
    {
        std::lock_guard<std::mutex> guard(s_lock);
        return stops;
    }
    int refreshCount()
    {
        std::lock_guard<std::mutex> guard(s_lock);
        return refreshes;
    }
    KVStore config() { return m_config; }
    InputFormat format() const { return m_format; }

    // The sources made so far, newest last.
    static std::vector<boost::shared_ptr<TestInputSource>> made()
    {
        std::lock_guard<std::mutex> guard(s_lock);
        return s_made;
    }
    static boost::shared_ptr<TestInputSource> last()
    {
        std::lock_guard<std::mutex> guard(s_lock);
        return s_made.empty() ? nullptr : s_made.back();
    }
    static void failNextStart()
    {
        std::lock_guard<std::mutex> guard(s_lock);
        s_failNextStart = true;
    }
    static void forget()
    {
        std::lock_guard<std::mutex> guard(s_lock);
        s_made.clear();
        s_failNextStart = false;
    }
    static boost::shared_ptr<IInputSource> create(const std::string&, const std::string&, const std::string&,
                                                  const KVStore& config, const InputFormat& format)
    {
        auto made = boost::make_shared<TestInputSource>(config, format);
        std::lock_guard<std::mutex> guard(s_lock);
        s_made.push_back(made);
        return made;
    }

private:
    KVStore m_config;
    InputFormat m_format;
    boost::shared_ptr<IMediaElement> m_target;
    int starts = 0, stops = 0, refreshes = 0;

    static inline std::mutex s_lock;
    static inline std::vector<boost::shared_ptr<TestInputSource>> s_made;
    static inline bool s_failNextStart = false;
};

// The driver installed, the test source registered, logging captured; nothing
// may stay open on the driver afterwards.
class HidLinkTest : public DriverTest {
protected:
    HidLinkTest()
        : m_source("GenericInputSource",
                   OSALFactory::Creator<IInputSource, KVStore, InputFormat>(&TestInputSource::create))
    {
    }
    void SetUp() override
    {
        TestInputSource::forget();
        installDriver();
    }
    void TearDown() override
    {
        TestInputSource::forget();
        DriverTest::TearDown();
    }

private:
    ScopedOSALRegistration m_source;
};

// A gate that a task on another thread waits at until the test opens it.
class Gate {
public:
    void waitOpen()
    {
        std::unique_lock<std::mutex> guard(m_lock);
        m_reached = true;
        m_changed.notify_all();
        m_changed.wait(guard, [this] { return m_open; });
    }
    void waitReached()
    {
        std::unique_lock<std::mutex> guard(m_lock);
        m_changed.wait(guard, [this] { return m_reached; });
    }
    void open()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_open = true;
        m_changed.notify_all();
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    bool m_reached = false;
    bool m_open = false;
};

}  // namespace testing
}  // namespace brackenfold
