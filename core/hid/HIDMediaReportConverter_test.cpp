/*
 * Checks the converter by comparing whole reports byte for byte with expected ones. A fixture
 * builds the converter, feeds it frames and keeps one state across the calls, so most tables are
 * sequences in which a step depends on the ones before it. A stub translator reaches the limits of
 * the consumer ranges, and a stub frame gives records of any size or none. The refusal tests also
 * compare the state before and after, and look for the expected log lines. The last tests cover
 * copying a report and the constructor's trace output.
 */
#include "core/hid/HIDMediaReportConverter.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <vector>

#include <boost/make_shared.hpp>

#include "core/common/LogCapture.h"
#include "core/common/LoggerFactory.h"
#include "core/common/Logging.h"
#include "core/input/IInputMediaBufferKeyboard.h"
#include "core/input/IInputMediaBufferMouse.h"
#include "core/input/IInputMediaBufferTouch.h"
#include "platform/control.h"

using namespace brackenfold;

namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint8_t kPress = IInputMediaBufferKeyboard::KEY_DOWN;
constexpr uint8_t kRelease = IInputMediaBufferKeyboard::KEY_UP;

// Builds the frame for one key event; the second argument is kPress or kRelease.
boost::shared_ptr<IMediaBuffer> key(uint8_t scanCode, uint8_t upDown)
{
    return boost::make_shared<IInputMediaBufferKeyboard>(scanCode, upDown);
}

// Mouse frames in host byte order, as the converter reads them.
boost::shared_ptr<IMediaBuffer> mouse(int32_t x, int32_t y, uint8_t event)
{
    // The casts keep the bit pattern of negative movements: -1 becomes 0xFFFFFFFF, whose low 16
    // bits appear in the report as FF FF.
    return boost::make_shared<IInputMediaBufferMouse>(static_cast<uint32_t>(x), static_cast<uint32_t>(y), event,
                                                      false);
}

// Takes exactly size bytes starting at data, the way a sender would, so stray bytes after the
// report are not compared.
Bytes sent(const HIDReport& report) { return Bytes(report.data, report.data + report.size); }

using brackenfold::testing::LogCapture;

// GoogleTest builds a new fixture object for each test, so every test starts with nothing pressed.
// Loops over independent cases inside one test have to reset the state themselves.
class ConverterTest : public ::testing::Test {
protected:
    // The "apple" setting changes what the translator answers for some scan codes; the key table
    // below runs cases with both values.
    static HIDMediaReportConverter make(bool apple)
    {
        KVStore parameters;
        parameters.setBoolAt("apple", apple);
        return HIDMediaReportConverter(parameters);
    }

    // Converts and returns the bytes to send; an empty result for false.
    Bytes convert(HIDMediaReportConverter& converter, const boost::shared_ptr<IMediaBuffer>& frame,
                  uint32_t mouseType = HIDMediaReportConverter::MOUSE_RELATIVE)
    {
        HIDReport report;
        // A stale size that the converter has to overwrite. If a refused frame left it at 99, the
        // comparison of the result with size != 0 would fail.
        report.size = 99;
        const bool ok = converter.convertToReport(frame, mouseType, state, report);
        EXPECT_EQ(ok, report.size != 0);
        EXPECT_EQ(report.bytes, report.data);
        return ok ? sent(report) : Bytes{};
    }

    // Passed to every convert call of a test, and open to the test for direct checks or for
    // setting a starting point.
    HIDReportState state;
};

// --- Keys ------------------------------------------------------------------------

