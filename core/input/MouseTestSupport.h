// Test helpers for the mouse sources: an input context that records what the
// sources ask of it, a downstream element that records the frames it gets, and
// the phone's pointer service with completions at once, late or never.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/input/IInputContext.h"
#include "core/input/IInputMediaBufferKeyboard.h"
#include "core/input/IInputMediaBufferMouse.h"
#include "core/input/IInputMediaBufferTouch.h"
#include "core/input/IMediaElement.h"
#include "core/input/IRemoteMouseInfoProvider.h"

namespace brackenfold {
namespace testing {

// A frame as the HID side reads it. kind: 'm' mouse, 't' touch, 'k' keyboard.
struct RecordedFrame {
    char kind;
    uint8_t type;
    uint32_t x;  // as stored (mouse, touch); the key's ch for keyboard
    uint32_t y;  // as stored
    uint32_t id;  // touch contact; maxX for mouse
    bool operator==(const RecordedFrame& o) const
    {
        return kind == o.kind && type == o.type && x == o.x && y == o.y && id == o.id;
    }
};
inline std::ostream& operator<<(std::ostream& out, const RecordedFrame& f)
{
    return out << "{" << f.kind << " type " << int(f.type) << " x " << int32_t(f.x) << " y " << int32_t(f.y) << " id "
               << f.id << "}";
}
inline RecordedFrame mouseFrame(uint8_t type, int32_t x, int32_t y)
{
    return {'m', type, static_cast<uint32_t>(x), static_cast<uint32_t>(y), 0};
}
inline RecordedFrame moveFrame(int32_t dx, int32_t dy) { return mouseFrame(IInputMediaBufferMouse::MOVE, dx, dy); }
inline RecordedFrame touchFrame(uint8_t type, int32_t x, int32_t y, uint8_t id)
{
    return {'t', type, static_cast<uint32_t>(x), static_cast<uint32_t>(y), id};
}

class FrameRecorder : public IMediaElement {
public:
    void onFrame(const boost::shared_ptr<IMediaBuffer>& buffer) override
    {
        RecordedFrame f{'?', 0, 0, 0, 0};
        std::vector<uint8_t> raw(buffer->getRawBuffer(), buffer->getRawBuffer() + buffer->getSize());
        if (dynamic_cast<IInputMediaBufferMouse*>(buffer.get())) {
            IInputMediaBufferMouse::EventData d;
            std::memcpy(&d, raw.data(), sizeof d);
            f = {'m', d.type, d.x, d.y, d.maxX};
        } else if (dynamic_cast<IInputMediaBufferTouch*>(buffer.get())) {
            IInputMediaBufferTouch::EventData d;
            std::memcpy(&d, raw.data(), sizeof d);
            f = {'t', d.type, d.x, d.y, d.id};
        } else if (dynamic_cast<IInputMediaBufferKeyboard*>(buffer.get())) {
            IInputMediaBufferKeyboard::EventData d;
            std::memcpy(&d, raw.data(), sizeof d);
            f = {'k', d.type, d.ch, 0, 0};
        }
        std::lock_guard<std::mutex> guard(lock);
        frames.push_back(f);
        rawFrames.push_back(std::move(raw));
        arrived.notify_all();
    }
    // The frames once at least `count` are there (a failed expectation after 10 s of real time).
    std::vector<RecordedFrame> waitFor(size_t count)
    {
        std::unique_lock<std::mutex> guard(lock);
        EXPECT_TRUE(arrived.wait_for(guard, std::chrono::seconds(10), [&] { return frames.size() >= count; }))
            << "have " << frames.size() << " of " << count;
        return frames;
    }
    std::vector<RecordedFrame> all()
    {
        std::lock_guard<std::mutex> guard(lock);
        return frames;
    }
    std::vector<uint8_t> raw(size_t index)
    {
        std::lock_guard<std::mutex> guard(lock);
        return index < rawFrames.size() ? rawFrames[index] : std::vector<uint8_t>();
    }
    void clear()
    {
        std::lock_guard<std::mutex> guard(lock);
        frames.clear();
        rawFrames.clear();
    }

private:
    std::mutex lock;
    std::condition_variable arrived;
    std::vector<RecordedFrame> frames;
    std::vector<std::vector<uint8_t>> rawFrames;
};

// An input surface at `origin` on the screen of size `width` × `height`, which
// records the cursor calls made of it. Any thread.
class FakeInputContext : public IInputContext {
public:
    char16_t convertVKCodeToUnicode(uint32_t) override { return 0; }
    uint32_t mapVK(uint32_t key) override { return key; }
    uint32_t mapScan(uint32_t key) override { return key; }
    void lockSystemMouse() override { note("lock"); }
    void unlockSystemMouse(int32_t x, int32_t y) override { note("unlock " + std::to_string(x) + "," + std::to_string(y)); }
    int32_t getSystemMouseSpeed() override { return speed; }
    bool screenToInputSurface(Point& p) override
    {
        std::lock_guard<std::mutex> guard(lock);
        if (failConversions) return false;
        p.x -= originX;
        p.y -= originY;
        return true;
    }
    bool inputSurfaceToScreen(Point& p) override
    {
        std::lock_guard<std::mutex> guard(lock);
        if (failConversions) return false;
        p.x += originX;
        p.y += originY;
        return true;
    }
    bool getInputSurfaceRectWithinScreen(Rect& r) override
    {
        std::lock_guard<std::mutex> guard(lock);
        if (failRect) return false;
        r = Rect{originX, originY, originX + width, originY + height};
        return true;
    }
    void setCaptureMouseExclusively() override { note("capture"); }
    void releaseCaptureMouseExclusively() override { note("release capture"); }

