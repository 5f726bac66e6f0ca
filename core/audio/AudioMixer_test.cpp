/*
 * Drives a mixer against simulated Core Audio endpoints and checks its signals, recorded state,
 * log lines and COM bookkeeping from start to stop. Work runs on the mixer's own thread while
 * volume notifications come from the simulation, so the tests need two kinds of waiting:
 * bfsim_coreaudio_wait_idle lets pending notifications finish, and a call of
 * getDefaultAudioDeviceId returns only after the tasks queued before it. Where a notification
 * queues a task, the waits must come in that order. Most tests connect the journal after the
 * start, so that the reports of opening stay out of it.
 */
#include "core/audio/AudioMixer.h"

#include <gtest/gtest.h>

#include <future>
#include <stdexcept>

#include "core/audio/AudioTestFixture.h"
#include "core/errors/ErrorAreas.h"
#include "platform/text.h"

namespace brackenfold {
namespace {

using testing::AudioTest;
using Strings = std::vector<std::string>;

std::string dir(bool isOut) { return isOut ? "out" : "in"; }

// The slots write to the base fixture's journal, which takes its own lock, so signals from
// different threads form one ordered list. They capture the fixture, which outlives the mixers
// local to a test.
class MixerTest : public AudioTest {
protected:
    // Journals the mixer's signals: "volume out 8", "mute in 1", "report out 20240 0"
    // (presence code and Bluetooth answer) and "info out name|enumerator|details|type".
    void listen(AudioMixer& mixer)
    {
        mixer.onVolumeChanged.connect(
            [this](bool isOut, int32_t v) { journal.add("volume " + dir(isOut) + " " + std::to_string(v)); });
        mixer.onMuteChanged.connect(
            [this](bool isOut, bool m) { journal.add("mute " + dir(isOut) + " " + std::to_string(m)); });
        mixer.onDefaultDeviceChanged.connect([this](boost::system::error_code code, bool isOut, bool bt) {
            journal.add("report " + dir(isOut) + " " + std::to_string(code.value()) + " " + std::to_string(bt));
        });
        mixer.onDeviceInfo.connect([this](std::wstring name, std::wstring enumerator, std::wstring details,
                                          bool isOut, AudioMixer::AudioDeviceInfoType type) {
            journal.add("info " + dir(isOut) + " " + bfp::wideToUtf8(name) + "|" + bfp::wideToUtf8(enumerator) + "|" +
                        bfp::wideToUtf8(details) + "|" + std::to_string(type));
        });
    }

    // Starts with 15 steps and waits for the completion; returns its code.
    boost::system::error_code startAndWait(AudioMixer& mixer)
    {
        // The promise is shared with the completion so that it lives as long as the callback. It
        // can be set only once: a start that completed twice would make set_value throw.
        auto done = std::make_shared<std::promise<boost::system::error_code>>();
        auto result = done->get_future();
        mixer.start(15, [done](const boost::system::error_code& code) { done->set_value(code); });
        EXPECT_EQ(result.wait_for(std::chrono::seconds(5)), std::future_status::ready);
        return result.get();
    }

