// The audio object the host creates, starts and stops: it owns an AudioMixer and
// boils its reports down to three facts, each with a signal: whether the playback
// and recording devices are present (the audio state), whether a Bluetooth
// headset endpoint is present, and whether each device is effectively mute
// (muted, or at volume 0). It has no thread of its own: its slots, and so the
// host's, run on the threads on which the mixer reports.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include <boost/function.hpp>
#include <boost/signals2/connection.hpp>
#include <boost/signals2/signal.hpp>
#include <boost/system/error_code.hpp>

namespace brackenfold {

class AudioMixer;

// One bit per missing device.
enum AudioState : int32_t {
    AudioDevicesPresent = 0,  // both the playback and the recording device are open
    NoOutDevice = 1,          // no playback device
    NoInDevice = 2,           // no recording device
    NoInOutDevice = 3,        // neither device
};

class AudioDevicesState {
public:
    // Builds the mixer (console role, following Bluetooth endpoints); nothing
    // is opened until start.
    AudioDevicesState();
    // A state dropped without stop gets its mixer stopped and joined first (or,
    // when the last owner lets go on the mixer's thread, stopped there and then).
    virtual ~AudioDevicesState();

    AudioDevicesState(const AudioDevicesState&) = delete;
    AudioDevicesState& operator=(const AudioDevicesState&) = delete;

    // Connects the slots to the mixer and starts it with 15 volume steps; returns
    // at once. The completion is released without being called: the outcome
    // reaches the host through the signals. A start while started is refused
    // with a log line.
    void start(boost::function<void(const boost::system::error_code&)> completion);
    // Disconnects the slots of the mixer's volume, mute and default-device
    // signals, then stops the mixer (returns when it has closed its devices).
    // State, Bluetooth flag and mute flags keep their last values.
    void stop();

    // The stored values, read without a lock from any thread.
    AudioState getAudioState() const;
    bool isBtHeadsetPluggedIn() const;

    // A device is effectively mute when muted or at volume 0; a change of that
    // fact per direction is logged and emitted through onMute.
    void muteDeFactoChanged(bool isOut, int32_t volume, bool mute);

    boost::signals2::signal<void(bool, bool)> onMute;  // (isOut, effectively mute)
    boost::signals2::signal<void(bool)> onBtHeadsetPluggedIn;
    boost::signals2::signal<void(brackenfold::AudioState)> onStateChanged;

private:
    // What a slot still running may touch after a host slot let the last owner go.
    struct Shared {
        std::atomic<bool> alive{true};
        std::mutex muteLock[2];  // [isOut]: compare, store and emit of the effective mute
    };

    void deviceReport(const boost::system::error_code& code, bool isOut, bool isBluetooth);
    void stateUpdate(const boost::system::error_code& code);

    std::shared_ptr<AudioMixer> m_mixer;
    std::atomic<bool> m_outMute{false};
    std::atomic<bool> m_inMute{false};
    std::atomic<uint32_t> m_btHeadsetMask{0};  // bit 0: recording, bit 1: playback
    std::atomic<AudioState> m_audioState{AudioDevicesPresent};

    std::shared_ptr<Shared> m_shared;
    std::atomic<bool> m_started{false};
};

}  // namespace brackenfold
