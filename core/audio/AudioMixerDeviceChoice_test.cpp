/*
 * Checks which playback endpoint the mixer follows when Bluetooth devices are present, and what it
 * tells its listeners about the choice. A test first puts the registry setting and the simulated
 * endpoints in place, then lets runPlayback build, start, question and stop a mixer, and compares
 * the returned strings or the captured log lines. The simulation is state shared by the rows of a
 * table, so the loops reset it before setting a row up. The info reports and the followed id are
 * compared separately because they can name different endpoints.
 */
#include <gtest/gtest.h>

#include <functional>
#include <future>

#include "core/audio/AudioMixer.h"
#include "core/audio/AudioTestFixture.h"
#include "platform/text.h"

namespace brackenfold {
namespace {

using testing::AudioTest;
using Strings = std::vector<std::string>;

// The mixer lives and dies inside runPlayback, so its COM references and registrations are gone
// before the base fixture's TearDown counts what is left.
class DeviceChoiceTest : public AudioTest {
protected:
    // Starts a mixer, waits for its completion and returns what it said about
    // playback: the info reports, then the last report ("report <code> <bt>"),
    // then the followed device's id.
    Strings runPlayback(bool trackBtDevice)
    {
        AudioMixer mixer(0, trackBtDevice);
        Strings said;
        // Guards said against info reports from another thread while the mixer runs. The last two
        // entries are added without it after stop, which relies on no slot running any more.
        std::mutex lock;
        mixer.onDeviceInfo.connect([&](std::wstring name, std::wstring enumerator, std::wstring details, bool isOut,
                                       AudioMixer::AudioDeviceInfoType type) {
            if (!isOut) return;
            std::lock_guard<std::mutex> guard(lock);
            said.push_back("info " + bfp::wideToUtf8(name) + "|" + bfp::wideToUtf8(enumerator) + "|" +
                           bfp::wideToUtf8(details) + "|" + std::to_string(type));
        });
        std::string report;
        // A later report overwrites an earlier one, so only the outcome of the last playback
        // report is compared.
        mixer.onDefaultDeviceChanged.connect([&](boost::system::error_code code, bool isOut, bool bt) {
            if (isOut) report = "report " + std::to_string(code.value()) + " " + std::to_string(bt);
        });
        // The completion shares ownership of the promise, so the promise stays valid for it even
        // if the wait below gives up first.
        auto done = std::make_shared<std::promise<void>>();
        mixer.start(15, [done](const boost::system::error_code&) { done->set_value(); });
        // This has to be an EXPECT: gtest's ASSERT macros return without a value and do not
        // compile in a function that returns Strings.
        EXPECT_EQ(done->get_future().wait_for(std::chrono::seconds(5)), std::future_status::ready);
        // The id must be read before stop, because a stopped mixer answers with an empty one.
        std::wstring id = mixer.getDefaultAudioDeviceId(true);
        mixer.stop();
        said.push_back(report);
        said.push_back("follows " + bfp::wideToUtf8(id));
        return said;
    }

