#include "core/hid/WindowsHIDKeyTranslator.h"

#include <algorithm>
#include <cstddef>

#include "core/common/Logging.h"

namespace brackenfold {

using namespace HIDTypes;
using namespace BluetoothHIDClientTypes;

namespace {

struct Entry {
    uint8_t index;
    uint32_t code;
};

// Scan code to keyboard usage, the same for every phone. Index 0 holds 0.
// Keypad Enter (0x9C), Print Screen (0xB7), SysRq (0x54), F13 and above and the
// plain codes 0x70 to 0x7F have no translation.
constexpr Entry kKeyEntries[] = {
    {0x00, 0x00},
    {0x01, 0x29},  // Escape
    // 1 ... 9, 0
    {0x02, 0x1E}, {0x03, 0x1F}, {0x04, 0x20}, {0x05, 0x21}, {0x06, 0x22},
    {0x07, 0x23}, {0x08, 0x24}, {0x09, 0x25}, {0x0A, 0x26}, {0x0B, 0x27},
    // minus, equals, Backspace, Tab
    {0x0C, 0x2D}, {0x0D, 0x2E}, {0x0E, 0x2A}, {0x0F, 0x2B},
    // Q W E R T Y U I O P
    {0x10, 0x14}, {0x11, 0x1A}, {0x12, 0x08}, {0x13, 0x15}, {0x14, 0x17},
    {0x15, 0x1C}, {0x16, 0x18}, {0x17, 0x0C}, {0x18, 0x12}, {0x19, 0x13},
    // [ ] Enter, left Ctrl
    {0x1A, 0x2F}, {0x1B, 0x30}, {0x1C, 0x28}, {0x1D, 0xE0},
    // A S D F G H J K L
    {0x1E, 0x04}, {0x1F, 0x16}, {0x20, 0x07}, {0x21, 0x09}, {0x22, 0x0A},
    {0x23, 0x0B}, {0x24, 0x0D}, {0x25, 0x0E}, {0x26, 0x0F},
    // ; ' ` left Shift, backslash
    {0x27, 0x33}, {0x28, 0x34}, {0x29, 0x35}, {0x2A, 0xE1}, {0x2B, 0x31},
    // Z X C V B N M
    {0x2C, 0x1D}, {0x2D, 0x1B}, {0x2E, 0x06}, {0x2F, 0x19}, {0x30, 0x05}, {0x31, 0x11}, {0x32, 0x10},
    // comma, period, slash, right Shift
    {0x33, 0x36}, {0x34, 0x37}, {0x35, 0x38}, {0x36, 0xE5},
    // keypad *, left Alt, Space, Caps Lock
    {0x37, 0x55}, {0x38, 0xE2}, {0x39, 0x2C}, {0x3A, 0x39},
    // F1 ... F10
    {0x3B, 0x3A}, {0x3C, 0x3B}, {0x3D, 0x3C}, {0x3E, 0x3D}, {0x3F, 0x3E},
    {0x40, 0x3F}, {0x41, 0x40}, {0x42, 0x41}, {0x43, 0x42}, {0x44, 0x43},
    // Pause (Windows reports it as 0x45 without E0), Scroll Lock
    {0x45, 0x48}, {0x46, 0x47},
    // keypad 7, 8, 9, minus
    {0x47, 0x5F}, {0x48, 0x60}, {0x49, 0x61}, {0x4A, 0x56},
    // keypad 4, 5, 6, plus
    {0x4B, 0x5C}, {0x4C, 0x5D}, {0x4D, 0x5E}, {0x4E, 0x57},
    // keypad 1, 2, 3, 0, period
    {0x4F, 0x59}, {0x50, 0x5A}, {0x51, 0x5B}, {0x52, 0x62}, {0x53, 0x63},
    // non-US backslash, F11, F12
    {0x56, 0x64}, {0x57, 0x44}, {0x58, 0x45},
    // right Ctrl
    {0x9D, 0xE4},
    // mute, play/pause, volume down, volume up
    {0xA0, 0xEF}, {0xA2, 0xE8}, {0xAE, 0xEE}, {0xB0, 0xED},
    // keypad /, right Alt, Num Lock (Windows reports it with E0)
    {0xB5, 0x54}, {0xB8, 0xE6}, {0xC5, 0x53},
    // Home, up, Page Up
    {0xC7, 0x4A}, {0xC8, 0x52}, {0xC9, 0x4B},
    // left, right, End
    {0xCB, 0x50}, {0xCD, 0x4F}, {0xCF, 0x4D},
    // down, Page Down, Insert, Delete
    {0xD0, 0x51}, {0xD1, 0x4E}, {0xD2, 0x49}, {0xD3, 0x4C},
    // left GUI, right GUI, Application
    {0xDB, 0xE3}, {0xDC, 0xE7}, {0xDD, 0x65},
    // Japanese keys 0x70, 0x73, 0x79, 0x7B, 0x7D at 0x80 plus their code
    {0xF0, 0x88}, {0xF3, 0x87}, {0xF9, 0x8A}, {0xFB, 0x8B}, {0xFD, 0x89},
};

// Windows virtual-key code to keyboard usage, the same for every phone.
constexpr Entry kVirtualKeyEntries[] = {
    {0xA6, 0xF1},  // VK_BROWSER_BACK
    {0xA7, 0xF2},  // VK_BROWSER_FORWARD
    {0xA8, 0xFA},  // VK_BROWSER_REFRESH
    {0xA9, 0xF3},  // VK_BROWSER_STOP
    {0xAC, 0xF0},  // VK_BROWSER_HOME
    {0xAD, 0xEF},  // VK_VOLUME_MUTE
    {0xAE, 0xEE},  // VK_VOLUME_DOWN
    {0xAF, 0xED},  // VK_VOLUME_UP
    {0xB0, 0xEB},  // VK_MEDIA_NEXT_TRACK
    {0xB1, 0xEA},  // VK_MEDIA_PREV_TRACK
    {0xB2, 0xE9},  // VK_MEDIA_STOP
    {0xB3, 0xE8},  // VK_MEDIA_PLAY_PAUSE
};

// Scan code to consumer usage. Home has both a keyboard and a consumer entry;
// the report converter tries the consumer one first.
constexpr Entry kConsumerEntries[] = {
    {0xC7, USB_HID_CONSUMER_AC_HOME},
    {0xAF, USB_HID_CONSUMER_POWER},
    {0xAA, USB_HID_CONSUMER_AL_SELECT_TASK},
};
constexpr Entry kAppleConsumerEntries[] = {
    {0xC7, USB_HID_CONSUMER_AC_HOME},
    {0xAF, USB_HID_CONSUMER_EJECT},
    {0xAA, USB_HID_CONSUMER_AC_SEARCH},
    {0xDE, USB_HID_CONSUMER_POWER},  // Power key
};

// Scan code to system-control usage; Apple phones get none (their power key is
// the consumer Power usage).
constexpr Entry kSystemControlEntries[] = {
    {0xDE, USB_HID_SYSTEM_POWER_DOWN},  // Power key
    {0xDF, USB_HID_SYSTEM_SLEEP},       // Sleep key
    {0xE3, USB_HID_SYSTEM_WAKE_UP},     // Wake key
};

// A fresh table: every entry "none", then the given entries.
template <typename Code>
boost::shared_ptr<Code[]> buildTableOf(const Entry* begin, const Entry* end)
{
    boost::shared_ptr<Code[]> table(new Code[WindowsHIDKeyTranslator::kTableSize]);
    std::fill(table.get(), table.get() + WindowsHIDKeyTranslator::kTableSize, static_cast<Code>(0xFFFFFFFFu));
    for (const Entry* e = begin; e != end; ++e) table[e->index] = static_cast<Code>(e->code);
    return table;
}

template <typename Code, size_t N>
boost::shared_ptr<Code[]> buildTable(const Entry (&entries)[N])
{
    return buildTableOf<Code>(entries, entries + N);
}

template <typename Code>
Code lookup(const boost::shared_ptr<Code[]>& table, int32_t index)
{
    if (static_cast<uint32_t>(index) >= static_cast<uint32_t>(WindowsHIDKeyTranslator::kTableSize))
        return static_cast<Code>(0xFFFFFFFFu);
    return table[index];
}

}  // namespace

WindowsHIDKeyTranslator::WindowsHIDKeyTranslator(KVStore& parameters)
{
    ScopeTrace trace("brackenfold::WindowsHIDKeyTranslator::WindowsHIDKeyTranslator");
    const bool apple = parameters.getBoolAt("apple", false);
    buildKeyMaps(apple);
    buildConsumerKeyMap(apple);
    buildSystemControlKeyMap(apple);
}

eUSBHIDKeyCodes WindowsHIDKeyTranslator::translateKey(int32_t scanCode) { return lookup(keyMap, scanCode); }

eUSBHIDKeyCodes WindowsHIDKeyTranslator::translateVirtualKey(int32_t vkCode) { return lookup(virtualKeyMap, vkCode); }

eUSBHIDConsumerKeyCodes WindowsHIDKeyTranslator::translateConsumerKey(int32_t scanCode)
{
    return lookup(consumerKeyMap, scanCode);
}

eUSBHIDSystemControlKeyCodes WindowsHIDKeyTranslator::translateSystemControlKey(int32_t scanCode)
{
    return lookup(systemControlKeyMap, scanCode);
}

void WindowsHIDKeyTranslator::buildKeyMaps(bool)
{
    keyMap = buildTable<eUSBHIDKeyCodes>(kKeyEntries);
    virtualKeyMap = buildTable<eUSBHIDKeyCodes>(kVirtualKeyEntries);
}

void WindowsHIDKeyTranslator::buildConsumerKeyMap(bool apple)
{
    consumerKeyMap = apple ? buildTable<eUSBHIDConsumerKeyCodes>(kAppleConsumerEntries)
                           : buildTable<eUSBHIDConsumerKeyCodes>(kConsumerEntries);
}

void WindowsHIDKeyTranslator::buildSystemControlKeyMap(bool apple)
{
    systemControlKeyMap = apple ? buildTableOf<eUSBHIDSystemControlKeyCodes>(nullptr, nullptr)
                                : buildTable<eUSBHIDSystemControlKeyCodes>(kSystemControlEntries);
}

}  // namespace brackenfold
