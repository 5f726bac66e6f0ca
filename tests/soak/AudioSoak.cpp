// The audio mixer and the audio state over the simulated endpoints. The load is
// the host setting volume and mute from four threads and the user and Windows
// changing the endpoints from four more.
#include <atomic>
#include <memory>
#include <string>

#include <boost/system/error_code.hpp>

#include "core/audio/AudioDevicesState.h"
#include "core/audio/AudioMixer.h"
#include "core/errors/ErrorAreas.h"
#include "platform/control.h"
#include "platform/windows.h"
#include "tests/soak/Soak.h"

namespace soak {
namespace {

using brackenfold::AudioDevicesState;
using brackenfold::AudioMixer;

// Gives each cycle one active endpoint per direction, 0 for output and 1 for input. audioLoad()
// addresses them by the ids "spk" and "mic", so a changed id must be changed there too.
void addEndpoints()
{
    bfsim_coreaudio_add_endpoint("spk", 0, DEVICE_STATE_ACTIVE, "Speakers", "Speakers details", "HDAUDIO");
    bfsim_coreaudio_add_endpoint("mic", 1, DEVICE_STATE_ACTIVE, "Microphone", "Microphone details", "USB");
}

// Nothing of COM or Core Audio is left once the object is gone.
void checkReleased(Cycle& cycle)
{
    // Lets callbacks still under way finish first; one of them could hold a reference and make the
    // counts below look like a leak.
    bfsim_coreaudio_wait_idle();
    cycle.check(bfsim_coreaudio_registration_count() == 0,
                "Core Audio callbacks left registered: " + std::to_string(bfsim_coreaudio_registration_count()));
    cycle.check(bfsim_com_outstanding_references() == 0,
                "COM references left: " + std::to_string(bfsim_com_outstanding_references()));
    cycle.check(bfsim_com_initialize_balance() == 0, "CoInitialize without CoUninitialize");
    // A stray CoUninitialize could make up for a missing one and leave the balance at 0, so
    // unmatched calls are counted separately.
    cycle.check(bfsim_com_unmatched_uninitialize_count() == 0, "CoUninitialize without CoInitialize");
    cycle.check(bfsim_com_unfreed_task_memory() == 0, "ids or property texts not freed");
}

// The endpoints changing from outside (four threads) and the host setting (four).
void audioLoad(const std::shared_ptr<AudioMixer>& mixer, int thread, int round)
{
    // The round picks the direction and the thread number modulo 4 the kind of action; threads
    // from 4 up act on the endpoint, in the first two cases as well as on the mixer. Thread 5 in
    // round 6 takes case 1 with isOut true: it asks the mixer to mute the output (6 % 3 is 0) and
    // then sets the speaker's own mute to 0, so the two sides contradict each other on purpose of
    // the load.
    const bool isOut = round % 2 == 0;
    switch (thread % 4) {
    case 0:
        // Levels run from 0 to 15. The direction follows the parity of the same round, so the
        // output gets the even levels and the input the odd ones.
        if (mixer) mixer->setVolume(isOut, round % 16);
        // Steps from 0.0 to 1.0 in tenths. As 11 is odd, both endpoints meet every step within 22
        // rounds.
        if (thread >= 4) bfsim_coreaudio_set_volume(isOut ? "spk" : "mic", (round % 11) / 10.0f);
        break;
    case 1:
        if (mixer) mixer->setMute(isOut, round % 3 == 0);
        if (thread >= 4) bfsim_coreaudio_set_mute(isOut ? "spk" : "mic", round % 2);
        break;
    case 2:
        // Names the endpoint that already serves this direction, so a listener has to cope with a
        // change notice that brings no new device.
        if (thread >= 4) bfsim_coreaudio_raise_default_changed(isOut ? 0 : 1, 0, isOut ? "spk" : "mic");
        else bfsim_coreaudio_raise_volume_notification(isOut ? "spk" : "mic");
        break;
    default:
        // The state raised is the active one, so the load never takes a device away and a start
        // under load can still succeed.
        if (thread >= 4) bfsim_coreaudio_raise_state_changed(isOut ? "spk" : "mic", DEVICE_STATE_ACTIVE);
        else bfsim_coreaudio_raise_property_changed(isOut ? "spk" : "mic");
        break;
    }
}

// --- AudioMixer ----------------------------------------------------------------------

struct Completions {
    // Counts completions; a waiter on this counter may read lastCode afterwards. The code starts
    // at -1, so a completion that never ran cannot pass for success, which is 0.
    Counter calls;
    std::atomic<int> lastCode{-1};
};

// The callback shares ownership of the record, so a completion that arrives late still has
// somewhere to write.
AudioMixer::Completion completionOf(const std::shared_ptr<Completions>& c)
{
    return [c](const boost::system::error_code& code) {
        // Stored before the count goes up: the other way round, a thread woken by the counter
        // could read the code from before this completion.
        c->lastCode = code.value();
        c->calls.add();
    };
}

void mixerCycle(Cycle& cycle)
{
    addEndpoints();
    auto mixer = std::make_shared<AudioMixer>(0, false);
    auto reports = std::make_shared<Counter>();
    // None of the slots captures the mixer: a strong reference kept inside its own signal would
    // keep it alive. They last until the first stop, which disconnects them.
    mixer->onDefaultDeviceChanged.connect([reports](boost::system::error_code, bool, bool) { reports->add(); });
    mixer->onVolumeChanged.connect([](bool, int32_t) {});
    mixer->onMuteChanged.connect([](bool, bool) {});

    if (cycle.fault) {
        cycle.fault->set(true);
        auto first = std::make_shared<Completions>();
        mixer->start(15, completionOf(first));
        // Even a start that fails has to call its completion. The code it brings is not checked
        // here, only that it comes, and after the stop that it came exactly once.
        cycle.check(first->calls.waitFor(1), "the failed start did not complete");
        mixer->stop();
        cycle.check(first->calls.value() == 1, "the failed start completed " + std::to_string(first->calls.value()) +
                                                   " times");
        // An empty text means that this fault promises no particular report, so there is nothing
        // to look for.
        if (!cycle.fault->reported.empty()) cycle.checkReportedOnce(cycle.fault->reported);
        cycle.check(bfsim_coreaudio_registration_count() == 0, "a failed start left callbacks registered");
        cycle.check(bfsim_com_initialize_balance() == 0, "a failed start left COM initialised");
        cycle.fault->set(false);
        // Same mixer, new record: the count must begin at 0 again, or the wait would be satisfied
        // by the failed start.
        auto second = std::make_shared<Completions>();
        mixer->start(15, completionOf(second));
        cycle.check(second->calls.waitFor(1), "no start after the fault ended");
        cycle.check(second->lastCode == 0, "the start after the fault completed with " +
                                               std::to_string(second->lastCode.load()));
        // Three fits one callback for endpoint changes plus one volume callback for each of the
        // two endpoints; fewer would mean that the recovery was only partial.
        cycle.check(bfsim_coreaudio_registration_count() == 3, "the start after the fault registered " +
                                                                   std::to_string(bfsim_coreaudio_registration_count()));
        mixer->stop();
        cycle.check(mixer->onVolumeChanged.num_slots() == 0 && mixer->onDefaultDeviceChanged.num_slots() == 0,
                    "slots still connected after stop");
        mixer.reset();
        checkReleased(cycle);
        return;
    }

    {
        // The load begins before the start, so settings and endpoint changes can reach the mixer
        // before, during and after it. Its function owns a copy of the mixer pointer, which is why
        // it lives in a block of its own: that copy must be gone before the checks on the last
        // owner.
        Load load([mixer](int thread, int round) { audioLoad(mixer, thread, round); }, cycle.load, 200);
        auto first = std::make_shared<Completions>();
        mixer->start(15, completionOf(first));
        cycle.check(first->calls.waitFor(1), "the start did not complete");
        cycle.check(first->lastCode == 0, "the start completed with " + std::to_string(first->lastCode.load()));
        mixer->stop();
        cycle.check(mixer->onVolumeChanged.num_slots() == 0 && mixer->onMuteChanged.num_slots() == 0 &&
                        mixer->onDefaultDeviceChanged.num_slots() == 0,
                    "slots still connected after stop");
        // Counted after the stop, so that a second completion caused by stopping would show too.
        cycle.check(first->calls.value() == 1, "one start completed " + std::to_string(first->calls.value()) + " times");
        // A start overtaken by a stop completes at most once.
        auto second = std::make_shared<Completions>();
        // No wait in between: the stop may come before the start has done its work, so both 0 and
        // 1 completions are right.
        mixer->start(15, completionOf(second));
        mixer->stop();
        cycle.check(second->calls.value() <= 1, "an overtaken start completed twice");
        load.stop();
    }

    // The last start: its reference let go on the thread the variant names.
    auto last = std::make_shared<Completions>();
    auto gone = std::make_shared<Counter>();
    std::weak_ptr<AudioMixer> watch = mixer;
    // A shared box around one strong reference. The callbacks copy the box, not the mixer, so
    // emptying it once takes the reference away from every copy, whichever thread does it.
    auto holder = std::make_shared<std::shared_ptr<AudioMixer>>(mixer);
    switch (cycle.lastHolder) {
    case 0:  // the start's completion, on the mixer's thread
        mixer->start(15, [holder, gone](const boost::system::error_code&) {
            holder->reset();
            gone->add();
        });
        // The completion and this line each drop one reference, and the later of the two drops the
        // last. The completion counts only after its reset has returned, so once the wait ends
        // both are gone.
        mixer.reset();
        cycle.check(gone->waitFor(1), "the completion never ran");
        break;
    case 1:  // a slot of the mixer's signal, on the mixer's thread
        // Connected afresh, since the earlier stops removed the slots. It fires for both
        // directions and may fire again; the guard lets only the first output report empty the
        // box, so it is counted once.
        mixer->onDefaultDeviceChanged.connect([holder, gone](boost::system::error_code, bool isOut, bool) {
            if (!isOut || !*holder) return;
            holder->reset();
            gone->add();
        });
        mixer->start(15, {});
        mixer.reset();
        cycle.check(gone->waitFor(1), "the slot never ran");
        break;
    case 2:  // another thread, while started
        // The box is emptied before the other thread runs, which leaves that thread with the last
        // reference. Its function refers to the local variable, so onOtherThread has to finish it
        // before returning.
        mixer->start(15, completionOf(last));
        last->calls.waitFor(1);
        holder->reset();
        onOtherThread([&mixer] { mixer.reset(); });
        break;
    default:
        // Leaves the local pointer as the only one held here, so the destructor alone has to end a
        // running start.
        holder->reset();
        mixer->start(15, completionOf(last));
        mixer.reset();  // dropped while started, without stop
    }
    cycle.check(watch.expired(), "the mixer outlived its last owner");
    checkReleased(cycle);
}

// Each entry holds a name, a switch that turns the fault on or off, and the report expected
// exactly once, or an empty text for none in particular. The order counts:
// audioDevicesStateSubject() keeps the first three and pairs them with error codes by position.
std::vector<Fault> mixerFaults()
{
    auto call = [](const char* name) {
        // Captures only the pointer to the name, which is enough for string literals as they live
        // as long as the program. E_ACCESSDENIED is the 0x80070005 in the third report; 0 ends the
        // fault.
        return [name](bool on) { bfsim_coreaudio_fail(name, nullptr, on ? E_ACCESSDENIED : 0); };
    };
    return {
        {"CoInitialize", [](bool on) { bfsim_com_fail_initialize(on ? E_OUTOFMEMORY : 0); },
         "startTask() CoInitialize failed. Error = 0x8007000e"},
        {"enumerator", [](bool on) { bfsim_com_fail_create_instance(on ? REGDB_E_CLASSNOTREG : 0); },
         "startTask() Failed to create device enumerator. Error = 0x80040154"},
        {"RegisterEndpointNotificationCallback", call("RegisterEndpointNotificationCallback"),
         "startMonitoring() Cannot monitor audio devices!!! Error = 0x80070005"},
        {"GetDefaultAudioEndpoint", call("GetDefaultAudioEndpoint"), ""},
        {"EnumAudioEndpoints", call("EnumAudioEndpoints"), ""},
        {"GetId", call("GetId"), ""},
        {"GetState", call("GetState"), ""},
        {"OpenPropertyStore", call("OpenPropertyStore"), ""},
        {"GetValue", call("GetValue"), ""},
        {"Activate", call("Activate"), ""},
        {"RegisterControlChangeNotify", call("RegisterControlChangeNotify"), ""},
        {"GetMasterVolumeLevelScalar", call("GetMasterVolumeLevelScalar"), ""},
        {"GetMute", call("GetMute"), ""},
        // Not the unregistrations of the stop: a callback whose unregistration
        // fails stays registered with Windows, whatever the mixer does.
    };
}

// --- AudioDevicesState ---------------------------------------------------------------

void stateCycle(Cycle& cycle)
{
    // Follows the same course as mixerCycle(), but watches the state reports instead of a
    // completion: a start that succeeds is expected to make at least three.
    addEndpoints();
    auto state = std::make_shared<AudioDevicesState>();
    auto states = std::make_shared<Counter>();
    state->onStateChanged.connect([states](brackenfold::AudioState) { states->add(); });
    state->onMute.connect([](bool, bool) {});
    state->onBtHeadsetPluggedIn.connect([](bool) {});

    if (cycle.fault) {
        cycle.fault->set(true);
        state->start({});
        // A failed start reports the state once (from the completion) and nothing else.
        cycle.check(states->waitFor(1), "the failed start reported no state");
        state->stop();
        if (!cycle.fault->reported.empty()) cycle.checkReportedOnce(cycle.fault->reported);
        cycle.fault->set(false);
        // Read after the stop, so the reports waited for below belong to the new start. The slot
        // is still connected: unlike the mixer's signals, this one keeps its slots across a stop.
        const int before = states->value();
        state->start({});
        cycle.check(states->waitFor(before + 3), "no state reports after the fault ended");
        cycle.check(state->getAudioState() == brackenfold::AudioDevicesPresent, "devices not present after the fault ended");
        state->stop();
        state.reset();
        checkReleased(cycle);
        return;
    }

    {
        // Passes no mixer and shifts the thread number by 4, so that every thread acts on the
        // endpoints alone: thread 1 becomes 5 and changes only an endpoint's mute. The function
        // holds no reference to the state object.
        Load load([](int thread, int round) { audioLoad(nullptr, thread + 4, round); }, cycle.load, 200);
        state->start({});
        cycle.check(states->waitFor(3), "the start made no three state reports");
        state->stop();
        // Stopped: nothing is reported any more.
        const int afterStop = states->value();
        // Raised while nothing should be listening; the wait that follows gives a wrongly kept
        // callback the time to report before the count is compared.
        bfsim_coreaudio_raise_default_changed(0, 0, "spk");
        bfsim_coreaudio_wait_idle();
        cycle.check(states->value() == afterStop, "a state reported after stop");
        state->start({});
        cycle.check(states->waitFor(afterStop + 3), "the second start made no three state reports");
        state->muteDeFactoChanged(true, 0, false);
        state->stop();
        load.stop();
    }

    std::weak_ptr<AudioDevicesState> watch = state;
    auto holder = std::make_shared<std::shared_ptr<AudioDevicesState>>(state);
    auto gone = std::make_shared<Counter>();
    switch (cycle.lastHolder) {
    case 0:  // a host slot, on the mixer's thread
        // Nothing here plugs in a headset, so the wait relies on the start itself raising this
        // signal. Emptying the box also breaks the circle of the object owning a slot that owns
        // the object; later calls find it empty and return.
        state->onBtHeadsetPluggedIn.connect([holder, gone](bool) {
            if (!*holder) return;
            holder->reset();
            gone->add();
        });
        state->start({});
        state.reset();
        cycle.check(gone->waitFor(1), "the slot never ran");
        break;
    case 1:  // another thread, while started
        holder->reset();
        state->start({});
        states->waitFor(states->value() + 1);
        onOtherThread([&state] { state.reset(); });
        break;
    default:
        holder->reset();
        state->start({});
        state.reset();  // dropped while started
    }
    // The slot's copy of the holder goes with the signals, on the mixer's thread.
    for (int i = 0; i < 2000 && !watch.expired(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // The loop has polled up to 2000 times with a pause of 1 ms, so a failure here means a
    // reference was still held after about two seconds or more.
    cycle.check(watch.expired(), "the state outlived its last owner");
    checkReleased(cycle);
}

}  // namespace

// The names follow the cases 0 to 2 of the switch in mixerCycle(); its default case has no name
// here. A new case needs its name at the same position.
Subject audioMixerSubject()
{
    return {"AudioMixer", mixerCycle, mixerFaults(), {"completion", "slot", "another host thread"}};
}

Subject audioDevicesStateSubject()
{
    auto faults = mixerFaults();
    // Keeps CoInitialize, enumerator and RegisterEndpointNotificationCallback. The codes below
    // stand in the same order and number, so a change at the head of mixerFaults() must be
    // repeated there.
    faults.resize(3);  // the start's own road; the rest is the mixer's
    const int codes[] = {brackenfold::AudioMixerErrors::CoInit, brackenfold::AudioMixerErrors::Enumerator,
                         brackenfold::AudioMixerErrors::AudioDeviceMonitoring};
    // Replaces the mixer's own text by the one this object reports, which ends in the number of
    // the matching error code.
    for (size_t i = 0; i < faults.size(); ++i) faults[i].reported = "start() Mixer start error " + std::to_string(codes[i]);
    return {"AudioDevicesState", stateCycle, faults, {"host slot", "another host thread"}};
}

}  // namespace soak
