// The HID report converter given arbitrary frames: any type, any payload size
// (also none), any record bytes, mouse type and carried-over state, for both
// key layouts. A report never reaches past its own bytes.
#include <cstdint>
#include <cstdlib>
#include <string>

#include <boost/make_shared.hpp>

#include "core/common/KVStore.h"
#include "core/hid/HIDMediaReportConverter.h"
#include "fuzz/FuzzInput.h"

namespace {

using brackenfold::HIDMediaReportConverter;
using brackenfold::HIDReport;
using brackenfold::HIDReportState;
using brackenfold::IMediaBuffer;

// A frame as a host may hand one over: its type, its size and its bytes all
// chosen freely; the payload is exactly as long as given.
class ArbitraryFrame : public IMediaBuffer {
public:
    ArbitraryFrame(uint8_t type, std::string payload, bool hasBuffer)
        : m_type(type), m_payload(std::move(payload)), m_hasBuffer(hasBuffer)
    {
    }
    uint8_t getType() override { return m_type; }
    uint32_t getSize() override { return static_cast<uint32_t>(m_payload.size()); }
    uint8_t* getRawBuffer() override { return m_hasBuffer ? reinterpret_cast<uint8_t*>(m_payload.data()) : nullptr; }
    uint8_t* map() override { return getRawBuffer(); }

private:
    uint8_t m_type;
    std::string m_payload;
    bool m_hasBuffer;
};

HIDMediaReportConverter& converter(bool appleLayout)
{
    auto make = [](bool layout) {
        brackenfold::KVStore parameters;
        parameters.setBoolAt("apple", layout);
        return new HIDMediaReportConverter(parameters);
    };
    static HIDMediaReportConverter* const plain = make(false);
    static HIDMediaReportConverter* const apple = make(true);
    return appleLayout ? *apple : *plain;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    bffuzz::FuzzInput input(data, size);
    HIDReportState state;
    state.buttons = input.take<uint8_t>();
    state.contactCount = input.take<uint16_t>();
    state.modifiers = input.take<uint8_t>();
    for (auto& key : state.keys) key = input.take<uint8_t>();
    HIDMediaReportConverter& chosen = converter(input.takeBool());
    // Several frames in a row over the same state, as on one link.
    while (input.left() > 0) {
        uint8_t kind = input.take<uint8_t>();
        uint8_t type = kind & 0x80 ? input.take<uint8_t>() : static_cast<uint8_t>(9 + (kind & 1));
        uint32_t mouseType = input.take<uint8_t>() % 4;
        bool hasBuffer = (kind & 0x40) == 0;
        auto frame = boost::make_shared<ArbitraryFrame>(type, input.takeBytes(32), hasBuffer);
        HIDReport report;
        bool made = chosen.convertToReport(frame, mouseType, state, report);
        if (report.data != report.bytes || report.size > HIDReport::kCapacity) std::abort();
        if (made != (report.size > 0)) std::abort();
    }
    return 0;
}
