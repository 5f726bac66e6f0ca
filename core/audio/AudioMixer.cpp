/*
 * Opens the playback and recording endpoints, reports their volume, mute and presence, and follows
 * device changes, with the device work done on one worker thread. start and stop hand tasks to
 * that thread; endpoint notifications merely post a new evaluation, while volume notifications are
 * handled on the thread that brings them. Host slots may stop or destroy the mixer during an
 * emission, so code that goes on after one first asks halted or the liveness flag. Three guards
 * work together: the flag turns away tasks of a destroyed mixer, the session number ends tasks
 * overtaken by a stop, and the gate admits notifications of the current start alone.
 */
#include "core/audio/AudioMixer.h"

#include <condition_variable>
#include <future>
#include <mutex>
#include <utility>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>

#include "core/audio/AudioDeviceCallback.h"
#include "core/audio/AudioVolumeCallback.h"
#include "core/common/Logging.h"
#include "core/common/ThreadUtils.h"
#include "core/errors/ErrorAreas.h"

namespace brackenfold {

namespace {
const char* const kTag = "BFREMOTE";
const char* const kThreadName = "AudioMixerIoThread";

const char* dirName(bool isOut) { return isOut ? "out" : "in"; }
unsigned hex(HRESULT hr) { return static_cast<unsigned>(hr); }

// The mixer task or notification running on this thread: its liveness flag and
// the session (the count of stops) it began in.
thread_local const std::atomic<bool>* t_alive = nullptr;
thread_local uint64_t t_session = 0;

// Marks this thread as running mixer code for the length of a block. The former values are put
// back at the end, so a scope opened inside another leaves the outer one as it was.
class TaskScope {
public:
    TaskScope(const std::atomic<bool>* alive, uint64_t session) : m_alive(t_alive), m_session(t_session)
    {
        t_alive = alive;
        t_session = session;
    }
    ~TaskScope()
    {
        t_alive = m_alive;
        t_session = m_session;
    }

private:
    // A plain pointer: the task or handler that opens the scope holds the shared flag for at least
    // as long.
    const std::atomic<bool>* m_alive;
    uint64_t m_session;
};
}  // namespace

// Lets the notification handlers of one start in while the mixer runs, and lets
// the destructor wait until none is left inside. The handlers hold it, so it
// outlives the mixer while a late notification is still being delivered.
struct AudioMixer::Gate {
    std::mutex lock;
    std::condition_variable drained;
    bool open = false;
    // Once set, openNext still counts up but no longer opens the gate.
    bool closedForGood = false;
    // Tells the starts apart. A callback connected under generation 1 that arrives after a stop
    // and a new start finds the gate open at 2 and is still refused.
    uint64_t generation = 0;
    int active = 0;

    // A gate appears here once per pass entered, so handlers nested on one thread are counted
    // singly.
    static thread_local std::vector<const Gate*> t_held;  // passes of this thread

    uint64_t openNext()
    {
        std::lock_guard<std::mutex> guard(lock);
        open = !closedForGood;
        return ++generation;
    }
    // Turns new handlers away but does not wait for those already inside; waiting is left to
    // closeAndDrain.
    void close()
    {
        std::lock_guard<std::mutex> guard(lock);
        open = false;
    }
    // Closes for good and waits for the handlers inside, except those of the
    // calling thread (a handler whose slot let the last owner go).
    void closeAndDrain()
    {
        int mine = 0;
        for (const Gate* g : t_held)
            if (g == this) ++mine;
        std::unique_lock<std::mutex> lk(lock);
        open = false;
        closedForGood = true;
        // If this thread is itself inside one handler, active can fall no lower than 1 until the
        // caller returns. Waiting for 0 would then never end, so its own passes are allowed for.
        drained.wait(lk, [&] { return active <= mine; });
    }