    static void addBtDefault(const char* enumerator = "BTHENUM")
    {
        addOut("bt", "BT Headset", enumerator);
        // The default is set explicitly because rows may add other endpoints first, and the first
        // endpoint added otherwise serves as the default.
        ASSERT_EQ(bfsim_coreaudio_set_default(0, 0, "bt"), 1);
    }
};

// The trailing 0 is the type sent with the default endpoint; reports about a substitute carry 1.
const char* const kBtInfo = "info BT Headset|BTHENUM|BT Headset details|0";

// Without tracking, BtHeadsetCfg decides what becomes of a Bluetooth default. Absent, stored as a
// string or set to 7 it acts as 0, which keeps the default and reports Bluetooth. With 1 the mixer
// looks for a substitute, and with 2 it keeps the default but reports it as not Bluetooth.
TEST_F(DeviceChoiceTest, TrackingOffFollowsTheDefaultOrItsSubstituteByTheSetting)
{
    struct Row {
        const char* name;
        std::function<void()> setting;
        std::function<void()> endpoints;
        Strings said;
    } rows[] = {
        {"absent, Bluetooth default", [] {}, [] { addBtDefault(); },
         {kBtInfo, "report 0 1", "follows bt"}},
        {"a string acts as 0",
         [] { bfsim_registry_set_string("HKLM", "Software\\Quarn\\Corvel", "BtHeadsetCfg", "1"); },
         [] { addBtDefault(); }, {kBtInfo, "report 0 1", "follows bt"}},
        {"7 acts as 0", [] { setBtHeadsetCfg(7); }, [] { addBtDefault(); }, {kBtInfo, "report 0 1", "follows bt"}},
        {"0, hands-free default in lower case", [] { setBtHeadsetCfg(0); }, [] { addBtDefault("bthhfenum"); },
         {"info BT Headset|bthhfenum|BT Headset details|0", "report 0 1", "follows bt"}},
        {"0, default not Bluetooth", [] { setBtHeadsetCfg(0); },
         [] { addOut("spk", "Speakers", "HDAUDIO"); },
         {"info Speakers|HDAUDIO|Speakers details|0", "info |||1", "report 0 0", "follows spk"}},
        {"1, USB beats an earlier built-in speaker", [] { setBtHeadsetCfg(1); },
         [] {
             // Speakers come first in the list, yet the USB endpoint wins, so the search cannot
             // stop at the first non-Bluetooth endpoint. The lower-case "usb" shows that the
             // enumerator is compared without regard to case.
             addOut("spk", "Speakers", "HDAUDIO");
             addOut("usb", "USB Headset", "usb");
             addBtDefault();
         },
         {kBtInfo, "info USB Headset|usb|USB Headset details|1", "report 0 0", "follows usb"}},
        {"1, any other non-Bluetooth endpoint", [] { setBtHeadsetCfg(1); },
         [] {
             // The first endpoint is not the default but is Bluetooth by its hands-free
             // enumerator, so it is passed over and Speakers are taken.
             addOut("hf", "Hands-free", "BTHHFENUM");
             addOut("spk", "Speakers", "HDAUDIO");
             addBtDefault();
         },
         {kBtInfo, "info Speakers|HDAUDIO|Speakers details|1", "report 0 0", "follows spk"}},
        {"1, only Bluetooth endpoints", [] { setBtHeadsetCfg(1); },
         [] {
             // With both endpoints ruled out nothing is followed: the presence code becomes 20241
             // and the id stays empty, although a default exists.
             addOut("hf", "Hands-free", "BthHfEnum");
             addBtDefault();
         },
         {kBtInfo, "info |No device||1", "report 20241 0", "follows "}},
        {"2, Bluetooth default unexamined", [] { setBtHeadsetCfg(2); }, [] { addBtDefault(); },
         {kBtInfo, "report 0 0", "follows bt"}},
        {"no default at all", [] {}, [] {}, {"info |No device||0", "report 20241 0", "follows "}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Rows reuse the ids and the registry value, so a leftover setting would change the rows
        // that expect it to be absent.
        bfsim_reset_all();
        // The microphone keeps recording present. Without it a missing playback device would be
        // reported as 20242, both directions missing, instead of 20241.
        addIn("mic", "Microphone", "USB");
        row.setting();
        row.endpoints();
        EXPECT_EQ(runPlayback(false), row.said);
    }
}

TEST_F(DeviceChoiceTest, WithoutASubstituteTheWorkaroundWarnsAndLeavesTheDirectionWithoutDevice)
{
    setBtHeadsetCfg(1);
    addIn("mic", "Microphone", "USB");
    addBtDefault();
    runPlayback(false);
    EXPECT_TRUE(logged("doFindAudioDevice() Default out audio device 'BT Headset' is BT"));
    EXPECT_TRUE(logged("doFindNonBtDevice() Could not find non-BT audio out device", "warning"));
    EXPECT_TRUE(logged("deviceChangeStep() Unable to find audio out device", "error"));
    // The rejected default must not be opened on the way to the failure.
    EXPECT_EQ(bfsim_coreaudio_call_count("Activate", "bt"), 0);
}

// With tracking on, the info report still describes the default endpoint while the id names the
// Bluetooth one, so the first two rows expect Speakers in one and bt in the other.
TEST_F(DeviceChoiceTest, TrackingOnFollowsTheFirstBluetoothEndpointElseTheDefault)
{
    struct Row {
        const char* name;
        std::function<void()> setup;
        Strings said;
    } rows[] = {
        {"a disabled hands-free endpoint counts",
         [] {
             addOut("spk", "Speakers", "HDAUDIO");
             addOut("bt", "BT Headset", "bthhfenum", DEVICE_STATE_DISABLED);
         },
         // A disabled endpoint has no volume control: the direction is missing but Bluetooth.
         {"info Speakers|HDAUDIO|Speakers details|0", "report 20241 1", "follows bt"}},
        {"setting 1 never reports Bluetooth",
         [] {
             setBtHeadsetCfg(1);
             addOut("spk", "Speakers", "HDAUDIO");
             addOut("bt", "BT Headset", "BTHENUM");
         },
         {"info Speakers|HDAUDIO|Speakers details|0", "report 0 0", "follows bt"}},
        {"no Bluetooth endpoint",
         [] {
             addOut("spk", "Speakers", "HDAUDIO");
             addOut("usb", "USB Headset", "USB");
         },
         {"info Speakers|HDAUDIO|Speakers details|0", "report 0 0", "follows spk"}},
        {"the listing fails",
         [] {
             addOut("spk", "Speakers", "HDAUDIO");
             addOut("bt", "BT Headset", "BTHENUM");
             // Both injected failures end the Bluetooth search without a result, and the mixer
             // falls back to the default instead of reporting a missing device.
             bfsim_coreaudio_fail("EnumAudioEndpoints", nullptr, E_OUTOFMEMORY);
         },
         {"info Speakers|HDAUDIO|Speakers details|0", "report 0 0", "follows spk"}},
        {"a fetch fails",
         [] {
             addOut("spk", "Speakers", "HDAUDIO");
             addOut("bt", "BT Headset", "BTHENUM");
             bfsim_coreaudio_fail("Item", "bt", E_OUTOFMEMORY);
         },
         {"info Speakers|HDAUDIO|Speakers details|0", "report 0 0", "follows spk"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        bfsim_reset_all();
        // Clearing here leaves only the last row's lines in the log, which the check after the
        // loop depends on. The row with the failing fetch therefore has to stay last.
        bfsim_debug_clear();
        addIn("mic", "Microphone", "USB");
        row.setup();
        EXPECT_EQ(runPlayback(true), row.said);
    }
    // The index counts from 0 and covers playback endpoints only: bt is the second of two, hence
    // 1/2.
    EXPECT_TRUE(logged("doFindDeviceOfType() Unable to get device 1/2 for out. Error = 0x8007000e", "error"));
}

TEST_F(DeviceChoiceTest, TrackingOnLogsTheBluetoothEndpointItFound)
{
    addIn("mic", "Microphone", "USB");
    addOut("spk", "Speakers", "HDAUDIO");
    addOut("bt", "BT Headset", "BTHENUM", DEVICE_STATE_DISABLED);
    runPlayback(true);
    EXPECT_TRUE(logged("doFindDeviceOfType() Found device (1/2) for out"));
    // The state 0x2 is DEVICE_STATE_DISABLED: the search accepts the endpoint, and only the later
    // activation fails.
    EXPECT_TRUE(logged("doFindBtDevice() Found BT out device 'BT Headset', state=0x2"));
    EXPECT_TRUE(logged("doFindBtDevice() Could not find BT audio in device"));
    EXPECT_TRUE(logged("openVolume() Activate failed for out device. Error = 0x88890004", "error"));
    EXPECT_TRUE(logged("deviceChangeStep() Failed to open out device", "error"));
}

// An error of 0x0 means that the read itself succeeded but gave no usable text; a failed call logs
// its own code, such as 0x80070005 for E_ACCESSDENIED.
TEST_F(DeviceChoiceTest, AnUnreadablePropertyReadsAsEmptyWithItsFailureLine)
{
    struct Row {
        const char* name;
        std::function<void()> setup;
        std::string line;
    } rows[] = {
        {"a number", [] { bfsim_coreaudio_set_property_kind("spk", 0, 3); },
         "getDeviceName() Unable to get device name. Error: 0x0"},
        {"a null text", [] { bfsim_coreaudio_set_property_kind("spk", 1, 2); },
         "getDeviceDetails() Unable to get device details. Error: 0x0"},
        {"absent", [] { bfsim_coreaudio_set_property_kind("spk", 2, 1); },
         "getDeviceEnumeratorName() Unable to get device enumerator name. Error: 0x0"},
        {"a failed read", [] { bfsim_coreaudio_fail("GetValue", "spk", E_ACCESSDENIED); },
         "getDeviceName() Unable to get device name. Error: 0x80070005"},
        {"no store", [] { bfsim_coreaudio_fail("OpenPropertyStore", "spk", E_ACCESSDENIED); },
         "getDeviceName() Unable to open property store. Error: 0x80070005"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        bfsim_reset_all();
        bfsim_debug_clear();
        addIn("mic", "Microphone", "USB");
        addOut("spk", "Speakers", "HDAUDIO");
        // Runs after addOut because it alters the endpoint spk, which has to exist by then.
        row.setup();
        Strings said = runPlayback(false);
        // runPlayback appends the followed id last, so back() finds it however many info reports
        // came before.
        EXPECT_EQ(said.back(), "follows spk") << "the device is followed all the same";
        EXPECT_TRUE(logged(row.line, "error"));
    }
}

}  // namespace
}  // namespace brackenfold