    static void addBoth()
    {
        addOut("spk", "Speakers", "HDAUDIO");
        addIn("mic", "Microphone", "USB");
    }
};

// Recording is opened and reported before playback, so the first report still counts playback as
// missing. With both devices present this gives 20241 for "in", then 0 for "out". With playback
// alone it gives 20242, since nothing is open yet, then 20240, since only recording is missing.
TEST_F(MixerTest, StartOpensRecordingThenPlaybackAndCompletesWithThePresence)
{
    struct Row {
        bool out, in;
        int completion;
        Strings reports;
    } rows[] = {
        {true, true, 0, {"report in 20241 0", "report out 0 0"}},
        // The recording report of a lone playback device comes before playback is open.
        {true, false, AudioMixerErrors::NoAudioInDevice, {"report in 20242 0", "report out 20240 0"}},
        {false, true, AudioMixerErrors::NoAudioOutDevice, {"report in 20241 0", "report out 20241 0"}},
        {false, false, AudioMixerErrors::NoAudioInOutDevice, {"report in 20242 0", "report out 20242 0"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE("out " + std::to_string(row.out) + " in " + std::to_string(row.in));
        bfsim_reset_all();
        journal.clear();
        if (row.out) addOut("spk", "Speakers", "HDAUDIO");
        if (row.in) addIn("mic", "Microphone", "USB");
        {
            AudioMixer mixer(0, false);
            listen(mixer);
            boost::system::error_code code = startAndWait(mixer);
            EXPECT_EQ(code.value(), row.completion);
            if (row.completion) {
                // Comparing addresses checks for the very category object of the mixer's errors,
                // because an equal number could also come from another category. A success is left
                // out, as it need not carry this category.
                EXPECT_EQ(&code.category(), &make_error_code(AudioMixerErrors::CoInit).category());
            }
            EXPECT_EQ(journal.with("report"), row.reports);
            // One registration watches the devices and one more belongs to each opened direction,
            // so two devices give 3 and none gives 1.
            EXPECT_EQ(bfsim_coreaudio_registration_count(), 1 + row.out + row.in);
            EXPECT_EQ(bfsim_com_initialize_balance(), 1);
            mixer.stop();
        }
        // Counted after the scope has ended, so that references held until the mixer's destruction
        // are included.
        EXPECT_EQ(bfsim_coreaudio_registration_count(), 0);
        EXPECT_EQ(bfsim_com_outstanding_references(), 0);
        EXPECT_EQ(bfsim_com_initialize_balance(), 0);
    }
}

// A level becomes a step by multiplying with the 15 steps and rounding to the nearest: 0.5 gives
// 7.5 and so 8, 0.03 gives 0.45 and so 0, 0.1 gives 1.5 and so 2. The row 8/15 shows that a level
// set from a step reads back as the same step.
TEST_F(MixerTest, OpeningADeviceReportsItsVolumeInStepsAndItsMute)
{
    struct Row {
        float level;
        int steps;
    } rows[] = {{0.5f, 8}, {0.03f, 0}, {1.0f, 15}, {0.0f, 0}, {8.0f / 15, 8}, {0.1f, 2}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.level);
        bfsim_reset_all();
        journal.clear();
        bfsim_debug_clear();
        addOut("spk", "Speakers", "HDAUDIO");
        // Level and mute are set before the mixer exists, so the single report of each can only
        // come from opening the device.
        bfsim_coreaudio_set_volume("spk", row.level);
        bfsim_coreaudio_set_mute("spk", 1);
        AudioMixer mixer(0, false);
        listen(mixer);
        startAndWait(mixer);
        EXPECT_EQ(journal.with("volume out"), Strings{"volume out " + std::to_string(row.steps)});
        EXPECT_EQ(journal.with("mute out"), Strings{"mute out 1"});
        EXPECT_EQ(mixer.recordedVolume(true), row.steps);
        EXPECT_TRUE(mixer.recordedMute(true));
        EXPECT_TRUE(logged("openVolume() Opened device out (and registered). Volume is " + std::to_string(row.steps) +
                           ", mute"));
        mixer.stop();
    }
}

TEST_F(MixerTest, StartFailuresCompleteWithTheirCodeAndStopLeavesNothingBehind)
{
    struct Row {
        const char* name;
        std::function<void()> fail;
        int code;
        std::string line;
    } rows[] = {
        {"CoInitialize", [] { bfsim_com_fail_initialize(E_OUTOFMEMORY); }, AudioMixerErrors::CoInit,
         "startTask() CoInitialize failed. Error = 0x8007000e"},
        {"enumerator", [] { bfsim_com_fail_create_instance(REGDB_E_CLASSNOTREG); }, AudioMixerErrors::Enumerator,
         "startTask() Failed to create device enumerator. Error = 0x80040154"},
        {"registration",
         [] { bfsim_coreaudio_fail("RegisterEndpointNotificationCallback", nullptr, E_ACCESSDENIED); },
         AudioMixerErrors::AudioDeviceMonitoring,
         "startMonitoring() Cannot monitor audio devices!!! Error = 0x80070005"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        bfsim_reset_all();
        bfsim_debug_clear();
        addBoth();
        // The failure is armed after the reset, which would otherwise wipe it, and before the
        // mixer starts.
        row.fail();
        AudioMixer mixer(0, false);
        EXPECT_EQ(startAndWait(mixer).value(), row.code);
        EXPECT_TRUE(logged(row.line, "error"));
        mixer.stop();
        // The mixer is still alive here, so stop itself has to release everything. Where
        // CoInitialize failed there is nothing to balance; in the other rows a successful one must
        // be undone.
        EXPECT_EQ(bfsim_coreaudio_registration_count(), 0);
        EXPECT_EQ(bfsim_com_outstanding_references(), 0);
        EXPECT_EQ(bfsim_com_initialize_balance(), 0);
    }
}

TEST_F(MixerTest, OutsideChangesOfLevelAndMuteAreReportedFromTheNotification)
{
    addBoth();
    AudioMixer mixer(0, false);
    startAndWait(mixer);
    listen(mixer);

    bfsim_coreaudio_set_volume("spk", 0.5f);
    bfsim_coreaudio_wait_idle();
    EXPECT_EQ(journal.entries(), Strings{"volume out 8"}) << "a level change alone reports no mute";
    // Only the mute changes, yet "volume in 15" is journaled too: a notification reports the level
    // each time, but the mute only when it differs from the recorded one.
    bfsim_coreaudio_set_mute("mic", 1);
    bfsim_coreaudio_wait_idle();
    EXPECT_EQ(journal.entries(), (Strings{"volume out 8", "volume in 15", "mute in 1"}));
    EXPECT_TRUE(logged("OnNotify() Now microphone is mute"));
    EXPECT_TRUE(mixer.recordedMute(false));
    bfsim_coreaudio_raise_volume_notification("mic");
    bfsim_coreaudio_wait_idle();
    // Only the mute entries are counted, because the repeated notification may add another volume
    // entry.
    EXPECT_EQ(journal.with("mute").size(), 1u) << "the same mute again is not a change";
    mixer.stop();
}

TEST_F(MixerTest, SetMuteCallsSetMuteOnceAndTheRecordedMuteFollowsTheNotification)
{
    addBoth();
    AudioMixer mixer(0, false);
    startAndWait(mixer);
    listen(mixer);
    // Holding the notifications back separates the call on the device from its echo, so the
    // recorded mute can be examined between the two.
    bfsim_coreaudio_hold_notifications(1);
    mixer.setMute(true, false);  // already not muted
    mixer.setMute(true, true);
    mixer.getDefaultAudioDeviceId(true);  // the tasks before it have run
    // Two requests but one call: the first asks for the recorded state and never reaches the
    // device.
    EXPECT_EQ(bfsim_coreaudio_call_count("SetMute", "spk"), 1);
    EXPECT_FALSE(mixer.recordedMute(true)) << "only the notification changes the recorded mute";
    EXPECT_TRUE(logged("setMute() Device out state changed to mute"));
    bfsim_coreaudio_hold_notifications(0);
    bfsim_coreaudio_wait_idle();
    EXPECT_TRUE(mixer.recordedMute(true));
    EXPECT_EQ(journal.with("mute"), Strings{"mute out 1"});

    // Fails the device call itself. The request returns nothing to the caller, so the log line is
    // the only sign of it.
    bfsim_coreaudio_fail("SetMute", "mic", E_ACCESSDENIED);
    mixer.setMute(false, true);
    mixer.getDefaultAudioDeviceId(false);
    EXPECT_TRUE(logged("setMute() Failed to set mute to 1 for device in. Error = 0x80070005", "error"));
    mixer.stop();
}

// Step 8 of 15 is set as the level 8/15. The steps 16 and -1 lie outside 0 to 15 and are refused
// with E_INVALIDARG (0x80070057), and a request for the recorded volume is dropped. Of the four
// requests one reaches a device.
TEST_F(MixerTest, SetVolumeSetsTheShareOfTheScaleAndRefusesVolumesOutsideIt)
{
    addBoth();
    AudioMixer mixer(0, false);
    startAndWait(mixer);
    mixer.setVolume(true, 8);
    mixer.setVolume(true, 16);
    mixer.setVolume(true, -1);
    mixer.setVolume(false, 15);  // the recorded volume already
    mixer.getDefaultAudioDeviceId(true);
    float level = 0;
    bfsim_coreaudio_get_volume("spk", &level);
    EXPECT_FLOAT_EQ(level, 8.0f / 15);
    EXPECT_EQ(bfsim_coreaudio_call_count("SetMasterVolumeLevelScalar", nullptr), 1);
    EXPECT_TRUE(logged("setVolume() Failed to set volume to 16 for device out. Error = 0x80070057", "error"));
    EXPECT_TRUE(logged("setVolume() Failed to set volume to -1 for device out. Error = 0x80070057", "error"));
    // The recorded volume follows the notification and not the request, so it is read only once
    // the simulation is idle.
    bfsim_coreaudio_wait_idle();
    EXPECT_EQ(mixer.recordedVolume(true), 8);
    mixer.stop();
}

TEST_F(MixerTest, AScaleOfZeroRefusesEveryVolume)
{
    addOut("spk", "Speakers", "HDAUDIO");
    AudioMixer mixer(0, false);
    auto done = std::make_shared<std::promise<void>>();
    mixer.start(0, [done](const boost::system::error_code&) { done->set_value(); });
    done->get_future().wait();
    EXPECT_EQ(mixer.recordedVolume(true), 0);
    // Here 0 equals the recorded volume, yet the error is logged, so the scale is checked before
    // the comparison with the recorded value. That check also keeps 0 from being divided by a
    // scale of 0.
    mixer.setVolume(true, 0);
    mixer.getDefaultAudioDeviceId(true);
    EXPECT_TRUE(logged("setVolume() Failed to set volume to 0 for device out. Error = 0x80070057", "error"));
    EXPECT_EQ(bfsim_coreaudio_call_count("SetMasterVolumeLevelScalar", nullptr), 0);
    mixer.stop();
}

// A mixer without devices still starts and accepts requests; the missing control is noticed only
// when the queued task runs.
TEST_F(MixerTest, SettersWithoutAnOpenDeviceOnlyLog)
{
    AudioMixer mixer(0, false);
    startAndWait(mixer);
    mixer.setMute(true, true);
    mixer.setVolume(false, 3);
    mixer.getDefaultAudioDeviceId(true);
    EXPECT_TRUE(logged("setMute() No volume device out"));
    EXPECT_TRUE(logged("setVolume() No volume device in"));
    mixer.stop();
}

TEST_F(MixerTest, DefaultDeviceIdIsTheFollowedDeviceOrEmptyWithAnErrorLine)
{
    addOut("spk", "Speakers", "HDAUDIO");
    AudioMixer mixer(0, false);
    startAndWait(mixer);
    EXPECT_EQ(mixer.getDefaultAudioDeviceId(true), L"spk");
    EXPECT_EQ(mixer.getDefaultAudioDeviceId(false), L"");
    EXPECT_TRUE(logged("getDefaultAudioDeviceId() Failed to get default device in id. Error = 0x80070057", "error"));
    // The failure takes effect although the same id was returned just before, so the id is fetched
    // from the device on every call and not remembered.
    bfsim_coreaudio_fail("GetId", "spk", E_OUTOFMEMORY);
    EXPECT_EQ(mixer.getDefaultAudioDeviceId(true), L"");
    EXPECT_TRUE(logged("getDefaultAudioDeviceId() Failed to get default device out id. Error = 0x8007000e", "error"));
    mixer.stop();
}

// The rows build on each other and must keep their order: there is no reset between them.
// Disabling mic moves recording to mic2, added by the first row, and removing spk leaves playback
// missing, which is why the later rows expect 20241. Device changes concern both directions,
// playback first; a change of default concerns its own direction, and only for role 0.
TEST_F(MixerTest, DeviceNotificationsReevaluateTheDirectionsTheyConcern)
{
    addBoth();
    AudioMixer mixer(0, false);
    startAndWait(mixer);
    listen(mixer);
    struct Row {
        const char* name;
        std::function<void()> raise;
        Strings reports;
    } rows[] = {
        {"added", [] { addIn("mic2", "Second microphone", "USB"); }, {"report out 0 0", "report in 0 0"}},
        {"state", [] { bfsim_coreaudio_set_state("mic", DEVICE_STATE_DISABLED); }, {"report out 0 0", "report in 0 0"}},
        {"removed", [] { bfsim_coreaudio_remove_endpoint("spk"); }, {"report out 20241 0", "report in 20241 0"}},
        {"default render", [] { bfsim_coreaudio_raise_default_changed(0, 0, "spk"); }, {"report out 20241 0"}},
        {"default capture", [] { bfsim_coreaudio_raise_default_changed(1, 0, "mic2"); }, {"report in 20241 0"}},
        {"another role", [] { bfsim_coreaudio_raise_default_changed(0, 1, "spk"); }, {}},
        {"property", [] { bfsim_coreaudio_raise_property_changed("mic2"); }, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        journal.clear();
        row.raise();
        // The notification has to be delivered first, because it is what queues the re-evaluation.
        // With the waits swapped, the second one could finish before there was anything to wait
        // for.
        bfsim_coreaudio_wait_idle();
        // The re-evaluations run on the mixer's thread; a wait there lets them finish.
        mixer.getDefaultAudioDeviceId(true);
        EXPECT_EQ(journal.with("report"), row.reports);
    }
    EXPECT_EQ(mixer.getDefaultAudioDeviceId(false), L"mic2") << "the disabled microphone was replaced";
    mixer.stop();
}

TEST_F(MixerTest, AReevaluationThatComesAfterTheStopOnlyLogs)
{
    addBoth();
    AudioMixer mixer(0, false);
    startAndWait(mixer);
    // The playback re-evaluation is queued behind the recording one, which stops
    // the mixer from its report.
    mixer.onDefaultDeviceChanged.connect([&](boost::system::error_code, bool isOut, bool) {
        if (isOut) return;
        // Makes sure the playback notification has queued its task before stop. Otherwise stop
        // could remove the registration first, and the task whose log line is expected would never
        // exist.
        bfsim_coreaudio_wait_idle();
        mixer.stop();
    });
    // Both changes are raised while held back, so the playback one is already pending when the
    // recording report runs.
    bfsim_coreaudio_hold_notifications(1);
    bfsim_coreaudio_raise_default_changed(1, 0, "mic");
    bfsim_coreaudio_raise_default_changed(0, 0, "spk");
    bfsim_coreaudio_hold_notifications(0);
    bfsim_coreaudio_wait_idle();
    mixer.getDefaultAudioDeviceId(true);
    EXPECT_TRUE(logged("reevaluate() No longer monitoring audio out devices"));
    EXPECT_EQ(bfsim_coreaudio_registration_count(), 0);
}

TEST_F(MixerTest, ClosingADirectionWithoutAControlStillLogsTheRelease)
{
    addOut("spk", "Speakers", "HDAUDIO");
    AudioMixer mixer(0, false);
    startAndWait(mixer);
    // Drops the lines of the start, since the info lines are compared as a complete list. Only
    // playback had a callback to unregister; recording had no device and logs just its release.
    bfsim_debug_clear();
    mixer.stop();
    EXPECT_EQ(logTexts("info"), (Strings{"closeVolume() Unregistered device out", "closeVolume() Released device out",
                                         "closeVolume() Released device in"}));
}

TEST_F(MixerTest, StartStopAndStartAgainBalanceEveryCountAndNothingIsReportedAfterStop)
{
    addBoth();
    AudioMixer mixer(0, false);
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        journal.clear();
        // The slots are connected anew in each round because stop drops them. If those of the
        // first round were still connected, the second would journal 4 reports instead of 2.
        listen(mixer);
        EXPECT_EQ(startAndWait(mixer).value(), 0);
        EXPECT_EQ(journal.with("report").size(), 2u);
        EXPECT_EQ(bfsim_coreaudio_registration_count(), 3);
        mixer.stop();
        EXPECT_EQ(bfsim_coreaudio_registration_count(), 0);
        EXPECT_EQ(bfsim_com_initialize_balance(), 0);
        EXPECT_EQ(bfsim_com_outstanding_references(), 0);
        journal.clear();
        // These changes would all be reported by a running mixer. The microphone is added again so
        // that the next round finds both devices.
        bfsim_coreaudio_set_volume("spk", 0.2f);
        bfsim_coreaudio_remove_endpoint("mic");
        addIn("mic", "Microphone", "USB");
        bfsim_coreaudio_wait_idle();
        EXPECT_TRUE(journal.entries().empty());
    }
}

TEST_F(MixerTest, ASecondStartIsRefusedWithoutItsCompletion)
{
    addBoth();
    AudioMixer mixer(0, false);
    startAndWait(mixer);
    bool called = false;
    mixer.start(15, [&](const boost::system::error_code&) { called = true; });
    // Lets a start that was queued by mistake run before the checks, so that they cannot pass too
    // early.
    mixer.getDefaultAudioDeviceId(true);
    EXPECT_FALSE(called);
    EXPECT_TRUE(logged("start() Mixer already started, start refused", "warning"));
    EXPECT_EQ(bfsim_coreaudio_registration_count(), 3) << "nothing was opened twice";
    mixer.stop();
}

TEST_F(MixerTest, AnExceptionFromASlotIsLoggedAndTheLoopRunsOn)
{
    addBoth();
    AudioMixer mixer(0, false);
    bool thrown = false;
    mixer.onDefaultDeviceChanged.connect([&](boost::system::error_code, bool, bool) {
        if (thrown) return;
        thrown = true;
        throw std::runtime_error("slot failed");
    });
    // The empty completion is deliberate: a start does not need one.
    mixer.start(15, {});
    // Recording was opened before its report reached the throwing slot, so its id is available
    // even though the slot failed. The call also orders the reads of thrown after the slot's
    // write.
    EXPECT_EQ(mixer.getDefaultAudioDeviceId(false), L"mic") << "the loop still runs tasks";
    EXPECT_TRUE(thrown);
    bool found = false;
    for (const auto& text : logTexts("error"))
        if (text.find("slot failed") != std::string::npos) found = true;
    EXPECT_TRUE(found);
    mixer.stop();
}

TEST_F(MixerTest, StopFromASlotOnTheMixersThreadDoesNotWaitForItself)
{
    addBoth();
    AudioMixer mixer(0, false);
    bool completed = false;
    // The slot runs on the mixer's thread during the first report of the start. A stop that waited
    // for that thread to end would wait for itself and never return.
    mixer.onDefaultDeviceChanged.connect([&](boost::system::error_code, bool, bool) { mixer.stop(); });
    mixer.start(15, [&](const boost::system::error_code&) { completed = true; });
    // A stopped mixer answers with an empty id at once instead of waiting for a thread that no
    // longer runs tasks.
    EXPECT_EQ(mixer.getDefaultAudioDeviceId(true), L"");
    EXPECT_FALSE(completed) << "a start stopped from its own report completes no more";
    EXPECT_EQ(bfsim_coreaudio_registration_count(), 0);
    EXPECT_EQ(bfsim_com_initialize_balance(), 0);
    // Still usable afterwards.
    journal.clear();
    // The journal has to be connected again, and the stopping slot must be gone: were it still
    // connected, the second start would be stopped as well and would not complete.
    listen(mixer);
    EXPECT_EQ(startAndWait(mixer).value(), 0);
    mixer.stop();
}

TEST_F(MixerTest, AMixerDestroyedInItsOwnSlotLetsItsThreadEnd)
{
    addBoth();
    auto mixer = std::make_shared<AudioMixer>(0, false);
    auto released = std::make_shared<std::promise<void>>();
    std::weak_ptr<AudioMixer> watch = mixer;
    // The slot holds the last reference and lets it go on the mixer's thread.
    auto holder = std::make_shared<std::shared_ptr<AudioMixer>>(mixer);
    mixer->onDefaultDeviceChanged.connect([holder, released](boost::system::error_code, bool isOut, bool) {
        // Waits for the playback report, the last one of the start, so the mixer goes away with
        // both devices open.
        if (!isOut) return;
        holder->reset();
        released->set_value();
    });
    mixer->start(15, {});
    mixer.reset();
    EXPECT_EQ(released->get_future().wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_TRUE(watch.expired());
    // Nothing is waited for after the promise, so the destructor must have unregistered the
    // callbacks and balanced CoInitialize by the time it returns, even on the mixer's own thread.
    EXPECT_EQ(bfsim_coreaudio_registration_count(), 0);
    EXPECT_EQ(bfsim_com_initialize_balance(), 0);
}

}  // namespace
}  // namespace brackenfold