    class Pass {
    public:
        Pass(Gate& gate, uint64_t generation) : m_gate(gate)
        {
            std::lock_guard<std::mutex> guard(gate.lock);
            // Checked and counted under one lock, so a closing thread finds a handler either
            // refused or already included in active.
            m_entered = gate.open && gate.generation == generation;
            if (m_entered) ++gate.active;
            if (m_entered) t_held.push_back(&gate);
        }
        ~Pass()
        {
            if (!m_entered) return;
            // Passes are block-scoped and end in reverse order, so the last entry of this thread
            // is the one to remove.
            t_held.pop_back();
            std::lock_guard<std::mutex> guard(m_gate.lock);
            --m_gate.active;
            m_gate.drained.notify_all();
        }
        explicit operator bool() const { return m_entered; }

    private:
        Gate& m_gate;
        bool m_entered = false;
    };
};

thread_local std::vector<const AudioMixer::Gate*> AudioMixer::Gate::t_held;

AudioMixer::AudioMixer(int32_t role, bool trackBtDevice)
    : m_trackBtDevice(trackBtDevice),
      m_role(role),
      m_io(std::make_shared<boost::asio::io_context>()),
      m_alive(std::make_shared<std::atomic<bool>>(true)),
      m_gate(std::make_shared<Gate>())
{
    // The thread holds its own reference to the loop: a mixer destroyed by one of
    // its own tasks leaves the loop intact until that task has returned.
    m_thread = std::thread([io = m_io] {
        setThreadName(kThreadName);
        ScopeTrace trace("brackenfold::AudioMixer::AudioMixer::<lambda_1>::operator ()");
        // Without the guard, run would return as soon as the queue is empty; with it, the loop
        // lasts until the destructor stops it.
        auto work = boost::asio::make_work_guard(*io);
        // Tasks catch what they throw; anything else that ends a run is logged by
        // the guarded run and the loop is entered again.
        while (!io->stopped()) safeIoServiceRunWithPtr(*io);
    });
    // A copy, because m_thread loses its id when it is detached.
    m_workerId = m_thread.get_id();
}

AudioMixer::~AudioMixer()
{
    ScopeTrace trace("brackenfold::AudioMixer::~AudioMixer");
    if (onWorkerThread()) {
        // The last owner let go in a slot or completion of this thread: close
        // everything now, then let the thread end on its own after this task.
        stopTask();
        // Tasks still in the queue read this flag before they touch the mixer, and return.
        m_alive->store(false);
        m_gate->closeAndDrain();
        m_io->stop();
        // A thread cannot join itself. It can run on alone, since it holds the loop through its
        // own pointer.
        if (m_thread.joinable()) m_thread.detach();
        return;
    }
    // Comes before the loop is stopped, because it needs the loop to run the closing task. The
    // gate is drained afterwards, so that no volume handler is still using the members when they
    // go.
    stop();
    m_alive->store(false);
    m_gate->closeAndDrain();
    m_io->stop();
    if (m_thread.joinable()) m_thread.join();
}

bool AudioMixer::onWorkerThread() const { return std::this_thread::get_id() == m_workerId; }

template <class F>
void AudioMixer::post(F task)
{
    boost::asio::post(*m_io, [this, alive = m_alive, task = std::move(task)]() mutable {
        // The flag is a shared copy and is read before anything is reached through this, which may
        // no longer exist.
        if (!alive->load()) return;
        // The session is read when the task begins, not when it is posted, so a stop made during
        // the task shows up as a difference.
        TaskScope scope(alive.get(), m_session.load());
        try {
            task();
        } catch (...) {
            // Logged and dropped: the loop runs on, so stop and the destructor still get through.
            logEscapedException("brackenfold::AudioMixer::post");
        }
    });
}

// Tells a running task whether it must end at once because a slot stopped or destroyed the mixer.
// The flag is asked first, since self may point to a destroyed object; that is also why this is
// static. A task begun in session 4 whose slot calls stop finds session 5 and gets true. Outside a
// task or notification the answer is false.
bool AudioMixer::halted(const AudioMixer* self)
{
    if (!t_alive) return false;
    if (!t_alive->load()) return true;
    return self->m_session.load() != t_session;
}

void AudioMixer::start(int32_t volumeScale, Completion completion)
{
    if (m_started.exchange(true)) {
        bfremote_log_fmt(LOG_LEVEL_WARNING, kTag, "%s() Mixer already started, start refused", __func__);
        return;
    }
    // Taken at the time of the call. If a stop that was already queued runs first, it raises the
    // number from 0 to 1, and startTask, holding 0, does nothing.
    uint64_t session = m_session.load();
    post([this, session, volumeScale, completion = std::move(completion)] {
        startTask(session, volumeScale, completion);
    });
}

void AudioMixer::stop()
{
    ScopeTrace trace("brackenfold::AudioMixer::stop");
    // Called from a slot or completion, the work is done in place; waiting here for a queued task
    // would block the thread that must run it.
    if (onWorkerThread()) {
        stopTask();
        return;
    }
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> finished = done->get_future();
    post([this, done] {
        stopTask();
        done->set_value();
    });
    try {
        finished.get();
    } catch (const std::future_error&) {
        // The loop dropped the task: the mixer is already going.
    }
}

// On the worker thread, for instance in a slot, the change is made before the call returns. From
// other threads it is queued and the call returns first.
void AudioMixer::setMute(bool isOut, bool mute)
{
    if (onWorkerThread())
        setMuteTask(isOut, mute);
    else
        post([this, isOut, mute] { setMuteTask(isOut, mute); });
}

void AudioMixer::setVolume(bool isOut, int32_t volume)
{
    if (onWorkerThread())
        setVolumeTask(isOut, volume);
    else
        post([this, isOut, volume] { setVolumeTask(isOut, volume); });
}

std::wstring AudioMixer::getDefaultAudioDeviceId(bool isOut)
{
    using Result = std::pair<HRESULT, std::wstring>;
    // The device pointer belongs to the worker thread, so the same lambda is run in place there
    // and posted from elsewhere, in which case the caller waits for the answer.
    auto task = [this, isOut]() -> Result {
        IMMDevice* device = direction(isOut).device.get();
        if (!device) return {E_INVALIDARG, std::wstring()};
        LPWSTR id = nullptr;
        HRESULT hr = device->GetId(&id);
        Result result{hr, SUCCEEDED(hr) && id ? std::wstring(id) : std::wstring()};
        // GetId allocates the string, so it is freed after the copy into the result; a null
        // pointer is allowed here.
        CoTaskMemFree(id);
        return result;
    };
    Result result{E_ABORT, std::wstring()};
    if (onWorkerThread()) {
        result = task();
    } else {
        auto answer = std::make_shared<std::promise<Result>>();
        std::future<Result> future = answer->get_future();
        post([answer, task] { answer->set_value(task()); });
        try {
            result = future.get();
        } catch (const std::future_error&) {
        }
    }
    if (FAILED(result.first)) {
        bfremote_log_fmt(LOG_LEVEL_ERROR, kTag, "%s() Failed to get default device %s id. Error = 0x%08x", __func__,
                         dirName(isOut), hex(result.first));
        return std::wstring();
    }
    return result.second;
}

int32_t AudioMixer::recordedVolume(bool isOut) const { return direction(isOut).recordedVolume.load(); }
bool AudioMixer::recordedMute(bool isOut) const { return direction(isOut).recordedMute.load(); }

int32_t AudioMixer::toSteps(float level) const
{
    return static_cast<int32_t>(m_volumeScale.load() * static_cast<double>(level) + 0.5);
}

void AudioMixer::startTask(uint64_t session, int32_t volumeScale, const Completion& completion)
{
    if (m_session.load() != session) return;  // a stop overtook it
    // Opens the gate under a new number, which the slots below capture; notifications from an
    // earlier start keep their old number and are refused.
    uint64_t generation = m_gate->openNext();

    m_btHeadsetCfg = readBtHeadsetCfg();
    bfremote_log_fmt(LOG_LEVEL_INFO, kTag, "%s() BtHeadsetCfg = %d", __func__, static_cast<int>(m_btHeadsetCfg));
    m_volumeScale = volumeScale;

    // Both callbacks must exist before a device is opened, because openVolume registers them with
    // the endpoint.
    for (bool isOut : {true, false}) {
        releaseVolumeCallback(isOut);
        Direction& d = direction(isOut);
        d.callback = new AudioVolumeCallback;
        d.callback->onVolumeNotification.connect(
            [this, gate = m_gate, generation, alive = m_alive, isOut](PAUDIO_VOLUME_NOTIFICATION_DATA data) {
                // Entered before anything is reached through this: the pass keeps a destructor on
                // another thread waiting until the handler has left.
                Gate::Pass pass(*gate, generation);
                if (!pass) return;
                // onVolumeNotification looks at the liveness flag alone, so the session number
                // given here plays no part in it.
                TaskScope scope(alive.get(), 0);
                onVolumeNotification(isOut, data);
            });
    }

    auto complete = [&completion](const boost::system::error_code& code) {
        if (completion) completion(code);
    };

    HRESULT hr = CoInitialize(nullptr);
    // Remembered for stopTask, which must pair CoUninitialize with a successful CoInitialize and
    // with nothing else.
    m_comInit = hr;
    if (FAILED(hr)) {
        bfremote_log_fmt(LOG_LEVEL_ERROR, kTag, "%s() CoInitialize failed. Error = 0x%08x", __func__, hex(hr));
        complete(AudioMixerErrors::CoInit);
        // A failed start leaves m_started set, so a stop has to come before the next attempt.
        return;
    }
    hr = CoCreateInstance(CLSID_MMDeviceEnumerator, nullptr, CLSCTX_ALL, IID_IMMDeviceEnumerator,
                          m_enumerator.putVoid());
    if (FAILED(hr)) {
        bfremote_log_fmt(LOG_LEVEL_ERROR, kTag, "%s() Failed to create device enumerator. Error = 0x%08x", __func__,
                         hex(hr));
        complete(AudioMixerErrors::Enumerator);
        return;
    }
    boost::system::error_code result = startMonitoring();
    if (halted(this)) return;  // stopped or gone from one of the reports: nothing more to tell
    complete(result);
}

// Evaluates recording, then playback, and only then registers for changes, so with both devices
// present the first report still lacks playback. Each step runs host slots, hence the checks; the
// empty code returned there is never passed on, because startTask asks halted again.
boost::system::error_code AudioMixer::startMonitoring()
{
    deviceChangeStep(false);
    if (halted(this)) return {};
    deviceChangeStep(true);
    if (halted(this)) return {};

    releaseDeviceCallback();
    m_deviceCallback = new AudioDeviceCallback(m_role);
    // Read without the gate's lock: the number changes in startTask alone, which runs on this same
    // thread.
    uint64_t generation = m_gate->generation;
    m_deviceCallback->onInDeviceChanged.connect([this, gate = m_gate, generation] {
        Gate::Pass pass(*gate, generation);
        // The notification thread does no device work. It posts the evaluation, and the pass keeps
        // the mixer alive long enough for that.
        if (pass) post([this] { reevaluate(false); });
    });
    m_deviceCallback->onOutDeviceChanged.connect([this, gate = m_gate, generation] {
        Gate::Pass pass(*gate, generation);
        if (pass) post([this] { reevaluate(true); });
    });

    HRESULT hr = m_enumerator->RegisterEndpointNotificationCallback(m_deviceCallback);
    if (FAILED(hr)) {
        bfremote_log_fmt(LOG_LEVEL_ERROR, kTag, "%s() Cannot monitor audio devices!!! Error = 0x%08x", __func__,
                         hex(hr));
        // The callback was never registered, so it is let go first; stopMonitoring then finds none
        // and does not try to unregister it.
        releaseDeviceCallback();
        stopMonitoring();
        return AudioMixerErrors::AudioDeviceMonitoring;
    }
    m_monitoring = true;
    return presenceCode();
}

void AudioMixer::stopMonitoring()
{
    ScopeTrace trace("brackenfold::AudioMixer::stopMonitoring");
    // Unregistered while the enumerator and the callback both still exist; the callback is
    // released further down.
    if (m_enumerator && m_deviceCallback) m_enumerator->UnregisterEndpointNotificationCallback(m_deviceCallback);
    m_out.device.reset();
    m_in.device.reset();
    releaseDeviceCallback();
    m_monitoring = false;
}

// The callbacks are disconnected first and then let go through Release: a
// notification being delivered holds its own reference and finds no slot.
void AudioMixer::releaseDeviceCallback()
{
    if (!m_deviceCallback) return;
    m_deviceCallback->onInDeviceChanged.disconnect_all_slots();
    m_deviceCallback->onOutDeviceChanged.disconnect_all_slots();
    m_deviceCallback->Release();
    m_deviceCallback = nullptr;
}

void AudioMixer::releaseVolumeCallback(bool isOut)
{
    Direction& d = direction(isOut);
    if (!d.callback) return;
    d.callback->onVolumeNotification.disconnect_all_slots();
    d.callback->Release();
    d.callback = nullptr;
}

// Goes by the open volume interface, not by the device found: a device that was found but could
// not be opened counts as missing.
boost::system::error_code AudioMixer::presenceCode() const
{
    bool out = static_cast<bool>(m_out.volume);
    bool in = static_cast<bool>(m_in.volume);
    if (out && in) return {};
    if (in) return AudioMixerErrors::NoAudioOutDevice;
    if (out) return AudioMixerErrors::NoAudioInDevice;
    return AudioMixerErrors::NoAudioInOutDevice;
}

// Finds and opens the device of one direction and then reports, whether or not that worked; a
// mixer stopped or destroyed along the way gives no report.
void AudioMixer::deviceChangeStep(bool isOut)
{
    bool isBluetooth = false;
    bool found = doFindAudioDevice(isOut, isBluetooth);
    if (halted(this)) return;
    if (!found) {
        bfremote_log_fmt(LOG_LEVEL_ERROR, kTag, "%s() Unable to find audio %s device", __func__, dirName(isOut));
    } else {
        bool opened = openVolume(isOut);
        if (halted(this)) return;
        if (!opened) bfremote_log_fmt(LOG_LEVEL_ERROR, kTag, "%s() Failed to open %s device", __func__, dirName(isOut));
    }
    // A Bluetooth endpoint is reported as such only while the configuration value is 0. The
    // emission is the last step, because a slot may destroy the mixer in it.
    onDefaultDeviceChanged(presenceCode(), isOut, isBluetooth && m_btHeadsetCfg == 0);
}

void AudioMixer::reevaluate(bool isOut)
{
    // An evaluation posted before a stop can still be run after it; with monitoring off it must
    // not open a device again.
    if (!m_monitoring) {
        bfremote_log_fmt(LOG_LEVEL_INFO, kTag, "%s() No longer monitoring audio %s devices", __func__,
                         dirName(isOut));
        return;
    }
    // The old interface is closed before the search, even if the same device is found again. The
    // device is then opened afresh and its volume and mute are reported anew.
    closeVolume(isOut);
    direction(isOut).device.reset();
    deviceChangeStep(isOut);
}

bool AudioMixer::openVolume(bool isOut)
{
    Direction& d = direction(isOut);
    if (!d.device) {
        bfremote_log_fmt(LOG_LEVEL_ERROR, kTag, "%s() No %s device", __func__, dirName(isOut));
        return false;
    }
    // Held in a local until every call has succeeded, so a failure on the way leaves d.volume
    // empty and the direction counted as missing.
    ComPtr<IAudioEndpointVolume> volume;
    HRESULT hr = d.device->Activate(IID_IAudioEndpointVolume, CLSCTX_INPROC_SERVER, nullptr, volume.putVoid());
    if (FAILED(hr)) {
        bfremote_log_fmt(LOG_LEVEL_ERROR, kTag, "%s() Activate failed for %s device. Error = 0x%08x", __func__,
                         dirName(isOut), hex(hr));
        return false;
    }
    // Registered before the level is read, so a change made after the reading arrives as a
    // notification. The failures further down therefore have to unregister again.
    hr = volume->RegisterControlChangeNotify(d.callback);
    if (FAILED(hr)) {
        bfremote_log_fmt(LOG_LEVEL_ERROR, kTag, "%s() RegisterControlChangeNotify failed for %s device. Error = 0x%08x",
                         __func__, dirName(isOut), hex(hr));
        return false;
    }
    float level = 0.0f;
    hr = volume->GetMasterVolumeLevelScalar(&level);
    if (FAILED(hr)) {
        bfremote_log_fmt(LOG_LEVEL_ERROR, kTag, "%s() GetMasterVolumeLevelScalar failed for %s device. Error = 0x%08x",
                         __func__, dirName(isOut), hex(hr));
        volume->UnregisterControlChangeNotify(d.callback);
        return false;
    }
    BOOL muted = FALSE;
    hr = volume->GetMute(&muted);
    if (FAILED(hr)) {
        bfremote_log_fmt(LOG_LEVEL_ERROR, kTag, "%s() GetMute failed for %s device. Error = 0x%08x", __func__,
                         dirName(isOut), hex(hr));
        volume->UnregisterControlChangeNotify(d.callback);
        return false;
    }
    int32_t steps = toSteps(level);
    bool mute = muted != FALSE;
    d.volume = std::move(volume);
    // Both values are recorded before either signal goes out, because a listener to one may read
    // the other. For a muted device at step 8, the volume report already finds mute set to true.
    d.recordedVolume = steps;
    d.recordedMute = mute;
    onVolumeChanged(isOut, steps);
    // The device did open, so the answer is true; the caller asks halted before it uses that
    // answer.
    if (halted(this)) return true;
    bfremote_log_fmt(LOG_LEVEL_INFO, kTag, "%s() Opened device %s (and registered). Volume is %d, %smute", __func__,
                     dirName(isOut), static_cast<int>(steps), mute ? "" : "not ");
    onMuteChanged(isOut, mute);
    return true;
}

void AudioMixer::closeVolume(bool isOut)
{
    ScopeTrace trace("brackenfold::AudioMixer::closeVolume");
    Direction& d = direction(isOut);
    if (d.volume) {
        // Unregistered before the interface is released. The callback object itself is kept, since
        // the next device of this direction is registered with it again.
        d.volume->UnregisterControlChangeNotify(d.callback);
        bfremote_log_fmt(LOG_LEVEL_INFO, kTag, "%s() Unregistered device %s", __func__, dirName(isOut));
        d.volume.reset();
    }
    bfremote_log_fmt(LOG_LEVEL_INFO, kTag, "%s() Released device %s", __func__, dirName(isOut));
}

void AudioMixer::setMuteTask(bool isOut, bool mute)
{
    Direction& d = direction(isOut);
    if (!d.volume) {
        bfremote_log_fmt(LOG_LEVEL_INFO, kTag, "%s() No volume device %s", "setMute", dirName(isOut));
        return;
    }
    // Compared with the recorded value, so asking for what already holds makes no call to the
    // device.
    if (mute == d.recordedMute.load()) return;
    // The record is not changed here. It follows when the endpoint's notification reaches
    // onVolumeNotification, which also emits the change.
    HRESULT hr = d.volume->SetMute(mute ? TRUE : FALSE, nullptr);
    if (SUCCEEDED(hr))
        bfremote_log_fmt(LOG_LEVEL_INFO, kTag, "%s() Device %s state changed to %smute", "setMute", dirName(isOut),
                         mute ? "" : "not ");
    else
        bfremote_log_fmt(LOG_LEVEL_ERROR, kTag, "%s() Failed to set mute to %d for device %s. Error = 0x%08x",
                         "setMute", mute ? 1 : 0, dirName(isOut), hex(hr));
}

void AudioMixer::setVolumeTask(bool isOut, int32_t volume)
{
    Direction& d = direction(isOut);
    if (!d.volume) {
        bfremote_log_fmt(LOG_LEVEL_INFO, kTag, "%s() No volume device %s", "setVolume", dirName(isOut));
        return;
    }
    const int32_t scale = m_volumeScale.load();
    // Steps run from 0 to the scale, both included. A scale of 0 or less is refused too, which
    // keeps the division below away from zero.
    if (scale <= 0 || volume < 0 || volume > scale) {
        bfremote_log_fmt(LOG_LEVEL_ERROR, kTag, "%s() Failed to set volume to %d for device %s. Error = 0x%08x",
                         "setVolume", static_cast<int>(volume), dirName(isOut), hex(E_INVALIDARG));
        return;
    }
    if (volume == d.recordedVolume.load()) return;
    // Step 7 of 15 is set as about 0.4667. toSteps turns that back into 7.5, cut to 7, so the
    // notification reports the step that was asked for.
    HRESULT hr = d.volume->SetMasterVolumeLevelScalar(static_cast<float>(static_cast<double>(volume) / scale), nullptr);
    if (FAILED(hr))
        bfremote_log_fmt(LOG_LEVEL_ERROR, kTag, "%s() Failed to set volume to %d for device %s. Error = 0x%08x",
                         "setVolume", static_cast<int>(volume), dirName(isOut), hex(hr));
}

// Runs on the thread that delivers the notification, within the scope set up in startTask, so
// t_alive is not null. The volume is emitted for every notification with data, even at an
// unchanged step; mute is emitted only when it flips.
void AudioMixer::onVolumeNotification(bool isOut, PAUDIO_VOLUME_NOTIFICATION_DATA data)
{
    if (!data) return;
    Direction& d = direction(isOut);
    int32_t steps = toSteps(data->fMasterVolume);
    d.recordedVolume = steps;
    onVolumeChanged(isOut, steps);
    // Asked through the thread's pointer and not through m_alive, which would be gone together
    // with the mixer.
    if (!t_alive->load()) return;  // a slot let the last owner go
    bool mute = data->bMuted != FALSE;
    // exchange stores the new value and returns the old one in a single step, so of two
    // notifications with the same value only one goes on to emit.
    if (d.recordedMute.exchange(mute) == mute) return;
    if (isOut)
        bfremote_log_fmt(LOG_LEVEL_INFO, kTag, "%s() Now speakers are %smute", "OnNotify", mute ? "" : "not ");
    else
        bfremote_log_fmt(LOG_LEVEL_INFO, kTag, "%s() Now microphone is %smute", "OnNotify", mute ? "" : "not ");
    onMuteChanged(isOut, mute);
}

// Closes everything on the worker thread. It may run again on a mixer already stopped, as when the
// destructor follows a stop: the pointers are then empty and the COM result below no longer counts
// as success.
void AudioMixer::stopTask()
{
    // Closed first, so that notifications arriving during the teardown are turned away.
    m_gate->close();
    // Ends the task that may be waiting further up the stack, and makes a start queued under the
    // old number return without effect.
    ++m_session;
    // Slots connected by the host are dropped as well, so they must be connected again before the
    // next start.
    onVolumeChanged.disconnect_all_slots();
    onMuteChanged.disconnect_all_slots();
    onDefaultDeviceChanged.disconnect_all_slots();
    onDeviceInfo.disconnect_all_slots();
    closeVolume(true);
    closeVolume(false);
    stopMonitoring();
    // The volume interfaces, devices and enumerator are all released by here, because COM objects
    // must be let go before CoUninitialize.
    m_enumerator.reset();
    if (SUCCEEDED(m_comInit)) {
        CoUninitialize();
        // Keeps a second stop from calling CoUninitialize once more without a matching
        // CoInitialize.
        m_comInit = E_FAIL;
    }
    // Released after closeVolume, which needs these objects in order to unregister them.
    releaseVolumeCallback(true);
    releaseVolumeCallback(false);
    // Cleared at the very end, so a new start is refused until the teardown is complete.
    m_started = false;
}

}  // namespace brackenfold
