// The audio mixer: follows one playback ("out") and one recording ("in") endpoint
// through Core Audio, keeps their volume and mute, watches arrivals, removals,
// state and default changes, and reports all of it through four signals.
//
// All Core Audio work runs on the mixer's own thread, "AudioMixerIoThread", in the
// COM apartment that its start task initialises. Endpoint notifications are
// handed to that thread; volume notifications are handled on the thread that
// delivers them and touch only the recorded volume and mute and the signals.
//
// Which endpoint a direction follows (the default, the first Bluetooth one, or a
// substitute for a Bluetooth default) is the device choice of AudioMixerDeviceChoice.cpp.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include <boost/asio/io_context.hpp>
#include <boost/function.hpp>
#include <boost/signals2/signal.hpp>
#include <boost/system/error_code.hpp>

#include "core/audio/ComPtr.h"
#include "platform/windows.h"

namespace brackenfold {

class AudioDeviceCallback;
class AudioVolumeCallback;

class AudioMixer {
public:
    enum AudioDeviceInfoType : int32_t {
        DefaultDevice = 0,     // the endpoint found as the default
        SubstituteDevice = 1,  // the endpoint chosen in its place
    };

    using Completion = boost::function<void(const boost::system::error_code&)>;

    // role: the endpoint role of default lookups and notifications (0, console);
    // trackBtDevice: follow the first Bluetooth endpoint of each direction.
    // Starts the worker thread; nothing is opened until start.
    AudioMixer(int32_t role, bool trackBtDevice);
    // Does what stop does, then ends and joins the worker thread. On the worker
    // thread itself (the last owner let go in a slot or completion) it closes
    // everything there and then, stops the loop and lets the thread end on its own.
    virtual ~AudioMixer();

    AudioMixer(const AudioMixer&) = delete;
    AudioMixer& operator=(const AudioMixer&) = delete;

    // Posts the start task and returns at once. The completion runs on the
    // mixer's thread with success or a missing-device code (AudioMixerErrors
    // NoAudioInDevice, NoAudioOutDevice, NoAudioInOutDevice), or with CoInit,
    // Enumerator or AudioDeviceMonitoring when the start failed. A start while
    // started (until stop) is refused with a log line and its completion is
    // released uncalled, as it is when a stop overtakes the start task.
    void start(int32_t volumeScale, Completion completion);
    // Disconnects every slot of the four signals, closes both devices, ends the
    // monitoring, releases the enumerator, uninitialises COM, and returns when that
    // is done. On the mixer's thread (from a slot or the completion) it does this
    // at once instead of waiting for itself.
    void stop();

    // Run on the mixer's thread: at once when called there, else posted.
    // setMute calls SetMute when the mute differs from the recorded one; the
    // recorded mute follows only the notification that comes back. setVolume sets
    // volume / scale as the master level; a volume outside 0..scale (or any
    // volume while the scale is not positive) is refused with an error line.
    void setMute(bool isOut, bool mute);
    void setVolume(bool isOut, int32_t volume);
    // The id of the followed device of the direction, read on the mixer's thread
    // (waiting for it unless called there); empty, with an error line, without one.
    std::wstring getDefaultAudioDeviceId(bool isOut);

    // The last known volume (in steps) and mute of a direction; any thread.
    int32_t recordedVolume(bool isOut) const;
    bool recordedMute(bool isOut) const;

    boost::signals2::signal<void(bool isOut, int32_t volume)> onVolumeChanged;
    boost::signals2::signal<void(bool isOut, bool mute)> onMuteChanged;
    // Nothing in the module connects to it.
    boost::signals2::signal<void(std::wstring name, std::wstring enumeratorName, std::wstring details, bool isOut,
                                 AudioDeviceInfoType type)>
        onDeviceInfo;
    // The presence code after a direction was re-evaluated, the direction, and
    // whether it has a Bluetooth device (reported only while "BtHeadsetCfg" is 0).
    boost::signals2::signal<void(boost::system::error_code presence, bool isOut, bool isBluetooth)>
        onDefaultDeviceChanged;

private:
    struct Direction {
        ComPtr<IMMDevice> device;              // the followed endpoint
        ComPtr<IAudioEndpointVolume> volume;   // its open volume control
        AudioVolumeCallback* callback = nullptr;  // one reference, the mixer's
        std::atomic<int32_t> recordedVolume{0};
        std::atomic<bool> recordedMute{false};
    };
    struct Gate;

    Direction& direction(bool isOut) { return isOut ? m_out : m_in; }
    const Direction& direction(bool isOut) const { return isOut ? m_out : m_in; }
    bool onWorkerThread() const;
    template <class F>
    void post(F task);
    // True once the mixer is gone or stopped since the running task began: the
    // task then leaves without touching the mixer again. Mixer thread only.
    static bool halted(const AudioMixer* self);

    void startTask(uint64_t session, int32_t volumeScale, const Completion& completion);
    void stopTask();
    boost::system::error_code startMonitoring();
    void stopMonitoring();
    boost::system::error_code presenceCode() const;
    void deviceChangeStep(bool isOut);
    void reevaluate(bool isOut);
    bool openVolume(bool isOut);
    void closeVolume(bool isOut);
    void setMuteTask(bool isOut, bool mute);
    void setVolumeTask(bool isOut, int32_t volume);
    void onVolumeNotification(bool isOut, PAUDIO_VOLUME_NOTIFICATION_DATA data);
    int32_t toSteps(float level) const;
    void releaseVolumeCallback(bool isOut);
    void releaseDeviceCallback();

    // The device choice (AudioMixerDeviceChoice.cpp).
    static int32_t readBtHeadsetCfg();
    bool doFindAudioDevice(bool isOut, bool& isBluetooth);
    bool doFindBtDevice(bool isOut);
    bool doFindNonBtDevice(bool isOut);
    bool doFindDeviceOfType(bool isOut, IMMDeviceCollection* devices, const std::function<bool(IMMDevice*)>& test);
    // False when the mixer went or stopped while the signal ran.
    bool emitDeviceInfo(const std::wstring& name, const std::wstring& enumeratorName, const std::wstring& details,
                        bool isOut, AudioDeviceInfoType type);
    static std::wstring getDeviceName(IMMDevice* device);
    static std::wstring getDeviceDetails(IMMDevice* device);
    static std::wstring getDeviceEnumeratorName(IMMDevice* device);
    static bool isBluetoothDevice(IMMDevice* device);
    static bool isUsbDevice(IMMDevice* device);

    const bool m_trackBtDevice;
    const int32_t m_role;
    std::shared_ptr<boost::asio::io_context> m_io;
    std::thread m_thread;
    std::thread::id m_workerId;

    HRESULT m_comInit = E_FAIL;
    ComPtr<IMMDeviceEnumerator> m_enumerator;
    AudioDeviceCallback* m_deviceCallback = nullptr;  // one reference, the mixer's
    Direction m_out;
    Direction m_in;
    std::atomic<int32_t> m_volumeScale{0};
    bool m_monitoring = false;
    int32_t m_btHeadsetCfg = 0;

    std::atomic<bool> m_started{false};  // from start until stop
    std::atomic<uint64_t> m_session{0};   // bumped by every stop
    // False once the destructor began; tasks and notifications in flight hold it.
    std::shared_ptr<std::atomic<bool>> m_alive;
    std::shared_ptr<Gate> m_gate;  // lets notification handlers in while started
};

}  // namespace brackenfold
