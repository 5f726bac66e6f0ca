/*
 * Splits key handling between two threads. The public calls look up the key's character on the
 * caller's thread and queue a step; one worker runs the steps in posting order, so the maps of
 * pressed keys and characters need no lock. A step decides between the character path and the
 * scan-code path, builds the frames and passes them to send(), which gives them to the current
 * target. The target can be replaced from another thread and has its own mutex.
 */
#include "core/input/KeyboardSource.h"

#include <cinttypes>
#include <utility>

#include <boost/asio/post.hpp>
#include <boost/make_shared.hpp>

#include "core/common/Logging.h"
#include "core/common/ThreadUtils.h"
#include "core/input/IInputMediaBufferKeyboard.h"

namespace brackenfold {

namespace {
constexpr const char* kTag = "BFREMOTE";

// An address as the log shows it: 16 upper-case hexadecimal digits after "0x".
template <class T>
uintptr_t address(T* pointer)
{
    return reinterpret_cast<uintptr_t>(pointer);
}
}  // namespace

KeyboardSource::KeyboardSource(KVStore& parameters, InputFormat format)
    : format(boost::make_shared<InputFormat>(format)),
      inputContext(boost::static_pointer_cast<IInputContext>(
          parameters.getContextAt("input", boost::shared_ptr<void>()))),
      work(boost::asio::make_work_guard(ioService))
{
    bfremote_log_fmt(LOG_LEVEL_DEBUG, kTag, "%s() ", "brackenfold::KeyboardSource::KeyboardSource");
    // Called for its side effect: when "apple" is absent, the default false is stored in the
    // record.
    parameters.getBoolAt("apple", false);
    const std::string osVersion = parameters.getStringAt("osVersion", "");
    bfremote_log_fmt(LOG_LEVEL_DEBUG, kTag, "%s() osVersion=%s", "brackenfold::KeyboardSource::KeyboardSource",
                     osVersion.c_str());
    // Started last, when the members it uses are ready. The work guard keeps the loop waiting on
    // an empty queue, so it ends when the destructor stops the service.
    worker = std::thread([this] {
        setThreadName("KeyboardSource");
        // A step that throws is logged by the guarded run; the loop is entered again.
        while (!ioService.stopped()) safeIoServiceRunWithPtr(ioService);
    });
}

KeyboardSource::~KeyboardSource()
{
    ScopeTrace trace("brackenfold::KeyboardSource::~KeyboardSource");
    if (worker.joinable()) {
        // Stop has to come before join: with the work guard still held, the worker would otherwise
        // not return and join would block.
        ioService.stop();
        worker.join();
    }
}

void KeyboardSource::registerTarget(const boost::shared_ptr<IMediaElement>& newTarget)
{
    bfremote_log_fmt(LOG_LEVEL_DEBUG, kTag, "%s() target=0x%016" PRIXPTR, "brackenfold::KeyboardSource::registerTarget",
                     address(newTarget.get()));
    // Declared before the guard so that it is destroyed after the unlock. If this was the last
    // reference, the old element's destructor runs without targetLock held.
    boost::shared_ptr<IMediaElement> old;
    std::lock_guard<std::mutex> guard(targetLock);
    old = std::move(target);
    target = newTarget;
}

KeyboardSource::KeyId KeyboardSource::keyId(uint32_t vk, uint32_t scanCode)
{
    // Bit 32 lies above any 32-bit scan code, so the two kinds of id cannot collide. Virtual key
    // 0xB3 without a scan code becomes 0x1000000B3 and sorts after the keys that have one.
    return scanCode != 0 ? static_cast<KeyId>(scanCode) : (KeyId(1) << 32) | vk;
}

template <class F>
void KeyboardSource::post(F&& step)
{
    boost::asio::post(ioService, std::forward<F>(step));
}

// Returns 0 for "no character", which makes onKeyDown take the scan-code path.
char16_t KeyboardSource::characterOf(uint32_t vk)
{
    if (!(format->typeFlags & 1u) || !inputContext) return 0;
    return inputContext->convertVKCodeToUnicode(vk);
}

void KeyboardSource::keyDown(uint32_t vk, uint32_t scanCode, int32_t repeatCount)
{
    const char16_t character = characterOf(vk);
    post([this, vk, scanCode, repeatCount, character] { onKeyDown(vk, scanCode, repeatCount, character); });
}

void KeyboardSource::keyUp(uint32_t vk, uint32_t scanCode)
{
    const char16_t character = characterOf(vk);
    post([this, vk, scanCode, character] { onKeyUp(vk, scanCode, character); });
}

void KeyboardSource::releaseAllKeys()
{
    post([this] { onReleaseAll(); });
}

void KeyboardSource::onKeyDown(uint32_t vk, uint32_t scanCode, int32_t repeatCount, char16_t character)
{
    const KeyId id = keyId(vk, scanCode);
    // A held key is not reported again (auto-repeat), whatever it produces now.
    if (pressedKeys.count(id)) return;
    if (character != 0) {
        sendCharacter(true, character);
        pressedCharacters[id] = character;
        return;
    }
    // One event with a repeat count of 3 sends three presses but leaves one map entry, so a single
    // release follows.
    for (int32_t i = 0; i < repeatCount; ++i) sendKey(true, static_cast<uint8_t>(scanCode & 0xFF), vk);
    // Keeps what onReleaseAll needs to rebuild the release: 'A' (0x41) with scan code 0x1E is
    // stored as 0x41001E. The virtual-key code must fit in 16 bits.
    pressedKeys[id] = vk << 16 | (scanCode & 0xFF);
}

void KeyboardSource::onKeyUp(uint32_t vk, uint32_t scanCode, char16_t character)
{
    const KeyId id = keyId(vk, scanCode);
    // The release takes the path its press took (with Ctrl released first, the
    // digit of Ctrl+1 produces a character only at its release).
    const auto pressed = pressedKeys.find(id);
    if (pressed != pressedKeys.end()) {
        pressedKeys.erase(pressed);
        sendKey(false, static_cast<uint8_t>(scanCode & 0xFF), vk);
        return;
    }
    // The character stored at the press replaces the one translated at the release. If Shift is
    // let go first, a key pressed as 'A' is released as 'A', not 'a'.
    const auto typed = pressedCharacters.find(id);
    if (typed != pressedCharacters.end()) {
        character = typed->second;
        pressedCharacters.erase(typed);
    }
    if (character != 0) sendCharacter(false, character);
}

void KeyboardSource::onReleaseAll()
{
    // The map is ordered by KeyId, which gives the release order without sorting.
    for (const auto& key : pressedKeys) {
        sendKey(false, static_cast<uint8_t>(key.second & 0xFF), key.second >> 16);
    }
    pressedKeys.clear();
    pressedCharacters.clear();
}

void KeyboardSource::sendCharacter(bool down, char16_t character)
{
    bfremote_log_private_fmt(LOG_LEVEL_DEBUG, kTag, "%s() ToUnicode buff[0]=%x",
                             "brackenfold::KeyboardSource::handleUnicode", static_cast<unsigned>(character));
    // The character stays in host order.
    send(boost::make_shared<IInputMediaBufferKeyboard>(
        0, down ? IInputMediaBufferKeyboard::KEY_DOWN : IInputMediaBufferKeyboard::KEY_UP,
        static_cast<uint32_t>(character), false));
}

void KeyboardSource::sendKey(bool down, uint8_t scanCode, uint32_t vk)
{
    bfremote_log_private_fmt(LOG_LEVEL_DEBUG, kTag, "%s() down: %d, scanCode: %d, vkCode: %d",
                             "brackenfold::KeyboardSource::sendKey", down ? 1 : 0, scanCode, static_cast<int>(vk));
    const uint8_t type = down ? IInputMediaBufferKeyboard::KEY_DOWN : IInputMediaBufferKeyboard::KEY_UP;
    // A key with a scan code travels by that code and the extra field is all ones; without one,
    // the extra field carries the virtual-key code. The test is on the low byte, the part of the
    // scan code a frame can hold.
    send(scanCode != 0 ? boost::make_shared<IInputMediaBufferKeyboard>(scanCode, type, 0xFFFFFFFFu, true)
                       : boost::make_shared<IInputMediaBufferKeyboard>(0, type, vk, true));
}

void KeyboardSource::send(const boost::shared_ptr<IMediaBuffer>& frame)
{
    // The target is copied under the lock and called outside it, so onFrame may itself call
    // registerTarget without deadlock, and the copy keeps the element alive during the call. An
    // exception from onFrame abandons the rest of the step.
    boost::shared_ptr<IMediaElement> to;
    {
        std::lock_guard<std::mutex> guard(targetLock);
        to = target;
    }
    if (to) to->onFrame(frame);
}

}  // namespace brackenfold
