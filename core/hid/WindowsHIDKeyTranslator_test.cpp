#include "core/hid/WindowsHIDKeyTranslator.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>

#include "core/common/LoggerFactory.h"
#include "core/common/Logging.h"
#include "platform/control.h"

using namespace brackenfold;

namespace {

constexpr uint32_t kNone = 0xFFFFFFFFu;

WindowsHIDKeyTranslator makeTranslator(bool apple)
{
    KVStore parameters;
    parameters.setBoolAt("apple", apple);
    return WindowsHIDKeyTranslator(parameters);
}

// The scan-code table, written from the PC/AT set-1 scan codes and the keyboard
// page of the USB HID usage tables: letters and digits by their key rows.
std::map<int, uint32_t> expectedKeyTable()
{
    std::map<int, uint32_t> table;
    auto letters = [&](int firstScan, const char* row) {
        for (int i = 0; row[i]; ++i) table[firstScan + i] = 0x04 + (row[i] - 'a');
    };
    letters(0x10, "qwertyuiop");
    letters(0x1E, "asdfghjkl");
    letters(0x2C, "zxcvbnm");
    for (int i = 0; i < 10; ++i) table[0x02 + i] = 0x1E + i;  // 1 ... 9, 0
    for (int i = 0; i < 10; ++i) table[0x3B + i] = 0x3A + i;  // F1 ... F10
    const std::map<int, uint32_t> named = {
        {0x00, 0x00},  // no key
        {0x01, 0x29},  // Escape
        {0x0C, 0x2D}, {0x0D, 0x2E}, {0x0E, 0x2A}, {0x0F, 0x2B},  // - = Backspace Tab
        {0x1A, 0x2F}, {0x1B, 0x30}, {0x1C, 0x28}, {0x1D, 0xE0},  // [ ] Enter LeftCtrl
        {0x27, 0x33}, {0x28, 0x34}, {0x29, 0x35}, {0x2A, 0xE1}, {0x2B, 0x31},  // ; ' ` LeftShift backslash
        {0x33, 0x36}, {0x34, 0x37}, {0x35, 0x38}, {0x36, 0xE5},  // , . / RightShift
        {0x37, 0x55}, {0x38, 0xE2}, {0x39, 0x2C}, {0x3A, 0x39},  // KP* LeftAlt Space CapsLock
        {0x45, 0x48}, {0x46, 0x47},                              // Pause ScrollLock
        {0x47, 0x5F}, {0x48, 0x60}, {0x49, 0x61}, {0x4A, 0x56},  // KP7 KP8 KP9 KP-
        {0x4B, 0x5C}, {0x4C, 0x5D}, {0x4D, 0x5E}, {0x4E, 0x57},  // KP4 KP5 KP6 KP+
        {0x4F, 0x59}, {0x50, 0x5A}, {0x51, 0x5B}, {0x52, 0x62}, {0x53, 0x63},  // KP1 KP2 KP3 KP0 KP.
        {0x56, 0x64}, {0x57, 0x44}, {0x58, 0x45},                // non-US backslash, F11, F12
        {0x9D, 0xE4},                                            // RightCtrl
        {0xA0, 0xEF}, {0xA2, 0xE8}, {0xAE, 0xEE}, {0xB0, 0xED},  // mute, play/pause, volume down, up
        {0xB5, 0x54}, {0xB8, 0xE6}, {0xC5, 0x53},                // KP/ RightAlt NumLock
        {0xC7, 0x4A}, {0xC8, 0x52}, {0xC9, 0x4B},                // Home Up PageUp
        {0xCB, 0x50}, {0xCD, 0x4F}, {0xCF, 0x4D},                // Left Right End
        {0xD0, 0x51}, {0xD1, 0x4E}, {0xD2, 0x49}, {0xD3, 0x4C},  // Down PageDown Insert Delete
        {0xDB, 0xE3}, {0xDC, 0xE7}, {0xDD, 0x65},                // LeftGUI RightGUI Application
        // Japanese: Katakana/Hiragana (Int'l 2), Ro (Int'l 1), Henkan (Int'l 4),
        // Muhenkan (Int'l 5), Yen (Int'l 3)
        {0xF0, 0x88}, {0xF3, 0x87}, {0xF9, 0x8A}, {0xFB, 0x8B}, {0xFD, 0x89},
    };
    for (const auto& [scan, usage] : named) {
        EXPECT_EQ(0u, table.count(scan)) << "scan code listed twice: " << scan;
        table[scan] = usage;
    }
    return table;
}

TEST(WindowsHIDKeyTranslatorTest, ScanCodeTableHoldsTheKeyboardUsagesAndNothingElse)
{
    const auto expected = expectedKeyTable();
    ASSERT_EQ(113u, expected.size());  // 112 keys and the empty code 0
    for (bool apple : {false, true}) {
        auto translator = makeTranslator(apple);
        for (int scan = 0; scan < 256; ++scan) {
            auto it = expected.find(scan);
            const uint32_t want = it == expected.end() ? kNone : it->second;
            EXPECT_EQ(want, static_cast<uint32_t>(translator.translateKey(scan)))
                << "scan code 0x" << std::hex << scan << (apple ? " (apple)" : "");
        }
    }
}

TEST(WindowsHIDKeyTranslatorTest, KeysWithoutTranslation)
{
    auto translator = makeTranslator(false);
    // SysRq, keypad Enter, Print Screen, F13 and the plain Japanese codes.
    for (int scan : {0x54, 0x55, 0x9C, 0xB7, 0x64, 0x70, 0x73, 0x79, 0x7B, 0x7D, 0x7F})
        EXPECT_EQ(kNone, static_cast<uint32_t>(translator.translateKey(scan))) << std::hex << scan;
}

TEST(WindowsHIDKeyTranslatorTest, VirtualKeyTableHoldsTheMediaAndBrowserKeysOnly)
{
    const std::map<int, uint32_t> expected = {
        {0xA6, 0xF1}, {0xA7, 0xF2}, {0xA8, 0xFA}, {0xA9, 0xF3}, {0xAC, 0xF0}, {0xAD, 0xEF},
        {0xAE, 0xEE}, {0xAF, 0xED}, {0xB0, 0xEB}, {0xB1, 0xEA}, {0xB2, 0xE9}, {0xB3, 0xE8},
    };
    for (bool apple : {false, true}) {
        auto translator = makeTranslator(apple);
        for (int vk = 0; vk < 256; ++vk) {
            auto it = expected.find(vk);
            const uint32_t want = it == expected.end() ? kNone : it->second;
            EXPECT_EQ(want, static_cast<uint32_t>(translator.translateVirtualKey(vk)))
                << "virtual key 0x" << std::hex << vk << (apple ? " (apple)" : "");
        }
    }
}

TEST(WindowsHIDKeyTranslatorTest, ConsumerAndSystemControlTablesByPhoneKind)
{
    struct Variant {
        bool apple;
        std::map<int, uint32_t> consumer;
        std::map<int, uint32_t> system;
    } variants[] = {
        {false,
         {{0xC7, 0x223 /* AC Home */}, {0xAF, 0x30 /* Power */}, {0xAA, 0x1A2 /* AL Select Task */}},
         {{0xDE, 0x81 /* System Power Down */}, {0xDF, 0x82 /* System Sleep */}, {0xE3, 0x83 /* System Wake Up */}}},
        {true,
         {{0xC7, 0x223 /* AC Home */}, {0xAF, 0xB8 /* Eject */}, {0xAA, 0x221 /* AC Search */},
          {0xDE, 0x30 /* Power */}},
         {}},
    };
    for (const auto& v : variants) {
        auto translator = makeTranslator(v.apple);
        for (int scan = 0; scan < 256; ++scan) {
            auto c = v.consumer.find(scan);
            auto s = v.system.find(scan);
            EXPECT_EQ(c == v.consumer.end() ? kNone : c->second,
                      static_cast<uint32_t>(translator.translateConsumerKey(scan)))
                << "consumer 0x" << std::hex << scan << (v.apple ? " (apple)" : "");
            EXPECT_EQ(s == v.system.end() ? kNone : s->second,
                      static_cast<uint32_t>(translator.translateSystemControlKey(scan)))
                << "system 0x" << std::hex << scan << (v.apple ? " (apple)" : "");
        }
    }
}

// Callers may hand over any 32-bit value (a UTF-16 character where a virtual key
// was expected); outside the tables there is no translation, never a read past them.
TEST(WindowsHIDKeyTranslatorTest, CodesOutsideTheTablesHaveNoTranslation)
{
    auto translator = makeTranslator(true);
    for (int32_t code : {-1, 256, 0x1E + 256, 0x10000, INT32_MAX, INT32_MIN}) {
        EXPECT_EQ(kNone, static_cast<uint32_t>(translator.translateKey(code))) << code;
        EXPECT_EQ(kNone, static_cast<uint32_t>(translator.translateVirtualKey(code))) << code;
        EXPECT_EQ(kNone, static_cast<uint32_t>(translator.translateConsumerKey(code))) << code;
        EXPECT_EQ(kNone, static_cast<uint32_t>(translator.translateSystemControlKey(code))) << code;
    }
}

TEST(WindowsHIDKeyTranslatorTest, RecordWithoutAppleBuildsOtherPhonesTablesAndStoresTheDefault)
{
    logging::resetForTesting();
    set_disable_file_log(true);
    set_log_level(LOG_LEVEL_DEBUG);
    bfsim_debug_clear();

    KVStore parameters;
    WindowsHIDKeyTranslator translator(parameters);
    EXPECT_EQ(0x81u, static_cast<uint32_t>(translator.translateSystemControlKey(0xDE)));
    EXPECT_EQ(0x1A2u, static_cast<uint32_t>(translator.translateConsumerKey(0xAA)));
    KVStore probe(parameters);
    EXPECT_FALSE(probe.getBoolAt("apple", true));  // stored false, so the default here is not used

    const std::string log = bfsim::debugOutput();
    const std::string name = "brackenfold::WindowsHIDKeyTranslator::WindowsHIDKeyTranslator";
    const size_t enter = log.find("Entering function " + name);
    const size_t leave = log.find("Leaving function " + name);
    EXPECT_NE(std::string::npos, enter);
    EXPECT_NE(std::string::npos, leave);
    EXPECT_LT(enter, leave);
    logging::resetForTesting();
}

}  // namespace
