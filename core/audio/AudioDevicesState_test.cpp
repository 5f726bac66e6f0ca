/*
 * Runs AudioDevicesState with its real mixer against simulated endpoints and compares what the
 * host would hear, in order, with expected journal entries. Most tests add endpoints, connect the
 * journal, start, wait for the state reports, change something and compare again. A start that
 * gets through gives three state reports: one after the recording device is handled, one after the
 * playback device and one for the completion. The reports come from other threads, so the tests
 * wait before they compare. The later tests cover lifetime: restart, destruction without stop, and
 * stop or destruction from inside a slot.
 */
#include "core/audio/AudioDevicesState.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "core/audio/AudioMixer.h"
#include "core/audio/AudioTestFixture.h"
#include "core/errors/ErrorAreas.h"

namespace brackenfold {
namespace {

using testing::AudioTest;
using Strings = std::vector<std::string>;

class DevicesStateTest : public AudioTest {
protected:
    // Journals "state N", "bt 0|1" and "mute out|in 0|1".
    void listen(AudioDevicesState& state)
    {
        // The number in the entry is the enum value, a bit mask of what is missing: 1 for
        // playback, 2 for recording, 3 for both.
        state.onStateChanged.connect([this](AudioState s) { journal.add("state " + std::to_string(s)); });
        state.onBtHeadsetPluggedIn.connect([this](bool bt) { journal.add("bt " + std::to_string(bt)); });
        state.onMute.connect([this](bool isOut, bool mute) {
            journal.add(std::string("mute ") + (isOut ? "out " : "in ") + std::to_string(mute));
        });
    }
    // Starts and waits for the three state reports of a start that got through.
    void startAndWait(AudioDevicesState& state, size_t reports = 3)
    {
        // Counted before the start, because the mixer's thread may add reports at once; entries
        // left from an earlier start are thus not taken for new ones.
        size_t before = journal.with("state").size();
        state.start({});
        // A failed assertion leaves this helper, not the test that called it, so the test goes on
        // to its own checks.
        ASSERT_TRUE(journal.waitFor("state", before + reports));
    }
    static void addBoth()
    {
        addOut("spk", "Speakers", "HDAUDIO");
        addIn("mic", "Microphone", "USB");
    }
};

// Recording is opened first, which explains the rows. With both endpoints the first report still
// lacks playback (1), the second lacks nothing (0), and the completion repeats 0. With playback
// alone the sequence is 3, 2, 2.
TEST_F(DevicesStateTest, StartReportsTheStateOfEachEndpointSet)
{
    struct Row {
        const char* name;
        std::function<void()> endpoints;
        Strings states;
        Strings bt;
    } rows[] = {
        {"both", [] { addBoth(); }, {"state 1", "state 0", "state 0"}, {"bt 0", "bt 0"}},
        {"playback only", [] { addOut("spk", "Speakers", "HDAUDIO"); }, {"state 3", "state 2", "state 2"},
         {"bt 0", "bt 0"}},
        {"recording only", [] { addIn("mic", "Microphone", "USB"); }, {"state 1", "state 1", "state 1"},
         {"bt 0", "bt 0"}},
        {"none", [] {}, {"state 3", "state 3", "state 3"}, {"bt 0", "bt 0"}},
        {"Bluetooth playback",
         [] {
             addBoth();
             addOut("bt", "BT Headset", "BTHENUM");
         },
         {"state 1", "state 0", "state 0"}, {"bt 0", "bt 1"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Endpoints and journal are reset before the row adds its own, since the state built below
        // must find this row's devices and no others.
        bfsim_reset_all();
        journal.clear();
        row.endpoints();
        AudioDevicesState state;
        listen(state);
        startAndWait(state);
        // Each report carries the Bluetooth answer first, then the state; the completion only the state.
        Strings entries = journal.entries();
        EXPECT_EQ(journal.with("state"), row.states);
        // In the Bluetooth row the headset is a playback endpoint, so the first report, for
        // recording, still says 0 and the second says 1.
        EXPECT_EQ(journal.with("bt"), row.bt);
        // Two device reports of two entries each and the completion's single one make 5. A mute
        // entry would raise the count, so this also shows that audible devices are not reported as
        // mute.
        ASSERT_EQ(entries.size(), 5u);
        EXPECT_EQ(entries[0].substr(0, 2), "bt");
        EXPECT_EQ(entries[2].substr(0, 2), "bt");
        EXPECT_EQ("state " + std::to_string(state.getAudioState()), row.states.back());
        EXPECT_EQ("bt " + std::to_string(state.isBtHeadsetPluggedIn()), row.bt.back());
        state.stop();
    }
}

TEST_F(DevicesStateTest, TheCompletionGivenToStartIsReleasedUncalled)
{
    addBoth();
    AudioDevicesState state;
    listen(state);
    auto token = std::make_shared<int>(0);
    bool called = false;
    state.start([token, &called](const boost::system::error_code&) { called = true; });
    // The closure held a second reference to the token. A count of 1 means that neither the state
    // nor the mixer kept a copy of it.
    EXPECT_EQ(token.use_count(), 1) << "released by the time start returns";
    // The third state report is the mixer's own completion, the moment at which the host's
    // function would have been called, so checking the flag after it is meaningful.
    ASSERT_TRUE(journal.waitFor("state", 3));
    state.stop();
    EXPECT_FALSE(called);
}

// The first start succeeds with playback alone and leaves state 2, so a failed second start has a
// known value to repeat. Failures in CoInitialize and in creating the enumerator come before any
// device is looked at and give one report. A failed registration comes after both devices were
// handled, hence 3 and 2 before the repeated 2.
TEST_F(DevicesStateTest, AFailedStartLogsItsCodeAndReportsTheStateAsItWas)
{
    struct Row {
        const char* name;
        std::function<void()> fail;
        int code;
        Strings states;  // of the second start
    } rows[] = {
        {"CoInitialize", [] { bfsim_com_fail_initialize(E_OUTOFMEMORY); }, AudioMixerErrors::CoInit, {"state 2"}},
        {"enumerator", [] { bfsim_com_fail_create_instance(E_OUTOFMEMORY); }, AudioMixerErrors::Enumerator,
         {"state 2"}},
        {"registration",
         [] { bfsim_coreaudio_fail("RegisterEndpointNotificationCallback", nullptr, E_OUTOFMEMORY); },
         AudioMixerErrors::AudioDeviceMonitoring, {"state 3", "state 2", "state 2"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        bfsim_reset_all();
        bfsim_debug_clear();
        journal.clear();
        addOut("spk", "Speakers", "HDAUDIO");
        AudioDevicesState state;
        listen(state);
        startAndWait(state);  // playback only: state 2
        // The mixer refuses a start while it is started, so the first run has to end before the
        // failing one.
        state.stop();
        journal.clear();
        // The failure is set up after the good run, so that it strikes the second start.
        row.fail();
        startAndWait(state, row.states.size());
        EXPECT_EQ(journal.with("state"), row.states);
        EXPECT_EQ(state.getAudioState(), NoInDevice);
        EXPECT_TRUE(logged("start() Mixer start error " + std::to_string(row.code), "error"));
        // A failed start also leaves the state marked as started; stop clears that mark.
        state.stop();
    }
}

TEST_F(DevicesStateTest, ADeviceIsEffectivelyMuteWhenMutedOrSilent)
{
    addBoth();
    AudioDevicesState state;
    listen(state);
    startAndWait(state);
    // Drops the reports of the start, so the rows see just what their own changes cause.
    journal.clear();
    struct Row {
        const char* name;
        std::function<void()> change;
        Strings mutes;  // all onMute reports so far
    } rows[] = {
        {"volume 0", [] { bfsim_coreaudio_set_volume("spk", 0.0f); }, {"mute out 1"}},
        {"muting a silent device", [] { bfsim_coreaudio_set_mute("spk", 1); }, {"mute out 1"}},
        {"volume back while muted", [] { bfsim_coreaudio_set_volume("spk", 0.5f); }, {"mute out 1"}},
        {"unmuted at a volume", [] { bfsim_coreaudio_set_mute("spk", 0); }, {"mute out 1", "mute out 0"}},
        {"a level that rounds to 0", [] { bfsim_coreaudio_set_volume("mic", 0.03f); },
         {"mute out 1", "mute out 0", "mute in 1"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        row.change();
        bfsim_coreaudio_wait_idle();
        EXPECT_EQ(journal.with("mute"), row.mutes);
    }
    EXPECT_TRUE(logged("muteDeFactoChanged() Device out is now effectively mute", "debug"));
    EXPECT_TRUE(logged("muteDeFactoChanged() Device out is now effectively not mute", "debug"));
    state.stop();
}

TEST_F(DevicesStateTest, AMutedDeviceIsReportedWhenItIsOpened)
{
    addBoth();
    bfsim_coreaudio_set_mute("mic", 1);
    AudioDevicesState state;
    listen(state);
    startAndWait(state);
    // Opening a device sends a volume report and a mute report. The mixer has recorded both values
    // by then, so the first already yields "mute in 1" and the second is dropped as a repetition.
    EXPECT_EQ(journal.with("mute"), Strings{"mute in 1"});
    state.stop();
}

// No mixer is started here: two threads call muteDeFactoChanged directly for playback, one always
// with a silent volume and one with an audible one, so that comparing, storing and emitting
// compete as closely as possible.
TEST_F(DevicesStateTest, EffectiveMuteFromTwoThreadsIsNeitherDuplicatedNorLeftStale)
{
    AudioDevicesState state;
    std::vector<bool> said;  // appended under the direction's lock
    state.onMute.connect([&](bool, bool mute) { said.push_back(mute); });
    std::promise<void> go;
    std::shared_future<void> ready = go.get_future().share();
    auto hammer = [&](int32_t volume) {
        // Both threads wait for the same future, so their loops overlap instead of running one
        // after the other.
        ready.wait();
        for (int i = 0; i < 2000; ++i) state.muteDeFactoChanged(true, volume, false);
    };
    std::thread silent(hammer, 0);
    std::thread loud(hammer, 7);
    go.set_value();
    silent.join();
    loud.join();
    // The value has two states and only changes are emitted, so neighbouring entries must differ.
    for (size_t i = 1; i < said.size(); ++i) ASSERT_NE(said[i], said[i - 1]) << "duplicate at " << i;
    // The flag is what was last said: a change to the other value is reported.
    bool last = said.empty() ? false : said.back();
    // Asks for the opposite of the last entry. Had the stored flag drifted from what was emitted,
    // this call would look like no change, nothing would be added, and the last entry would still
    // equal the old one.
    state.muteDeFactoChanged(true, last ? 7 : 0, false);
    ASSERT_FALSE(said.empty());
    EXPECT_NE(said.back(), last);
}

TEST_F(DevicesStateTest, ASecondStartIsRefusedAndConnectsNothingTwice)
{
    addBoth();
    AudioDevicesState state;
    listen(state);
    startAndWait(state);
    // The second call finds the started mark set and returns before it connects a slot or reaches
    // the mixer.
    state.start({});
    EXPECT_TRUE(logged("start() Audio state already started, start refused", "warning"));
    journal.clear();
    bfsim_coreaudio_set_volume("spk", 0.0f);
    bfsim_coreaudio_wait_idle();
    EXPECT_EQ(journal.entries(), Strings{"mute out 1"});
    state.stop();
}

// The same state object runs twice. stop takes the slots off and clears the started marks, so the
// second round has to connect them again and must give the same three reports as the first.
TEST_F(DevicesStateTest, StartStopAndStartAgainBalanceEveryCountAndNothingIsReportedAfterStop)
{
    addBoth();
    AudioDevicesState state;
    listen(state);
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        journal.clear();
        startAndWait(state);
        EXPECT_EQ(journal.with("state"), (Strings{"state 1", "state 0", "state 0"}));
        state.stop();
        // Counted right after stop, which returns once the mixer has closed everything; no waiting
        // is needed.
        EXPECT_EQ(bfsim_coreaudio_registration_count(), 0);
        EXPECT_EQ(bfsim_com_initialize_balance(), 0);
        EXPECT_EQ(bfsim_com_outstanding_references(), 0);
        journal.clear();
        // Changes that would have given mute and device reports while started. The microphone is
        // added again so that the second round also finds both endpoints.
        bfsim_coreaudio_set_volume("spk", 0.0f);
        bfsim_coreaudio_set_volume("spk", 1.0f);
        bfsim_coreaudio_remove_endpoint("mic");
        addIn("mic", "Microphone", "USB");
        bfsim_coreaudio_wait_idle();
        EXPECT_TRUE(journal.entries().empty());
        EXPECT_EQ(state.getAudioState(), AudioDevicesPresent) << "the last value stays";
    }
}

// A removal does not say which direction it concerns, so both are evaluated, playback first. While
// playback is handled the recording device still counts as open, hence "state 0"; the recording
// step then finds none and gives 2.
TEST_F(DevicesStateTest, DevicesComingAndGoingAreReportedForPlaybackThenRecording)
{
    addBoth();
    AudioDevicesState state;
    listen(state);
    startAndWait(state);
    journal.clear();
    bfsim_coreaudio_remove_endpoint("mic");
    ASSERT_TRUE(journal.waitFor("state", 2));
    EXPECT_EQ(journal.entries(), (Strings{"bt 0", "state 0", "bt 0", "state 2"}));
    journal.clear();
    addOut("bt", "BT Headset", "BTHENUM");
    ASSERT_TRUE(journal.waitFor("state", 2));
    // The headset is a playback endpoint, but its bit stays in the mask when the recording step
    // reports, so both entries say 1. The state stays 2 because the microphone is still gone.
    EXPECT_EQ(journal.entries(), (Strings{"bt 1", "state 2", "bt 1", "state 2"}));
    EXPECT_TRUE(state.isBtHeadsetPluggedIn());
    state.stop();
}

TEST_F(DevicesStateTest, AStateDroppedWithoutStopStopsItsMixerFirst)
{
    addBoth();
    {
        AudioDevicesState state;
        listen(state);
        startAndWait(state);
        // One registration for endpoint notifications and one volume registration for each of the
        // two open devices.
        EXPECT_EQ(bfsim_coreaudio_registration_count(), 3);
    }
    EXPECT_EQ(bfsim_coreaudio_registration_count(), 0);
    EXPECT_EQ(bfsim_com_initialize_balance(), 0);
}

// The slot holds one owner and the test the other; whichever lets go second destroys the state.
// When that is the slot, the destructor runs on the mixer's thread in the middle of a report and
// must not join that thread.
TEST_F(DevicesStateTest, TheLastOwnerMayLetGoInASlotOnTheMixersThread)
{
    addBoth();
    auto state = std::make_shared<AudioDevicesState>();
    std::weak_ptr<AudioDevicesState> watch = state;
    auto holder = std::make_shared<std::shared_ptr<AudioDevicesState>>(state);
    auto released = std::make_shared<std::promise<void>>();
    state->onBtHeadsetPluggedIn.connect([holder, released](bool) {
        // A report after the first must not reach set_value again, since a promise takes one value
        // and throws on the second.
        if (!*holder) return;
        holder->reset();
        // Set after the owner has let go, so a destruction on this thread is complete when the
        // test reads the counts.
        released->set_value();
    });
    state->start({});
    state.reset();
    ASSERT_EQ(released->get_future().wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_TRUE(watch.expired());
    EXPECT_EQ(bfsim_coreaudio_registration_count(), 0);
    EXPECT_EQ(bfsim_com_initialize_balance(), 0);
}

// stop, called from a slot, must do its work in place: waiting for a queued task would block the
// very thread that has to run it. Afterwards the interrupted start sees that its session has ended
// and makes no further report.
TEST_F(DevicesStateTest, StopFromAStateSlotOnTheMixersThreadDoesNotWaitForItself)
{
    addBoth();
    AudioDevicesState state;
    auto stopped = std::make_shared<std::promise<void>>();
    bool once = false;
    state.onStateChanged.connect([&, stopped](AudioState) {
        // Keeps stop and the promise to a single use, whatever number of reports arrives.
        if (once) return;
        once = true;
        state.stop();
        stopped->set_value();
    });
    state.start({});
    ASSERT_EQ(stopped->get_future().wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_EQ(bfsim_coreaudio_registration_count(), 0);
    EXPECT_EQ(bfsim_com_initialize_balance(), 0);
}

}  // namespace
}  // namespace brackenfold
