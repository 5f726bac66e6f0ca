// Demo host: plays the PC side against the simulated platform with the parts of
// the module that exist: logging to its file, the crash handler, a known phone's
// address and parameters, error messages, protected files, and keys and mouse
// moves turned into the HID reports the phone would receive.
#include <cstdio>
#include <string>
#include <vector>

#include <boost/make_shared.hpp>

#include "core/common/CExceptionHandler.h"
#include "core/common/CMacAddress.h"
#include "core/common/Clock.h"
#include "core/common/KVStore.h"
#include "core/common/OSALFactory.h"
#include "core/common/Logging.h"
#include "core/common/ThreadUtils.h"
#include "core/common/cifstream.h"
#include "core/common/cofstream.h"
#include "core/errors/ErrorAreas.h"
#include "core/hid/HIDMediaReportConverter.h"
#include "core/input/IMouseReverser.h"
#include "core/input/IInputMediaBufferKeyboard.h"
#include "core/input/IInputMediaBufferMouse.h"
#include "platform/control.h"
#include "platform/windows.h"

using namespace brackenfold;

namespace {

std::string hex(const HIDReport& report)
{
    std::string out;
    char byte[4];
    for (uint32_t i = 0; i < report.size; ++i) {
        std::snprintf(byte, sizeof byte, i ? " %02X" : "%02X", report.data[i]);
        out += byte;
    }
    return out;
}

std::string narrow(const std::wstring& text) { return bfp::wideToUtf8(text); }

void sendKeys(HIDMediaReportConverter& converter, HIDReportState& state, const char* label,
              const std::vector<std::pair<uint8_t, uint8_t>>& keys)
{
    std::printf("demo: keys \"%s\"\n", label);
    for (const auto& key : keys) {
        HIDReport report;
        auto frame = boost::make_shared<IInputMediaBufferKeyboard>(key.first, key.second, 0xFFFFFFFFu, false);
        if (converter.convertToReport(frame, HIDMediaReportConverter::MOUSE_RELATIVE, state, report))
            std::printf("  scan 0x%02X %-4s -> %s\n", key.first, key.second ? "up" : "down", hex(report).c_str());
    }
}

}  // namespace

int main()
{
    bfsim_debug_set_capture(0);

    // The host's settings come first: they act when the first line is logged.
    wchar_t temp[MAX_PATH];
    DWORD n = GetTempPathW(MAX_PATH, temp);
    std::wstring folder = std::wstring(temp, n) + L"bfdemo";
    set_log_folder(folder);
    set_log_level(1);
    CExceptionHandler crashHandler;

    bfremote_log_fmt(LOG_LEVEL_INFO, "BFREMOTE", "%s() demo host started", "main");
    std::printf("demo: log file %s%s\n", narrow(get_log_directory()).c_str(), narrow(get_log_name()).c_str());
    std::printf("demo: host version %s\n", narrow(CExceptionHandler::GetVersion()).c_str());

    // The paired phone and its parameters.
    CMacAddress phone(0x001A7DDA7113ULL);
    KVStore parameters;
    parameters.setStringAt("hint", "android");
    parameters.setBoolAt("apple", false);
    std::printf("demo: phone %s, hint %s\n", narrow(phone.getStdStringAddress()).c_str(),
                parameters.getStringAt("hint", "").c_str());

    // Errors of the areas as the host would show them.
    boost::system::error_code notReady = DriverErrors::NotReady;
    std::printf("demo: driver error %d: %s\n", notReady.value(), notReady.message().c_str());

    // A file protected by the data-protection service.
    std::wstring secret = folder + L"/pairing.bin";
    {
        cofstream out(secret);
        out << "link key for " << narrow(phone.getStdStringAddress());
    }
    {
        cifstream in(secret);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::printf("demo: protected file read back: \"%s\"\n", text.c_str());
    }

    // Keys and mouse moves become the HID reports sent to the phone.
    // The parts come from the implementation registry by interface name.
    auto converterPart = OSALFactory::instance().create<HIDMediaReportConverter>(parameters, "");
    HIDMediaReportConverter& converter = *converterPart;
    HIDReportState state;
    sendKeys(converter, state, "Hi", {{0x2A, 0}, {0x23, 0}, {0x23, 1}, {0x2A, 1}, {0x17, 0}, {0x17, 1}});
    sendKeys(converter, state, "Home", {{0xC7, 0}, {0xC7, 1}});

    auto reverserPart = OSALFactory::instance().create<IMouseReverser>(parameters, "android");
    IMouseReverser& reverser = *reverserPart;
    std::printf("demo: mouse moves (wanted on the phone -> raw move -> report)\n");
    for (int step = 0; step < 5; ++step) {
        int dx = 40, dy = -16;
        reverser.reverse(dx, dy);
        HIDReport report;
        auto frame = boost::make_shared<IInputMediaBufferMouse>(static_cast<uint32_t>(dx), static_cast<uint32_t>(dy),
                                                                IInputMediaBufferMouse::MOVE, false);
        if (converter.convertToReport(frame, HIDMediaReportConverter::MOUSE_RELATIVE, state, report))
            std::printf("  (40, -16) -> (%d, %d) -> %s\n", dx, dy, hex(report).c_str());
        // The phone accelerates what was sent; the model follows it.
        reverser.accelerate(dx, dy, SteadyClock::now());
        Sleep(8);
    }

    bfremote_log_fmt(LOG_LEVEL_INFO, "BFREMOTE", "%s() demo host done after %lld us", "main",
                     static_cast<long long>(elapsedMicrosSinceStart()));
    std::printf("demo: done\n");
    return 0;
}
