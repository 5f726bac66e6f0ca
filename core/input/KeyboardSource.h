// Turns the key events of an input context into keyboard frames for the element
// registered as its target, on a worker thread of its own ("KeyboardSource").
// A held key is reported once however often it repeats, a release only for a key
// it reported, and all held keys can be released at once. For a peer that takes
// characters (typeFlags bit 0 of the input format) a key that produces a
// character is sent as that character.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <thread>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/shared_ptr.hpp>

#include "core/common/KVStore.h"
#include "core/input/IInputContext.h"
#include "core/input/IMediaElement.h"
#include "core/input/InputFormat.h"

namespace brackenfold {

class KeyboardSource {
public:
    // Reads the input context from "input" (needed when typeFlags bit 0 is set),
    // and "apple" (default false, stored in the record) and "osVersion" for the log.
    // A failure to start the worker throws std::system_error.
    KeyboardSource(KVStore& parameters, InputFormat format);
    // Stops and joins the worker; queued steps are dropped and held keys are not
    // released (call releaseAllKeys first for that). Not from the worker itself.
    virtual ~KeyboardSource();
    KeyboardSource(const KeyboardSource&) = delete;
    KeyboardSource& operator=(const KeyboardSource&) = delete;

    // Replaces the element that receives the frames; until one is set they are dropped.
    virtual void registerTarget(const boost::shared_ptr<IMediaElement>& target);

    // Post their step and return at once; any thread. The character of the key is
    // asked of the input context here, on the caller's thread (the window's
    // thread, whose keyboard state it must read).
    void keyDown(uint32_t vk, uint32_t scanCode, int32_t repeatCount);
    void keyUp(uint32_t vk, uint32_t scanCode);
    // Releases every held key, in ascending scan-code order (keys without a scan
    // code after them).
    void releaseAllKeys();

private:
    // Keys by scan code; keys without one by their virtual-key code, after all others.
    typedef int64_t KeyId;
    static KeyId keyId(uint32_t vk, uint32_t scanCode);
    char16_t characterOf(uint32_t vk);
    void onKeyDown(uint32_t vk, uint32_t scanCode, int32_t repeatCount, char16_t character);
    void onKeyUp(uint32_t vk, uint32_t scanCode, char16_t character);
    void onReleaseAll();
    void sendCharacter(bool down, char16_t character);
    void sendKey(bool down, uint8_t scanCode, uint32_t vk);
    void send(const boost::shared_ptr<IMediaBuffer>& frame);
    template <class F>
    void post(F&& step);

    const boost::shared_ptr<InputFormat> format;
    const boost::shared_ptr<IInputContext> inputContext;
    std::mutex targetLock;
    boost::shared_ptr<IMediaElement> target;
    // Worker only: keys reported as pressed (vk << 16 | low 8 bits of the scan
    // code), and the characters sent for keys pressed on the character path.
    std::map<KeyId, uint32_t> pressedKeys;
    std::map<KeyId, char16_t> pressedCharacters;
    boost::asio::io_context ioService;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work;
    std::thread worker;
};

}  // namespace brackenfold
