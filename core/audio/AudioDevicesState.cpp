/*
 * Condenses the reports of an owned mixer into an audio state, a Bluetooth flag and one effective
 * mute flag per direction, and passes them to the host as signals. start connects slots to the
 * mixer and then starts it; stop takes them off again, so a restart connects them anew. Volume and
 * mute reports meet in muteDeFactoChanged, which emits changes only, while device reports and the
 * start outcome go through stateUpdate, which emits even an unchanged state. A host slot may
 * destroy this object during an emission, so what is needed afterwards lives in Shared and is held
 * by a local pointer.
 */
#include "core/audio/AudioDevicesState.h"

#include "core/audio/AudioMixer.h"
#include "core/common/Logging.h"
#include "core/errors/ErrorAreas.h"

namespace brackenfold {

namespace {
const char* const kTag = "BFREMOTE";
constexpr int32_t kConsoleRole = 0;
constexpr int32_t kVolumeScale = 15;  // volume steps of the host's slider
}  // namespace

AudioDevicesState::AudioDevicesState()
    : m_mixer(std::make_shared<AudioMixer>(kConsoleRole, true)), m_shared(std::make_shared<Shared>())
{
}

AudioDevicesState::~AudioDevicesState()
{
    // Cleared before anything else, so that a start outcome still on its way, or a deviceReport
    // further up this thread's stack, turns back before it touches the members.
    m_shared->alive = false;
    // The slots do not own the state: disconnect them, then stop and join the
    // mixer while the signals are still here.
    if (m_started.load()) {
        m_mixer->onVolumeChanged.disconnect_all_slots();
        m_mixer->onMuteChanged.disconnect_all_slots();
        m_mixer->onDefaultDeviceChanged.disconnect_all_slots();
    }
    m_mixer.reset();
}

void AudioDevicesState::start(boost::function<void(const boost::system::error_code&)> completion)
{
    ScopeTrace trace("brackenfold::AudioDevicesState::start");
    completion.clear();  // the outcome reaches the host through the signals only
    if (m_started.exchange(true)) {
        bfremote_log_fmt(LOG_LEVEL_WARNING, kTag, "%s() Audio state already started, start refused", __func__);
        return;
    }
    // The slots take a plain pointer: a shared one, stored in the mixer's own signals, would keep
    // the mixer alive through itself.
    AudioMixer* mixer = m_mixer.get();
    // A report carries one of the two values, so each slot adds the other from the mixer's record.
    // A report of volume 0 for an unmuted device thus arrives as (0, false) and counts as mute.
    mixer->onVolumeChanged.connect(
        [this, mixer](bool isOut, int32_t volume) { muteDeFactoChanged(isOut, volume, mixer->recordedMute(isOut)); });
    mixer->onMuteChanged.connect(
        [this, mixer](bool isOut, bool mute) { muteDeFactoChanged(isOut, mixer->recordedVolume(isOut), mute); });
    mixer->onDefaultDeviceChanged.connect([this](boost::system::error_code code, bool isOut, bool isBluetooth) {
        deviceReport(code, isOut, isBluetooth);
    });
    std::shared_ptr<Shared> shared = m_shared;
    mixer->start(kVolumeScale, [this, shared](const boost::system::error_code& code) {
        if (!shared->alive) return;
        // Codes from CoInit upward mean that the start failed; the lower ones merely say which
        // devices are present and are not logged as errors.
        if (code.value() >= AudioMixerErrors::CoInit)
            bfremote_log_fmt(LOG_LEVEL_ERROR, kTag, "%s() Mixer start error %d", "start", code.value());
        stateUpdate(code);
    });
}

void AudioDevicesState::stop()
{
    ScopeTrace trace("brackenfold::AudioDevicesState::stop");
    m_mixer->onVolumeChanged.disconnect_all_slots();
    m_mixer->onMuteChanged.disconnect_all_slots();
    m_mixer->onDefaultDeviceChanged.disconnect_all_slots();
    m_mixer->stop();
    // Cleared last, so a start that arrives while the mixer is still closing is refused.
    m_started = false;
}

AudioState AudioDevicesState::getAudioState() const { return m_audioState.load(); }

bool AudioDevicesState::isBtHeadsetPluggedIn() const { return m_btHeadsetMask.load() != 0; }

void AudioDevicesState::muteDeFactoChanged(bool isOut, int32_t volume, bool mute)
{
    const bool effective = mute || volume == 0;
    // Declared before the guard and so released after it: the mutex must still exist when the
    // guard unlocks, even if a slot of onMute destroyed this object.
    std::shared_ptr<Shared> shared = m_shared;
    // One lock per direction around compare, store and emit: the mixer's thread
    // and the volume notifications' thread both get here, and neither may emit a
    // duplicate or leave the other's newer value unsent.
    std::lock_guard<std::mutex> guard(shared->muteLock[isOut ? 1 : 0]);
    std::atomic<bool>& flag = isOut ? m_outMute : m_inMute;
    // The flags begin as false, so a device first opened audible and unmuted reports nothing.
    // Going from volume 7 to 0 emits true; muting it then changes nothing and returns here.
    if (flag.load() == effective) return;
    flag = effective;
    bfremote_log_fmt(LOG_LEVEL_DEBUG, kTag, "%s() Device %s is now effectively %s", __func__, isOut ? "out" : "in",
                     effective ? "mute" : "not mute");
    // The slots run with this direction's lock held. They must not lead back into this method for
    // the same direction, because the mutex is not recursive.
    onMute(isOut, effective);
}

void AudioDevicesState::deviceReport(const boost::system::error_code& code, bool isOut, bool isBluetooth)
{
    // Each direction changes its own bit alone. If playback is Bluetooth the mask becomes 2, and a
    // later report of an ordinary microphone gives 2 & ~1 = 2, so the answer stays true.
    const uint32_t bit = isOut ? 2u : 1u;
    uint32_t mask = m_btHeadsetMask.load();
    uint32_t updated = isBluetooth ? (mask | bit) : (mask & ~bit);
    if (updated != mask) m_btHeadsetMask = updated;
    std::shared_ptr<Shared> shared = m_shared;
    onBtHeadsetPluggedIn(updated != 0);
    if (!shared->alive) return;  // a host slot let the last owner go
    stateUpdate(code);
}

void AudioDevicesState::stateUpdate(const boost::system::error_code& code)
{
    // A presence code replaces the stored state. A failed start says nothing about the devices, so
    // the last known state is kept and sent out again below.
    if (code.value() < AudioMixerErrors::CoInit) {
        AudioState state = AudioDevicesPresent;
        if (code == AudioMixerErrors::NoAudioInDevice)
            state = NoInDevice;
        else if (code == AudioMixerErrors::NoAudioOutDevice)
            state = NoOutDevice;
        else if (code == AudioMixerErrors::NoAudioInOutDevice)
            state = NoInOutDevice;
        m_audioState = state;
    }
    onStateChanged(m_audioState.load());
}

}  // namespace brackenfold