TEST_F(ConverterTest, KeySequencesGiveTheirReports)
{
    // One key event and the complete report expected for it. An empty report means that the
    // conversion has to return false.
    struct Step {
        uint8_t scan;
        uint8_t upDown;
        Bytes report;
    };
    // Keyboard reports here are ten bytes: 0xA1, id 2, the modifier bits, a zero, then six key
    // slots. Consumer reports are six bytes, with the usage low byte first: 0x223 appears as 23
    // 02. System-control reports are three bytes and end in the usage.
    struct Case {
        const char* name;
        bool apple;
        std::vector<Step> steps;
    } cases[] = {
        {"a", false,
         {{0x1E, kPress, {0xA1, 0x02, 0x00, 0x00, 0x04, 0, 0, 0, 0, 0}},
          {0x1E, kRelease, {0xA1, 0x02, 0x00, 0x00, 0x00, 0, 0, 0, 0, 0}}}},
        {"shift+a", false,
         {{0x2A, kPress, {0xA1, 0x02, 0x02, 0x00, 0xE1, 0, 0, 0, 0, 0}},
          {0x1E, kPress, {0xA1, 0x02, 0x02, 0x00, 0xE1, 0x04, 0, 0, 0, 0}},
          {0x1E, kRelease, {0xA1, 0x02, 0x02, 0x00, 0xE1, 0x00, 0, 0, 0, 0}},
          {0x2A, kRelease, {0xA1, 0x02, 0x00, 0x00, 0x00, 0x00, 0, 0, 0, 0}}}},
        {"right ctrl alone", false,
         {{0x9D, kPress, {0xA1, 0x02, 0x10, 0x00, 0xE4, 0, 0, 0, 0, 0}},
          {0x9D, kRelease, {0xA1, 0x02, 0x00, 0x00, 0x00, 0, 0, 0, 0, 0}}}},
        {"right gui alone (top modifier bit)", false,
         {{0xDC, kPress, {0xA1, 0x02, 0x80, 0x00, 0xE7, 0, 0, 0, 0, 0}}}},
        // A freed slot is the first one the next press takes.
        {"slot reuse", false,
         {{0x10, kPress, {0xA1, 0x02, 0, 0, 0x14, 0, 0, 0, 0, 0}},
          {0x11, kPress, {0xA1, 0x02, 0, 0, 0x14, 0x1A, 0, 0, 0, 0}},
          {0x10, kRelease, {0xA1, 0x02, 0, 0, 0x00, 0x1A, 0, 0, 0, 0}},
          {0x12, kPress, {0xA1, 0x02, 0, 0, 0x08, 0x1A, 0, 0, 0, 0}}}},
        // A repeated press takes another slot; the release clears both.
        {"auto-repeat", false,
         {{0x1E, kPress, {0xA1, 0x02, 0, 0, 0x04, 0, 0, 0, 0, 0}},
          {0x1E, kPress, {0xA1, 0x02, 0, 0, 0x04, 0x04, 0, 0, 0, 0}},
          {0x1E, kRelease, {0xA1, 0x02, 0, 0, 0, 0, 0, 0, 0, 0}}}},
        // Home is the consumer AC Home usage (0x223), not the keyboard Home key.
        {"home", false,
         {{0xC7, kPress, {0xA1, 0x04, 0x23, 0x02, 0x00, 0x00}},
          {0xC7, kRelease, {0xA1, 0x04, 0x00, 0x00, 0x00, 0x00}}}},
        {"mute (keyboard report)", false, {{0xA0, kPress, {0xA1, 0x02, 0, 0, 0xEF, 0, 0, 0, 0, 0}}}},
        {"0xAF consumer power", false,
         {{0xAF, kPress, {0xA1, 0x05, 0x30, 0x00, 0x00, 0x00}},
          {0xAF, kRelease, {0xA1, 0x05, 0x00, 0x00, 0x00, 0x00}}}},
        {"0xAF eject (apple)", true, {{0xAF, kPress, {0xA1, 0x04, 0xB8, 0x00, 0x00, 0x00}}}},
        {"0xAA select task", false, {{0xAA, kPress, {0xA1, 0x04, 0xA2, 0x01, 0x00, 0x00}}}},
        {"0xAA search (apple)", true, {{0xAA, kPress, {0xA1, 0x04, 0x21, 0x02, 0x00, 0x00}}}},
        {"power", false, {{0xDE, kPress, {0xA1, 0x06, 0x81}}, {0xDE, kRelease, {0xA1, 0x06, 0x00}}}},
        {"power (apple)", true,
         {{0xDE, kPress, {0xA1, 0x05, 0x30, 0x00, 0x00, 0x00}},
          {0xDE, kRelease, {0xA1, 0x05, 0x00, 0x00, 0x00, 0x00}}}},
        {"sleep", false, {{0xDF, kPress, {0xA1, 0x06, 0x82}}}},
        {"wake", false, {{0xE3, kPress, {0xA1, 0x06, 0x83}}}},
        // Apple phones get no system-control keys, and sleep has no keyboard usage.
        {"sleep (apple)", true, {{0xDF, kPress, {}}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto converter = make(c.apple);
        // Some cases end with a key still held, such as "right gui alone"; without this reset its
        // 0x80 modifier and 0xE7 slot would show up in the next case.
        state = HIDReportState{};
        for (size_t i = 0; i < c.steps.size(); ++i)
            EXPECT_EQ(c.steps[i].report, convert(converter, key(c.steps[i].scan, c.steps[i].upDown))) << "step " << i;
    }
}

// Six keys fill all the slots. A seventh press still has to give a report, but one with the first
// six keys unchanged.
TEST_F(ConverterTest, SeventhHeldKeyIsNotRecorded)
{
    auto converter = make(false);
    const uint8_t scans[] = {0x10, 0x11, 0x12, 0x13, 0x14, 0x15};  // Q W E R T Y
    // The slots fill in the order of the presses, which is why the expected report lists the
    // usages Q, W, E, R, T, Y from left to right.
    for (uint8_t scan : scans) convert(converter, key(scan, kPress));
    const Bytes full = {0xA1, 0x02, 0x00, 0x00, 0x14, 0x1A, 0x08, 0x15, 0x17, 0x1C};
    EXPECT_EQ(full, convert(converter, key(0x16, kPress)));  // U
    // Releasing the key that was never recorded changes nothing either.
    EXPECT_EQ(full, convert(converter, key(0x16, kRelease)));
    // Looks at the first and last slot in the state itself, since the next report is built from
    // there.
    EXPECT_EQ(0x14, state.keys[0]);
    EXPECT_EQ(0x1C, state.keys[5]);
}

// Codes 0x54 and 0x9C have no translation in this setup, while 0 is refused before the keyboard
// table is asked. Press and release are both tried, as a release could otherwise clear something.
TEST_F(ConverterTest, UntranslatableKeysFailAndLeaveTheStateAlone)
{
    auto converter = make(false);
    // Gives the state something to lose: modifier bit 0x02 and usage 0xE1 in the first slot. With
    // an empty state, a wrongly cleared slot would go unnoticed.
    convert(converter, key(0x2A, kPress));  // left Shift held
    const HIDReportState before = state;
    LogCapture log;
    for (uint8_t scan : {uint8_t{0x54}, uint8_t{0x9C}, uint8_t{0x00}}) {
        for (uint8_t upDown : {kPress, kRelease}) {
            SCOPED_TRACE(scan);
            EXPECT_EQ(Bytes{}, convert(converter, key(scan, upDown)));
            EXPECT_EQ(before.modifiers, state.modifiers);
            EXPECT_EQ(0, std::memcmp(before.keys, state.keys, sizeof state.keys));
        }
    }
    // The message prints the scan code in decimal: 84 is 0x54.
    EXPECT_TRUE(log.has("brackenfold::HIDMediaReportConverter::parseKeyboardEvent() failed translating keycode: 84"));
    EXPECT_TRUE(log.has("brackenfold::HIDMediaReportConverter::parseKeyboardEvent() Currently not translating such "
                        "keys because they usually have an effect on Windows so they are not considered "
                        "transferrable"));
    // Logged by the outer step after either of the two reasons above, so a refused key leaves two
    // lines.
    EXPECT_TRUE(log.has("brackenfold::HIDMediaReportConverter::convertToReport() error parsing keyboard event."));
}

// A translator that answers one configurable consumer usage for the scan code
// 0x10, no system-control usage, and the keyboard usage of Q for 0x10.
class FixedConsumerTranslator final : public IHIDKeyTranslator {
public:
    explicit FixedConsumerTranslator(uint32_t consumerUsage) : m_consumer(consumerUsage) {}
    HIDTypes::eUSBHIDKeyCodes translateKey(int32_t scan) override
    {
        // Usage 0x14 is what the tests recognise as the keyboard report of Q when the consumer
        // usage has been discarded.
        return static_cast<HIDTypes::eUSBHIDKeyCodes>(scan == 0x10 ? 0x14 : 0xFFFFFFFFu);
    }
    // The converter does not call this one; it works from scan codes only.
    HIDTypes::eUSBHIDKeyCodes translateVirtualKey(int32_t) override { return HIDTypes::USB_HID_KEY_NONE; }
    BluetoothHIDClientTypes::eUSBHIDConsumerKeyCodes translateConsumerKey(int32_t scan) override
    {
        // Hands the configured number over in full width, so that a case can also set bits above
        // the low 16.
        return static_cast<BluetoothHIDClientTypes::eUSBHIDConsumerKeyCodes>(scan == 0x10 ? m_consumer
                                                                                          : 0xFFFFFFFFu);
    }
    BluetoothHIDClientTypes::eUSBHIDSystemControlKeyCodes translateSystemControlKey(int32_t) override
    {
        // With no system-control answer, a discarded consumer usage goes straight on to the
        // keyboard table.
        return BluetoothHIDClientTypes::USB_HID_SYSTEM_NONE;
    }

private:
    uint32_t m_consumer;
};

// Tries both ends of each range and their neighbours: 0x36 gives id 5 and 0x37 is discarded, 0x5F
// is discarded and 0x60 gives id 4, and 0x2CC is the last usage accepted.
TEST_F(ConverterTest, ConsumerUsageRangeChoosesTheReportIdOrFallsThroughToTheKeyboard)
{
    const Bytes keyboardQ = {0xA1, 0x02, 0x00, 0x00, 0x14, 0, 0, 0, 0, 0};
    struct Case {
        uint32_t usage;
        Bytes press;    // empty: discarded, the keyboard report of Q follows
    } cases[] = {
        {0x0000, {}},
        {0x0001, {0xA1, 0x05, 0x01, 0x00, 0x00, 0x00}},
        {0x0036, {0xA1, 0x05, 0x36, 0x00, 0x00, 0x00}},
        {0x0037, {}},
        {0x0040, {}},
        {0x005F, {}},
        {0x0060, {0xA1, 0x04, 0x60, 0x00, 0x00, 0x00}},
        {0x02CC, {0xA1, 0x04, 0xCC, 0x02, 0x00, 0x00}},
        {0x02CD, {}},
        {0x10060, {}},  // a high word must not pass for a low usage
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.usage);
        HIDMediaReportConverter converter(boost::make_shared<FixedConsumerTranslator>(c.usage));
        // Needed because a discarded usage ends as a held Q; kept, it would push the Q of the next
        // discarded case into the second slot.
        state = HIDReportState{};
        LogCapture log;
        const bool discarded = c.press.empty();
        EXPECT_EQ(discarded ? keyboardQ : c.press, convert(converter, key(0x10, kPress)));
        char line[160];
        // The same format as in the converter: at least four hex digits, so 0x37 is looked up as
        // 0037 and 0x10060 as 10060.
        std::snprintf(line, sizeof line,
                      "brackenfold::HIDMediaReportConverter::convertToReport() %04x is out of range consumer key. "
                      "discarding.",
                      c.usage);
        // Checked in both directions: the line has to be there for a discarded usage and absent
        // for an accepted one.
        EXPECT_EQ(discarded, log.has(line));
        if (!discarded) {
            // The release sends usage 0 under the same report id.
            const Bytes release = {0xA1, c.press[1], 0x00, 0x00, 0x00, 0x00};
            // The id is taken from the expected press, which ties the release to the same report.
            EXPECT_EQ(release, convert(converter, key(0x10, kRelease)));
        }
    }
}

TEST_F(ConverterTest, ConverterNeedsATranslator)
{
    // An empty pointer has to be refused at construction, before any key could reach it.
    EXPECT_THROW(HIDMediaReportConverter(boost::shared_ptr<IHIDKeyTranslator>()), std::invalid_argument);
}

// --- Mouse -----------------------------------------------------------------------

TEST_F(ConverterTest, RelativeMouseReports)
{
    using M = IInputMediaBufferMouse;
    // The nine expected bytes are 0xA1, id 1, the buttons, then x, y and wheel with 16 bits each,
    // low byte first.
    struct Step {
        int32_t x, y;
        uint8_t event;
        Bytes report;
    };
    // One run with a shared state, so the order matters: the button byte grows 01, 03, 07 with the
    // presses and shrinks 06, 04, 00 with the releases. The left press at 5,5 expects zero
    // movement. In the third step -0x10002 is 0xFFFEFFFE as 32 bits, so its low half goes out as
    // FE FF.
    const std::vector<Step> steps = {
        {-1, 2, M::MOVE, {0xA1, 0x01, 0x00, 0xFF, 0xFF, 0x02, 0x00, 0x00, 0x00}},
        {-32768, 32767, M::MOVE, {0xA1, 0x01, 0x00, 0x00, 0x80, 0xFF, 0x7F, 0x00, 0x00}},
        {0x12345, -0x10002, M::MOVE, {0xA1, 0x01, 0x00, 0x45, 0x23, 0xFE, 0xFF, 0x00, 0x00}},  // low 16 bits
        {5, 5, M::LEFT_DOWN, {0xA1, 0x01, 0x01, 0, 0, 0, 0, 0, 0}},
        {0, 0, M::RIGHT_DOWN, {0xA1, 0x01, 0x03, 0, 0, 0, 0, 0, 0}},
        {0, 0, M::MIDDLE_DOWN, {0xA1, 0x01, 0x07, 0, 0, 0, 0, 0, 0}},
        {3, -4, M::MOVE, {0xA1, 0x01, 0x07, 0x03, 0x00, 0xFC, 0xFF, 0x00, 0x00}},  // drag keeps the buttons
        {0, 0, M::LEFT_UP, {0xA1, 0x01, 0x06, 0, 0, 0, 0, 0, 0}},
        {9, -3, M::WHEEL, {0xA1, 0x01, 0x06, 0x00, 0x00, 0x00, 0x00, 0xFD, 0xFF}},
        {9, 120, M::WHEEL_ALT, {0xA1, 0x01, 0x06, 0x00, 0x00, 0x00, 0x00, 0x78, 0x00}},
        {0, 0, M::RIGHT_UP, {0xA1, 0x01, 0x04, 0, 0, 0, 0, 0, 0}},
        {0, 0, M::MIDDLE_UP, {0xA1, 0x01, 0x00, 0, 0, 0, 0, 0, 0}},
        {7, 7, 9, {0xA1, 0x01, 0x00, 0, 0, 0, 0, 0, 0}},  // unknown event: empty report
    };
    auto converter = make(false);
    for (size_t i = 0; i < steps.size(); ++i)
        EXPECT_EQ(steps[i].report, convert(converter, mouse(steps[i].x, steps[i].y, steps[i].event))) << "step " << i;
}

TEST_F(ConverterTest, AbsolutePointerReports)
{
    using M = IInputMediaBufferMouse;
    // The nine expected bytes are 0xA1, id 3, the flags byte, x and y with 16 bits each, and a
    // 16-bit tip, low bytes first.
    struct Step {
        int32_t x, y;
        uint8_t event;
        Bytes report;
    };
    // Also one sequence. The tip follows the left button during moves but is 0 in the report of
    // the right press; the move after it shows 1 again, because the state still holds the left
    // button. The last step sends 0x10000 as 0, since only the low 16 bits go out.
    const std::vector<Step> steps = {
        {0x1234, 0x5678, M::MOVE, {0xA1, 0x03, 0x21, 0x34, 0x12, 0x78, 0x56, 0x00, 0x00}},
        {0x0100, 0x0200, M::LEFT_DOWN, {0xA1, 0x03, 0x21, 0x00, 0x01, 0x00, 0x02, 0x01, 0x00}},
        {0x0101, 0x0202, M::MOVE, {0xA1, 0x03, 0x21, 0x01, 0x01, 0x02, 0x02, 0x01, 0x00}},  // still touching
        {0x0101, 0x0202, M::RIGHT_DOWN, {0xA1, 0x03, 0x21, 0x01, 0x01, 0x02, 0x02, 0x00, 0x00}},
        {0x0102, 0x0203, M::MOVE, {0xA1, 0x03, 0x21, 0x02, 0x01, 0x03, 0x02, 0x01, 0x00}},  // right left it held
        {0x0102, 0x0203, M::LEFT_UP, {0xA1, 0x03, 0x21, 0x02, 0x01, 0x03, 0x02, 0x00, 0x00}},
        {0xFFFF, 0x10000, M::MOVE, {0xA1, 0x03, 0x21, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00}},
    };
    auto converter = make(false);
    for (size_t i = 0; i < steps.size(); ++i)
        EXPECT_EQ(steps[i].report,
                  convert(converter, mouse(steps[i].x, steps[i].y, steps[i].event), HIDMediaReportConverter::MOUSE_ABSOLUTE))
            << "step " << i;
}

TEST_F(ConverterTest, DigitizerReportsCountContactsAndWrap)
{
    auto converter = make(false);
    // Each call sends one digitizer report and so raises the contact count by one; the checks
    // below depend on how many calls came before them.
    auto digitizer = [&](int32_t x, int32_t y, uint8_t event) {
        return convert(converter, mouse(x, y, event), HIDMediaReportConverter::MOUSE_DIGITIZER);
    };
    // The 21 bytes in order: 0xA1, id, tip, a zero, x and its high half, y and its high half,
    // width, height, two zeros, the contact count and the number of contacts. The count is 0 in
    // this first report.
    const Bytes first = {0xA1, 0x03, 0x00, 0x00, 0x34, 0x12, 0x00, 0x00, 0x78, 0x56, 0x00,
                         0x00, 0xFF, 0x0F, 0xFF, 0x0F, 0x00, 0x00, 0x00, 0x00, 0x01};
    EXPECT_EQ(first, digitizer(0x1234, 0x5678, IInputMediaBufferMouse::MOVE));

    Bytes pressed = digitizer(0x10, 0x20, IInputMediaBufferMouse::LEFT_DOWN);
    // An assertion that ends the test, because the lines after it index the vector and would read
    // past the end of a shorter one.
    ASSERT_EQ(21u, pressed.size());
    EXPECT_EQ(0x01, pressed[2]);  // tip
    // The count's low byte: this is the second report, and the first one carried 0.
    EXPECT_EQ(0x01, pressed[18]);
    EXPECT_EQ(0x00, pressed[19]);
    Bytes moved = digitizer(0x11, 0x21, IInputMediaBufferMouse::MOVE);
    ASSERT_EQ(21u, moved.size());
    EXPECT_EQ(0x01, moved[2]);
    EXPECT_EQ(0x02, moved[18]);
    // The state is one ahead of the last report sent: that one carried 2, and the next will carry
    // 3.
    EXPECT_EQ(3, state.contactCount);

    // Jumps to the largest count, so that the wrap is reached without sending 65535 reports.
    state.contactCount = 0xFFFF;
    Bytes last = digitizer(0, 0, IInputMediaBufferMouse::LEFT_UP);
    ASSERT_EQ(21u, last.size());
    // The release clears the left button pressed earlier, so the tip is 0 here and would stay 0 in
    // a following move.
    EXPECT_EQ(0x00, last[2]);
    EXPECT_EQ(0xFF, last[18]);
    EXPECT_EQ(0xFF, last[19]);
    // Increased from 0xFFFF, the 16-bit count is 0 again, and the next report has to carry that 0.
    EXPECT_EQ(0, state.contactCount);
    Bytes wrapped = digitizer(0, 0, IInputMediaBufferMouse::MOVE);
    ASSERT_EQ(21u, wrapped.size());
    EXPECT_EQ(0x00, wrapped[18]);
    EXPECT_EQ(0x00, wrapped[19]);
    EXPECT_EQ(1, state.contactCount);
}

// --- Frames that give no report ---------------------------------------------------

// A frame whose record the host filled: any type, size and buffer.
class HostFrame : public IMediaBuffer {
public:
    // A negative size still comes with one byte of record.
    HostFrame(uint8_t type, int32_t size, bool withBuffer) : m_type(type), m_size(size), m_withBuffer(withBuffer)
    {
        // A negative size must not be used as the vector's length. One byte is allocated instead,
        // so the pointer is valid and only the size check can refuse the frame.
        m_record.assign(size < 0 ? 1 : size, 0);
    }
    uint8_t getType() override { return m_type; }
    int32_t getSize() override { return m_size; }
    // Null either on request or when the record is empty, so a frame of size 0 also comes without
    // a buffer.
    uint8_t* getRawBuffer() override { return m_withBuffer && !m_record.empty() ? m_record.data() : nullptr; }

private:
    uint8_t m_type;
    int32_t m_size;
    bool m_withBuffer;
    std::vector<uint8_t> m_record;
};

// Goes through each reason for a refusal: no frame, another frame type, an unknown mouse type, no
// buffer, and a record that is too short. Each has to clear the report and leave the state as it
// was.
TEST_F(ConverterTest, FramesWithoutAReportGiveFalseAndChangeNothing)
{
    auto converter = make(false);
    // Values other than zero in every part of the state, so that a stray write is visible. The
    // left release with mouse type 0xFFFFFFFF, for example, would turn 0x05 into 0x04 if it were
    // applied.
    state.buttons = 0x05;
    state.modifiers = 0x02;
    state.keys[0] = 0xE1;
    state.contactCount = 7;
    const HIDReportState before = state;
    LogCapture log;

    // The sizes sit just under the limits: 7 bytes against the 8-byte keyboard record, 19 against
    // the 20-byte mouse record. The rows with size -1 have a buffer, so they depend on the signed
    // comparison.
    struct Case {
        const char* name;
        boost::shared_ptr<IMediaBuffer> frame;
        uint32_t mouseType;
    } cases[] = {
        {"null frame", nullptr, HIDMediaReportConverter::MOUSE_RELATIVE},
        {"touch frame", boost::make_shared<IInputMediaBufferTouch>(1, 10, 10, IInputMediaBufferTouch::PRESS, false),
         HIDMediaReportConverter::MOUSE_DIGITIZER},
        {"plain buffer", boost::make_shared<IMediaBuffer>(), HIDMediaReportConverter::MOUSE_RELATIVE},
        {"mouse type 3", mouse(1, 1, IInputMediaBufferMouse::LEFT_DOWN), 3},
        {"mouse type 0xFFFFFFFF", mouse(1, 1, IInputMediaBufferMouse::LEFT_UP), 0xFFFFFFFFu},
        {"keyboard without buffer", boost::make_shared<HostFrame>(9, 8, false), 2},
        {"keyboard of 7 bytes", boost::make_shared<HostFrame>(9, 7, true), 2},
        {"keyboard of 0 bytes", boost::make_shared<HostFrame>(9, 0, true), 2},
        {"mouse without buffer", boost::make_shared<HostFrame>(10, 20, false), 2},
        {"mouse of 19 bytes", boost::make_shared<HostFrame>(10, 19, true), 1},
        {"mouse of 12 bytes", boost::make_shared<HostFrame>(10, 12, true), 0},
        {"mouse of size -1", boost::make_shared<HostFrame>(10, -1, true), 1},
        {"keyboard of size -1", boost::make_shared<HostFrame>(9, -1, true), 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HIDReport report;
        // Leftovers of an earlier report, which the converter has to clear even when it returns
        // false.
        report.bytes[0] = 0x55;
        report.size = 9;
        EXPECT_FALSE(converter.convertToReport(c.frame, c.mouseType, state, report));
        EXPECT_EQ(0u, report.size);
        EXPECT_EQ(0, report.bytes[0]);
        EXPECT_EQ(before.buttons, state.buttons);
        EXPECT_EQ(before.modifiers, state.modifiers);
        EXPECT_EQ(before.contactCount, state.contactCount);
        EXPECT_EQ(0, std::memcmp(before.keys, state.keys, sizeof state.keys));
    }
    // Only the frames without their record are logged.
    EXPECT_FALSE(log.has("frame of type 28"));
    // A plain buffer reports type 0 and is turned away by the type check, before the size check
    // that logs.
    EXPECT_FALSE(log.has("frame of type 0"));
    EXPECT_TRUE(log.has("frame of type 9 without its 8-byte record (7 bytes); dropped."));
    EXPECT_TRUE(log.has("frame of type 10 without its 20-byte record (19 bytes); dropped."));
}

// The counterpart to the short records above: exactly 8 bytes are enough, and the host's frame
// class makes no difference.
TEST_F(ConverterTest, HostFrameOfFullSizeIsConverted)
{
    auto converter = make(false);
    auto frame = boost::make_shared<HostFrame>(9, 8, true);
    // The scan code is the first byte of the record. The others stay zero, and a zero event byte
    // means pressed.
    frame->getRawBuffer()[0] = 0x1E;  // A, pressed
    EXPECT_EQ((Bytes{0xA1, 0x02, 0x00, 0x00, 0x04, 0, 0, 0, 0, 0}), convert(converter, frame));
}

// A memberwise copy would take over the data pointer and leave it aimed at the other report's
// bytes, which is wrong as soon as that report changes or goes away.
TEST(HIDReportTest, CopyPointsAtItsOwnBytes)
{
    HIDReport original;
    original.bytes[0] = 0xA1;
    original.size = 3;
    // The copy constructor does not set data itself; the member's default initialiser points it at
    // the new object's bytes.
    HIDReport copy(original);
    EXPECT_EQ(copy.bytes, copy.data);
    EXPECT_EQ(0xA1, copy.data[0]);
    HIDReport assigned;
    // Assignment goes through a separate operator, so it needs its own check.
    assigned = original;
    EXPECT_EQ(assigned.bytes, assigned.data);
    EXPECT_EQ(3u, assigned.size);
}

// The trace object in the constructor is local to it, so the line for leaving is written when the
// constructor ends and not when the converter is destroyed. Both lines can therefore be checked
// while the converter still exists.
TEST(HIDMediaReportConverterTest, ConstructionTracesItsEntryAndExit)
{
    LogCapture log;
    KVStore parameters;
    HIDMediaReportConverter converter(parameters);
    const std::string name = "brackenfold::HIDMediaReportConverter::HIDMediaReportConverter";
    EXPECT_TRUE(log.has("Entering function " + name));
    EXPECT_TRUE(log.has("Leaving function " + name));
}

}  // namespace