    void setSurface(int32_t x, int32_t y, int32_t w, int32_t h)
    {
        std::lock_guard<std::mutex> guard(lock);
        originX = x;
        originY = y;
        width = w;
        height = h;
    }
    std::vector<std::string> calls()
    {
        std::lock_guard<std::mutex> guard(lock);
        return recorded;
    }

    std::atomic<int32_t> speed{DEFAULT_MOUSE_SPEED};
    std::atomic<bool> failConversions{false};
    std::atomic<bool> failRect{false};

private:
    void note(const std::string& call)
    {
        std::lock_guard<std::mutex> guard(lock);
        recorded.push_back(call);
    }
    std::mutex lock;
    int32_t originX = 0, originY = 0, width = 1000, height = 500;
    std::vector<std::string> recorded;
};

// The phone's pointer service: completes its start and stop at once, late (the
// test calls the completion it kept) or never.
class FakeMouseInfoProvider final : public IRemoteMouseInfoProvider {
public:
    ~FakeMouseInfoProvider() = default;
    void start(Completion completion) override
    {
        std::unique_lock<std::mutex> guard(lock);
        ++starts;
        if (holdStart) {
            heldStart = completion;
            return;
        }
        const boost::system::error_code result = startResult;
        guard.unlock();
        completion(result);
    }
    void stop(Completion completion) override
    {
        std::unique_lock<std::mutex> guard(lock);
        ++stops;
        if (holdStop) {
            heldStop = completion;
            return;
        }
        guard.unlock();
        completion(boost::system::error_code());
    }
    Completion takeHeldStop()
    {
        std::lock_guard<std::mutex> guard(lock);
        Completion held;
        held.swap(heldStop);
        return held;
    }
    int stopCount()
    {
        std::lock_guard<std::mutex> guard(lock);
        return stops;
    }

    // No slot of anyone is left on the three signals.
    bool unconnected()
    {
        return onCursorMove.empty() && onCursorViewPortChanged.empty() && onLogicalDimensionsChanged.empty();
    }

    std::mutex lock;
    bool holdStart = false;
    bool holdStop = false;
    boost::system::error_code startResult;
    Completion heldStart, heldStop;
    int starts = 0;
    int stops = 0;
};

}  // namespace testing
}  // namespace brackenfold
