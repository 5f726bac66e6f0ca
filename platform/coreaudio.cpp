/*
 * Plays the endpoint side of Windows Core Audio from memory, so that code written against its COM
 * interfaces runs without sound hardware. One Sim behind one mutex holds the endpoints, defaults,
 * registrations, requested failures and call counts; the COM objects are thin views that lock it
 * when they use it. The control functions change the same state and queue notifications, which a
 * delivery thread hands to the registered callbacks with the mutex released. Callbacks thus arrive
 * later and on another thread; bfsim_coreaudio_wait_idle waits for them, and bfsim_coreaudio_reset
 * clears the state and ends that thread.
 */
#include "platform/coreaudio.h"

#include <pthread.h>

#include <algorithm>
#include <condition_variable>
#include <cwchar>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/com_control.h"
#include "platform/control.h"
#include "platform/coreaudio_control.h"
#include "platform/text.h"

const CLSID CLSID_MMDeviceEnumerator = {0xBCDE0395, 0xE52F, 0x467C, {0x8E, 0x3D, 0xC4, 0x57, 0x92, 0x91, 0x69, 0x2E}};
const IID IID_IMMDeviceEnumerator = {0xA95664D2, 0x9614, 0x4F35, {0xA7, 0x46, 0xDE, 0x8D, 0xB6, 0x36, 0x17, 0xE6}};
const IID IID_IMMDeviceCollection = {0x0BD7A1BE, 0x7A1A, 0x44DB, {0x83, 0x97, 0xCC, 0x53, 0x92, 0x38, 0x7B, 0x5E}};
const IID IID_IMMDevice = {0xD666063F, 0x1587, 0x4E43, {0x81, 0xF1, 0xB9, 0x48, 0xE8, 0x07, 0x36, 0x3F}};
const IID IID_IPropertyStore = {0x886D8EEB, 0x8CF2, 0x4446, {0x8D, 0x02, 0xCD, 0xBA, 0x1D, 0xBD, 0xCF, 0x99}};
const IID IID_IMMNotificationClient = {0x7991EEC9, 0x7E89, 0x4D85, {0x83, 0x90, 0x6C, 0x70, 0x3C, 0xEC, 0x60, 0xC0}};
// platform/com_test.cpp expects the text form of this id, so the two have to change together.
const IID IID_IAudioEndpointVolume = {0x5CDF2C82, 0x841E, 0x4546, {0x97, 0x22, 0x0C, 0xF7, 0x40, 0x78, 0x22, 0x9A}};
const IID IID_IAudioEndpointVolumeCallback = {0x657804FA,
                                              0xD6AD,
                                              0x4496,
                                              {0x8A, 0x60, 0x35, 0x27, 0x52, 0xAF, 0x4F, 0x89}};
const PROPERTYKEY PKEY_Device_EnumeratorName = {
    {0xA45C254E, 0xDF1C, 0x4EFD, {0x80, 0x20, 0x67, 0xD1, 0x46, 0xA8, 0x50, 0xE0}}, 24};

namespace {

// The two keys share the format id and differ only in the property id, 6 for the name and 2 for
// the details, so both parts matter in a comparison.
const PROPERTYKEY kNameKey = {{0xB3F8FA53, 0x0004, 0x438E, {0x90, 0x03, 0x51, 0xA4, 0x6E, 0x13, 0x9B, 0xFC}}, 6};
const PROPERTYKEY kDetailsKey = {{0xB3F8FA53, 0x0004, 0x438E, {0x90, 0x03, 0x51, 0xA4, 0x6E, 0x13, 0x9B, 0xFC}}, 2};

// How one property of an endpoint reads.
enum class PropertyKind { Stored = 0, Absent = 1, NullText = 2, Number = 3 };

// The kind decides first; the text counts only while it is Stored. Setting another kind keeps the
// text, and going back to Stored makes it readable again.
struct Property {
    std::optional<std::wstring> text;  // absent when not given
    PropertyKind kind = PropertyKind::Stored;
};

// Shared by the list in Sim and the COM objects made for it, so a removed endpoint lives on while
// one of them or a queued volume notification holds it. The fields are guarded by Sim::lock; the
// id does not change once the endpoint is listed.
struct Endpoint {
    std::wstring id;
    int flow = eRender;
    DWORD state = DEVICE_STATE_ACTIVE;
    // PropertyStore, bfsim_coreaudio_add_endpoint and bfsim_coreaudio_set_property_kind use the
    // same order by index.
    Property properties[3];  // name, details, enumerator name
    float level = 1.0f;
    bool mute = false;
    std::vector<IAudioEndpointVolumeCallback*> volumeCallbacks;  // each holds a reference
};
using EndpointPtr = std::shared_ptr<Endpoint>;

// The names bfsim_coreaudio_fail accepts. Each has to match the string its method passes to
// enterCall; a method added without an entry here would be counted but could not be made to fail.
// GetCount means the one of the collection, as the property store does not count its own.
const char* const kCalls[] = {"EnumAudioEndpoints",
                              "GetDefaultAudioEndpoint",
                              "RegisterEndpointNotificationCallback",
                              "UnregisterEndpointNotificationCallback",
                              "GetCount",
                              "Item",
                              "Activate",
                              "OpenPropertyStore",
                              "GetId",
                              "GetState",
                              "GetValue",
                              "RegisterControlChangeNotify",
                              "UnregisterControlChangeNotify",
                              "GetMasterVolumeLevelScalar",
                              "SetMasterVolumeLevelScalar",
                              "GetMute",
                              "SetMute"};

bool knownCall(const std::string& call)
{
    for (const char* c : kCalls)
        if (call == c) return true;
    return false;
}

// The whole state of the simulation. The lock is not recursive, so code that holds it must not
// call a method that takes it again; this is why callbacks run unlocked.
struct Sim {
    std::mutex lock;
    std::condition_variable work;  // the delivery thread waits on it
    std::condition_variable idle;  // wait_idle and reset wait on it
    std::vector<EndpointPtr> endpoints;
    // Indexed by flow, then role. eRender is 0 and eCapture 1, so eAll (2) has to be turned away
    // before it gets here.
    std::wstring defaults[2][ERole_enum_count];  // empty: not set
    std::vector<IMMNotificationClient*> clients;  // each holds a reference
    // A running count, because the callbacks of a removed endpoint can no longer be reached
    // through endpoints.
    int volumeRegistrations = 0;  // on every endpoint, removed ones too
    // call -> endpoint id ("" for every endpoint) -> failure
    std::map<std::string, std::map<std::wstring, HRESULT>> failures;
    // Counts failed calls too; calls that concern no single endpoint stand under the empty id.
    std::map<std::string, std::map<std::wstring, int>> calls;
    std::deque<std::function<void()>> queue;
    // While set, queued notifications stay in the queue; one already taken from it still runs to
    // its end.
    bool hold = false;
    // True from taking a task until it has run and been destroyed, since an empty queue alone does
    // not mean that the callbacks have returned.
    bool delivering = false;
    // The delivery thread of this generation; a reset ends it, and the next
    // notification starts a new one (a thread that ran host code ends with the test).
    std::thread delivery;
    uint64_t generation = 0;
};

// Allocated and not deleted, so a delivery thread still running at process exit keeps a valid
// mutex, and the destructor of a joinable std::thread, which would end the process with
// std::terminate, does not run.
Sim& sim()
{
    static Sim* s = new Sim;
    return *s;
}

// Runs one task at a time in queue order, so callbacks hear of changes in the order they were
// made.
void deliveryLoop(uint64_t generation)
{
    ::pthread_setname_np(::pthread_self(), "bfsim_audio");
    Sim& s = sim();
    std::unique_lock<std::mutex> lk(s.lock);
    for (;;) {
        // A new generation ends the wait even while hold is set or tasks are queued.
        s.work.wait(lk, [&] { return s.generation != generation || (!s.queue.empty() && !s.hold); });
        if (s.generation != generation) return;
        std::function<void()> task = std::move(s.queue.front());
        s.queue.pop_front();
        // Set in the same locked step as the pop, so a waiter cannot find the queue empty and
        // nothing in delivery while a task is about to run.
        s.delivering = true;
        // Callbacks may call the simulated interfaces, which take this lock; with it held they
        // would deadlock.
        lk.unlock();
        task();
        // Destroys what the task captured, perhaps the last pointer to an endpoint, outside the
        // lock and before anyone is told that delivery is idle.
        task = nullptr;
        lk.lock();
        s.delivering = false;
        s.idle.notify_all();
    }
}

// Lock held.
void enqueue(Sim& s, std::function<void()> task)
{
    // The first notification after the start or a reset creates the thread; a reset moves the old
    // one out, which leaves this member not joinable. The new thread waits for the lock until the
    // caller lets go of it.
    if (!s.delivery.joinable()) s.delivery = std::thread(deliveryLoop, s.generation);
    s.queue.push_back(std::move(task));
    s.work.notify_one();
}

// Lock held.
EndpointPtr findEndpoint(Sim& s, const std::wstring& id)
{
    // Ids are compared exactly, upper and lower case included.
    for (auto& e : s.endpoints)
        if (e->id == id) return e;
    return nullptr;
}

// Lock held. Counts the call and answers the failure asked for, if any.
HRESULT enterCall(Sim& s, const char* call, const std::wstring& id)
{
    // Comes before the look-up of failures, so a call made to fail is counted as well.
    ++s.calls[call][id];
    auto it = s.failures.find(call);
    if (it == s.failures.end()) return S_OK;
    auto forId = it->second.find(id);
    // A failure for this endpoint goes before the one for every endpoint. If GetId is to fail with
    // E_FAIL for "a" and with E_ACCESSDENIED for every endpoint, "a" gets E_FAIL and "b" gets
    // E_ACCESSDENIED.
    if (!id.empty() && forId != it->second.end()) return forId->second;
    auto forAll = it->second.find(std::wstring());
    return forAll != it->second.end() ? forAll->second : S_OK;
}

// Lock held: the default endpoint of a flow and role, or null.
EndpointPtr defaultEndpoint(Sim& s, int flow, int role)
{
    // Flow and role are used as indexes unchecked; the caller has to validate them first.
    const std::wstring& chosen = s.defaults[flow][role];
    if (!chosen.empty()) {
        EndpointPtr e = findEndpoint(s, chosen);
        // A chosen endpoint that is inactive or gone is passed over but stays stored, so it is the
        // default again once it is active.
        if (e && e->state == DEVICE_STATE_ACTIVE) return e;
    }
    // Otherwise the first active endpoint of the flow, in the order they were added.
    for (auto& e : s.endpoints)
        if (e->flow == flow && e->state == DEVICE_STATE_ACTIVE) return e;
    return nullptr;
}

// Lock held: queues a call of the endpoint clients registered now. Each holds a
// reference until the delivery, which passes over those unregistered meanwhile.
// A reset drops queued deliveries without a Release, as it drops registrations.
void notifyClients(Sim& s, std::function<void(IMMNotificationClient*)> call)
{
    // The copy fixes who can hear of this change; a client registered later does not get it.
    std::vector<IMMNotificationClient*> clients = s.clients;
    // Keeps a client unregistered meanwhile alive, so a new client cannot appear at the same
    // address and pass the check below by mistake.
    for (auto* c : clients) c->AddRef();
    enqueue(s, [call = std::move(call), clients] {
        Sim& s = sim();
        // Settled for the whole list in one locked step, since the lock cannot be held during the
        // calls that follow.
        std::vector<bool> registered;
        {
            std::lock_guard<std::mutex> guard(s.lock);
            for (auto* c : clients)
                registered.push_back(std::find(s.clients.begin(), s.clients.end(), c) != s.clients.end());
        }
        for (size_t i = 0; i < clients.size(); ++i) {
            if (registered[i]) call(clients[i]);
            // Given back for clients passed over too, and without the lock, because it may destroy
            // the client.
            clients[i]->Release();
        }
    });
}

// Lock held: queues a volume notification of the endpoint with its values now,
// for the callbacks registered on it now (as notifyClients does).
void notifyVolume(Sim& s, const EndpointPtr& endpoint, const GUID& context)
{
    // The values are copied now. Levels 0.2 and 0.7 set in a row give two notifications, with 0.2
    // and then 0.7, even if the first is delivered after the second change.
    AUDIO_VOLUME_NOTIFICATION_DATA data{};
    data.guidEventContext = context;
    data.bMuted = endpoint->mute ? TRUE : FALSE;
    data.fMasterVolume = endpoint->level;
    data.nChannels = 1;
    data.afChannelVolumes[0] = endpoint->level;
    std::vector<IAudioEndpointVolumeCallback*> callbacks = endpoint->volumeCallbacks;
    for (auto* c : callbacks) c->AddRef();
    enqueue(s, [endpoint, data, callbacks] {
        Sim& s = sim();
        std::vector<bool> registered;
        {
            std::lock_guard<std::mutex> guard(s.lock);
            // The captured pointer keeps the endpoint alive, so callbacks of a removed endpoint
            // are still found here.
            const auto& now = endpoint->volumeCallbacks;
            for (auto* c : callbacks) registered.push_back(std::find(now.begin(), now.end(), c) != now.end());
        }
        for (size_t i = 0; i < callbacks.size(); ++i) {
            // OnNotify gets a pointer it could write through, so each callback has its own copy.
            AUDIO_VOLUME_NOTIFICATION_DATA copy = data;
            if (registered[i]) callbacks[i]->OnNotify(&copy);
            callbacks[i]->Release();
        }
    });
}

// Null becomes the empty string, which the failure table takes as every endpoint.
std::wstring wide(const char* utf8) { return utf8 ? bfp::utf8ToWide(utf8) : std::wstring(); }

// The base of the simulated objects: strict counting and QueryInterface for
// IUnknown and the object's own interface.
template <class I>
class SimObject : public I {
public:
    // The id is kept by reference, so it has to outlive the object, as the constants above do.
    explicit SimObject(const IID& iid) : m_iid(iid) {}
    virtual ~SimObject() = default;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override
    {
        if (!ppv) return E_POINTER;
        if (riid == IID_IUnknown || riid == m_iid) {
            *ppv = static_cast<I*>(this);
            // This reference belongs to the caller, who has to release it.
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return m_ref.addRef(); }
    ULONG STDMETHODCALLTYPE Release() override
    {
        ULONG left = m_ref.release();
        // The virtual destructor makes this right for the derived classes. The result sits in a
        // local variable because members are gone after the delete.
        if (left == 0) delete this;
        return left;
    }

private:
    const IID& m_iid;
    bfp::ComRefCount m_ref;
};

// Reads the endpoint anew at each GetValue, so a property kind set after the store was opened
// already applies.
class PropertyStore final : public SimObject<IPropertyStore> {
public:
    explicit PropertyStore(EndpointPtr endpoint)
        : SimObject(IID_IPropertyStore), m_endpoint(std::move(endpoint))
    {
    }

    HRESULT STDMETHODCALLTYPE GetCount(DWORD* cProps) override
    {
        if (!cProps) return E_POINTER;
        *cProps = 3;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetAt(DWORD iProp, PROPERTYKEY* pkey) override
    {
        if (!pkey) return E_POINTER;
        if (iProp >= 3) return E_INVALIDARG;
        *pkey = iProp == 0 ? kNameKey : iProp == 1 ? kDetailsKey : PKEY_Device_EnumeratorName;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetValue(REFPROPERTYKEY key, PROPVARIANT* pv) override
    {
        if (!pv) return E_POINTER;
        // Done before the steps that can fail, so the caller can pass the value to
        // PropVariantClear after a failure too.
        PropVariantInit(pv);
        Sim& s = sim();
        std::lock_guard<std::mutex> guard(s.lock);
        HRESULT hr = enterCall(s, "GetValue", m_endpoint->id);
        if (FAILED(hr)) return hr;
        int which = key == kNameKey ? 0 : key == kDetailsKey ? 1 : key == PKEY_Device_EnumeratorName ? 2 : -1;
        // An unknown key is not an error: the value stays VT_EMPTY, as for a property that is
        // Absent or was given no text.
        if (which < 0) return S_OK;
        const Property& p = m_endpoint->properties[which];
        switch (p.kind) {
        case PropertyKind::Absent:
            return S_OK;
        case PropertyKind::NullText:
            // A text type with a null pointer: looking at vt alone does not tell the caller that
            // there is a text.
            pv->vt = VT_LPWSTR;
            pv->pwszVal = nullptr;
            return S_OK;
        case PropertyKind::Number:
            pv->vt = VT_UI4;
            pv->ulVal = 0;
            return S_OK;
        case PropertyKind::Stored:
            break;
        }
        if (!p.text) return S_OK;
        // One character more for the terminator, so "abc" takes 4. The caller owns the memory and
        // frees it through PropVariantClear.
        auto* text = static_cast<LPWSTR>(bfp::trackedTaskMemAlloc((p.text->size() + 1) * sizeof(WCHAR)));
        if (!text) return E_OUTOFMEMORY;
        std::wmemcpy(text, p.text->c_str(), p.text->size() + 1);
        pv->vt = VT_LPWSTR;
        pv->pwszVal = text;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetValue(REFPROPERTYKEY, REFPROPVARIANT) override { return STG_E_ACCESSDENIED; }
    HRESULT STDMETHODCALLTYPE Commit() override { return STG_E_ACCESSDENIED; }

private:
    EndpointPtr m_endpoint;
};

// Objects activated on the same endpoint share its level, mute state and callback list. A callback
// registered through one hears changes made through another, and releasing the object does not
// unregister it. The endpoint's state is checked by Device::Activate, not here, so the object goes
// on working after a removal.
class EndpointVolume final : public SimObject<IAudioEndpointVolume> {
public:
    explicit EndpointVolume(EndpointPtr endpoint)
        : SimObject(IID_IAudioEndpointVolume), m_endpoint(std::move(endpoint))
    {
    }

    HRESULT STDMETHODCALLTYPE RegisterControlChangeNotify(IAudioEndpointVolumeCallback* pNotify) override
    {
        if (!pNotify) return E_POINTER;
        Sim& s = sim();
        std::lock_guard<std::mutex> guard(s.lock);
        HRESULT hr = enterCall(s, "RegisterControlChangeNotify", m_endpoint->id);
        if (FAILED(hr)) return hr;
        auto& list = m_endpoint->volumeCallbacks;
        // The same pointer is listed at most once per endpoint, so a single erase is enough to
        // unregister it.
        for (auto* c : list)
            if (c == pNotify) return E_INVALIDARG;
        pNotify->AddRef();
        list.push_back(pNotify);
        ++s.volumeRegistrations;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE UnregisterControlChangeNotify(IAudioEndpointVolumeCallback* pNotify) override
    {
        if (!pNotify) return E_POINTER;
        Sim& s = sim();
        {
            std::lock_guard<std::mutex> guard(s.lock);
            HRESULT hr = enterCall(s, "UnregisterControlChangeNotify", m_endpoint->id);
            // A requested failure leaves the callback registered, with its reference still held.
            if (FAILED(hr)) return hr;
            auto& list = m_endpoint->volumeCallbacks;
            auto it = std::find(list.begin(), list.end(), pNotify);
            if (it == list.end()) return E_NOTFOUND;
            list.erase(it);
            --s.volumeRegistrations;
        }
        // Runs after the lock is released: it may be the last reference, and the callback's
        // destructor may call the simulation again.
        pNotify->Release();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetChannelCount(UINT* pnChannelCount) override
    {
        if (!pnChannelCount) return E_POINTER;
        *pnChannelCount = 1;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetMasterVolumeLevel(float, LPCGUID) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetMasterVolumeLevelScalar(float fLevel, LPCGUID pguidEventContext) override
    {
        Sim& s = sim();
        std::lock_guard<std::mutex> guard(s.lock);
        HRESULT hr = enterCall(s, "SetMasterVolumeLevelScalar", m_endpoint->id);
        if (FAILED(hr)) return hr;
        // Written as a negated range so that NaN, for which both comparisons are false, is refused
        // as well.
        if (!(fLevel >= 0.0f && fLevel <= 1.0f)) return E_INVALIDARG;
        // Setting the level it already has succeeds without a notification;
        // bfsim_coreaudio_set_volume notifies each time.
        if (m_endpoint->level != fLevel) {
            m_endpoint->level = fLevel;
            notifyVolume(s, m_endpoint, pguidEventContext ? *pguidEventContext : GUID_NULL);
        }
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetMasterVolumeLevel(float*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetMasterVolumeLevelScalar(float* pfLevel) override
    {
        if (!pfLevel) return E_POINTER;
        Sim& s = sim();
        std::lock_guard<std::mutex> guard(s.lock);
        HRESULT hr = enterCall(s, "GetMasterVolumeLevelScalar", m_endpoint->id);
        if (FAILED(hr)) return hr;
        *pfLevel = m_endpoint->level;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetChannelVolumeLevel(UINT, float, LPCGUID) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetChannelVolumeLevelScalar(UINT, float, LPCGUID) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetChannelVolumeLevel(UINT, float*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetChannelVolumeLevelScalar(UINT, float*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetMute(BOOL bMute, LPCGUID pguidEventContext) override
    {
        Sim& s = sim();
        std::lock_guard<std::mutex> guard(s.lock);
        HRESULT hr = enterCall(s, "SetMute", m_endpoint->id);
        if (FAILED(hr)) return hr;
        // Reduced to true or false first, so 1 followed by 2 is no change and queues nothing.
        bool mute = bMute != FALSE;
        if (m_endpoint->mute != mute) {
            m_endpoint->mute = mute;
            notifyVolume(s, m_endpoint, pguidEventContext ? *pguidEventContext : GUID_NULL);
        }
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetMute(BOOL* pbMute) override
    {
        if (!pbMute) return E_POINTER;
        Sim& s = sim();
        std::lock_guard<std::mutex> guard(s.lock);
        HRESULT hr = enterCall(s, "GetMute", m_endpoint->id);
        if (FAILED(hr)) return hr;
        *pbMute = m_endpoint->mute ? TRUE : FALSE;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetVolumeStepInfo(UINT*, UINT*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE VolumeStepUp(LPCGUID) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE VolumeStepDown(LPCGUID) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE QueryHardwareSupport(DWORD*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetVolumeRange(float*, float*, float*) override { return E_NOTIMPL; }

private:
    EndpointPtr m_endpoint;
};

// Each look-up makes a new Device, so two pointers to one endpoint differ; the id from GetId tells
// whether they mean the same one.
class Device final : public SimObject<IMMDevice> {
public:
    explicit Device(EndpointPtr endpoint) : SimObject(IID_IMMDevice), m_endpoint(std::move(endpoint)) {}

    HRESULT STDMETHODCALLTYPE Activate(REFIID iid, DWORD dwClsCtx, PROPVARIANT* pActivationParams,
                                       void** ppInterface) override
    {
        if (!ppInterface) return E_POINTER;
        *ppInterface = nullptr;
        Sim& s = sim();
        std::lock_guard<std::mutex> guard(s.lock);
        HRESULT hr = enterCall(s, "Activate", m_endpoint->id);
        if (FAILED(hr)) return hr;
        if (iid != IID_IAudioEndpointVolume) return E_NOINTERFACE;
        // Checked after the interface id, so a wrong id gives E_NOINTERFACE on an inactive
        // endpoint too. A removed endpoint ends here, as its state was set to
        // DEVICE_STATE_NOTPRESENT.
        if (m_endpoint->state != DEVICE_STATE_ACTIVE) return AUDCLNT_E_DEVICE_INVALIDATED;
        *ppInterface = static_cast<IAudioEndpointVolume*>(new EndpointVolume(m_endpoint));
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE OpenPropertyStore(DWORD stgmAccess, IPropertyStore** ppProperties) override
    {
        if (!ppProperties) return E_POINTER;
        *ppProperties = nullptr;
        Sim& s = sim();
        std::lock_guard<std::mutex> guard(s.lock);
        HRESULT hr = enterCall(s, "OpenPropertyStore", m_endpoint->id);
        if (FAILED(hr)) return hr;
        // Reading is the one access granted, in line with SetValue and Commit of the store, which
        // refuse.
        if (stgmAccess != STGM_READ) return E_ACCESSDENIED;
        *ppProperties = new PropertyStore(m_endpoint);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetId(LPWSTR* ppstrId) override
    {
        if (!ppstrId) return E_POINTER;
        *ppstrId = nullptr;
        Sim& s = sim();
        std::lock_guard<std::mutex> guard(s.lock);
        HRESULT hr = enterCall(s, "GetId", m_endpoint->id);
        if (FAILED(hr)) return hr;
        const std::wstring& id = m_endpoint->id;
        // The caller owns this copy, terminator included, and has to free it as task memory.
        auto* text = static_cast<LPWSTR>(bfp::trackedTaskMemAlloc((id.size() + 1) * sizeof(WCHAR)));
        if (!text) return E_OUTOFMEMORY;
        std::wmemcpy(text, id.c_str(), id.size() + 1);
        *ppstrId = text;
        return S_OK;
    }
    // Answers the state of this moment, not that of the look-up, and still works once the endpoint
    // is removed.
    HRESULT STDMETHODCALLTYPE GetState(DWORD* pdwState) override
    {
        if (!pdwState) return E_POINTER;
        Sim& s = sim();
        std::lock_guard<std::mutex> guard(s.lock);
        HRESULT hr = enterCall(s, "GetState", m_endpoint->id);
        if (FAILED(hr)) return hr;
        *pdwState = m_endpoint->state;
        return S_OK;
    }

private:
    EndpointPtr m_endpoint;
};

// A fixed list from the time of the enumeration: endpoints added or removed later do not change
// the count or the indexes, though each Device taken from it shows the current state.
class DeviceCollection final : public SimObject<IMMDeviceCollection> {
public:
    explicit DeviceCollection(std::vector<EndpointPtr> endpoints)
        : SimObject(IID_IMMDeviceCollection), m_endpoints(std::move(endpoints))
    {
    }

    HRESULT STDMETHODCALLTYPE GetCount(UINT* pcDevices) override
    {
        if (!pcDevices) return E_POINTER;
        Sim& s = sim();
        std::lock_guard<std::mutex> guard(s.lock);
        HRESULT hr = enterCall(s, "GetCount", std::wstring());
        if (FAILED(hr)) return hr;
        *pcDevices = static_cast<UINT>(m_endpoints.size());
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Item(UINT nDevice, IMMDevice** ppDevice) override
    {
        if (!ppDevice) return E_POINTER;
        *ppDevice = nullptr;
        Sim& s = sim();
        std::lock_guard<std::mutex> guard(s.lock);
        // The id is needed before the range check below, so the index is tested here as well. An
        // index out of range is counted under the empty id, and a requested failure goes before
        // E_INVALIDARG.
        HRESULT hr = enterCall(s, "Item", nDevice < m_endpoints.size() ? m_endpoints[nDevice]->id : std::wstring());
        if (FAILED(hr)) return hr;
        if (nDevice >= m_endpoints.size()) return E_INVALIDARG;
        *ppDevice = new Device(m_endpoints[nDevice]);
        return S_OK;
    }

private:
    std::vector<EndpointPtr> m_endpoints;
};

// Registrations are kept in Sim and not here, so clients stay registered when the enumerator is
// released, and another enumerator can unregister them.
class DeviceEnumerator final : public SimObject<IMMDeviceEnumerator> {
public:
    DeviceEnumerator() : SimObject(IID_IMMDeviceEnumerator) {}

    HRESULT STDMETHODCALLTYPE EnumAudioEndpoints(EDataFlow dataFlow, DWORD dwStateMask,
                                                 IMMDeviceCollection** ppDevices) override
    {
        if (!ppDevices) return E_POINTER;
        *ppDevices = nullptr;
        Sim& s = sim();
        std::lock_guard<std::mutex> guard(s.lock);
        HRESULT hr = enterCall(s, "EnumAudioEndpoints", std::wstring());
        if (FAILED(hr)) return hr;
        // Unknown state bits are refused. A mask of 0 is accepted and gives an empty collection.
        if (dataFlow < eRender || dataFlow > eAll || (dwStateMask & ~DEVICE_STATEMASK_ALL) != 0)
            return E_INVALIDARG;
        std::vector<EndpointPtr> listed;
        // States are single bits: the mask for active or unplugged, 1 | 8 = 9, takes state 8 and
        // leaves out state 2, as 2 & 9 is 0.
        for (auto& e : s.endpoints)
            if ((dataFlow == eAll || e->flow == dataFlow) && (e->state & dwStateMask) != 0) listed.push_back(e);
        *ppDevices = new DeviceCollection(std::move(listed));
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetDefaultAudioEndpoint(EDataFlow dataFlow, ERole role, IMMDevice** ppEndpoint) override
    {
        if (!ppEndpoint) return E_POINTER;
        *ppEndpoint = nullptr;
        Sim& s = sim();
        std::lock_guard<std::mutex> guard(s.lock);
        bool valid = (dataFlow == eRender || dataFlow == eCapture) && role >= eConsole && role < ERole_enum_count;
        EndpointPtr e = valid ? defaultEndpoint(s, dataFlow, role) : nullptr;
        // Comes after the look-up, so that the call is counted, and can be made to fail, under the
        // endpoint it would answer.
        HRESULT hr = enterCall(s, "GetDefaultAudioEndpoint", e ? e->id : std::wstring());
        if (FAILED(hr)) return hr;
        if (!valid) return E_INVALIDARG;
        if (!e) return E_NOTFOUND;
        *ppEndpoint = new Device(e);
        return S_OK;
    }
    // Finds endpoints in whatever state they are. It does not go through enterCall, so it is
    // neither counted nor made to fail on request.
    HRESULT STDMETHODCALLTYPE GetDevice(LPCWSTR pwstrId, IMMDevice** ppDevice) override
    {
        if (!pwstrId || !ppDevice) return E_POINTER;
        *ppDevice = nullptr;
        Sim& s = sim();
        std::lock_guard<std::mutex> guard(s.lock);
        EndpointPtr e = findEndpoint(s, pwstrId);
        if (!e) return E_NOTFOUND;
        *ppDevice = new Device(e);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE RegisterEndpointNotificationCallback(IMMNotificationClient* pClient) override
    {
        if (!pClient) return E_POINTER;
        Sim& s = sim();
        std::lock_guard<std::mutex> guard(s.lock);
        HRESULT hr = enterCall(s, "RegisterEndpointNotificationCallback", std::wstring());
        if (FAILED(hr)) return hr;
        // A client can be registered once, which lets the unregistering erase a single entry.
        for (auto* c : s.clients)
            if (c == pClient) return E_INVALIDARG;
        pClient->AddRef();
        s.clients.push_back(pClient);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE UnregisterEndpointNotificationCallback(IMMNotificationClient* pClient) override
    {
        if (!pClient) return E_POINTER;
        Sim& s = sim();
        {
            std::lock_guard<std::mutex> guard(s.lock);
            HRESULT hr = enterCall(s, "UnregisterEndpointNotificationCallback", std::wstring());
            if (FAILED(hr)) return hr;
            auto it = std::find(s.clients.begin(), s.clients.end(), pClient);
            if (it == s.clients.end()) return E_NOTFOUND;
            s.clients.erase(it);
        }
        // Outside the lock for the same reason as in UnregisterControlChangeNotify.
        pClient->Release();
        return S_OK;
    }
};

// QueryInterface adds the caller's reference and Release gives back the one from new, so the count
// goes 1, 2, 1. For an unsupported id it goes from 1 to 0 and the object deletes itself.
HRESULT createEnumerator(REFIID riid, void** ppv)
{
    auto* e = new DeviceEnumerator;
    HRESULT hr = e->QueryInterface(riid, ppv);
    e->Release();
    return hr;
}

// The comma expression makes both registrations during static initialisation; the value true has
// no other use. The second one lets CoCreateInstance reach createEnumerator.
[[maybe_unused]] const bool g_registered = (bfsim::registerReset(&bfsim_coreaudio_reset),
                                            bfp::registerComClass(CLSID_MMDeviceEnumerator, &createEnumerator), true);

// eAll is no valid flow here, since an endpoint has one direction and the defaults have two rows.
bool validFlow(int flow) { return flow == eRender || flow == eCapture; }
bool validRole(int role) { return role >= eConsole && role < ERole_enum_count; }

}  // namespace

extern "C" {

// Waits for a running callback and then joins the thread, so it must not be called from a
// callback, which would wait for itself.
void bfsim_coreaudio_reset(void)
{
    Sim& s = sim();
    std::unique_lock<std::mutex> lk(s.lock);
    s.queue.clear();
    s.idle.wait(lk, [&] { return !s.delivering; });
    // The wait released the lock, and the callback still running may have queued more.
    s.queue.clear();
    // COM objects the host still holds keep their endpoint, so its list is emptied before the
    // endpoint is dropped.
    for (auto& e : s.endpoints) e->volumeCallbacks.clear();
    s.endpoints.clear();
    for (auto& flow : s.defaults)
        for (auto& d : flow) d.clear();
    s.clients.clear();
    s.volumeRegistrations = 0;
    s.failures.clear();
    s.calls.clear();
    s.hold = false;
    ++s.generation;
    // Moved out so that the next notification can start a new thread. The join comes after the
    // unlock, because the old thread needs the lock to see the new generation and return.
    std::thread delivery = std::move(s.delivery);
    lk.unlock();
    s.work.notify_all();
    if (delivery.joinable()) delivery.join();
}

// Answers 0 for a null id, a flow other than render or capture, or an id already listed, which
// keeps ids unique. The state is stored as given.
int bfsim_coreaudio_add_endpoint(const char* id, int flow, uint32_t state, const char* name, const char* details,
                                 const char* enumerator)
{
    if (!id || !validFlow(flow)) return 0;
    Sim& s = sim();
    std::lock_guard<std::mutex> guard(s.lock);
    std::wstring wid = wide(id);
    if (findEndpoint(s, wid)) return 0;
    auto e = std::make_shared<Endpoint>();
    e->id = wid;
    e->flow = flow;
    e->state = state;
    const char* texts[3] = {name, details, enumerator};
    // A null text leaves the property without a value, so it reads as VT_EMPTY; an empty text
    // reads as a text of length 0.
    for (int i = 0; i < 3; ++i)
        if (texts[i]) e->properties[i].text = wide(texts[i]);
    s.endpoints.push_back(e);
    // The id is captured by value, because the callback runs after this function has let go of the
    // lock and its locals may be gone.
    notifyClients(s, [wid](IMMNotificationClient* c) { c->OnDeviceAdded(wid.c_str()); });
    return 1;
}

int bfsim_coreaudio_remove_endpoint(const char* id)
{
    Sim& s = sim();
    std::lock_guard<std::mutex> guard(s.lock);
    std::wstring wid = wide(id);
    EndpointPtr e = findEndpoint(s, wid);
    if (!e) return 0;
    // Meant for objects that still hold the endpoint: their GetState shows it as not present and
    // Activate fails.
    e->state = DEVICE_STATE_NOTPRESENT;
    s.endpoints.erase(std::find(s.endpoints.begin(), s.endpoints.end(), e));
    notifyClients(s, [wid](IMMNotificationClient* c) { c->OnDeviceRemoved(wid.c_str()); });
    return 1;
}

int bfsim_coreaudio_set_state(const char* id, uint32_t state)
{
    Sim& s = sim();
    std::lock_guard<std::mutex> guard(s.lock);
    std::wstring wid = wide(id);
    EndpointPtr e = findEndpoint(s, wid);
    if (!e) return 0;
    e->state = state;
    // Queued even when the endpoint already had this state.
    notifyClients(s, [wid, state](IMMNotificationClient* c) { c->OnDeviceStateChanged(wid.c_str(), state); });
    return 1;
}

int bfsim_coreaudio_set_default(int flow, int role, const char* id)
{
    if (!validFlow(flow) || !validRole(role)) return 0;
    Sim& s = sim();
    std::lock_guard<std::mutex> guard(s.lock);
    std::wstring wid = wide(id);
    // Null clears the choice. Another id has to be listed but may be inactive; defaultEndpoint
    // then passes over it.
    if (id && !findEndpoint(s, wid)) return 0;
    s.defaults[flow][role] = wid;
    // Remembered apart from the id, so that the callback gets a null pointer and not an empty
    // text.
    bool none = id == nullptr;
    notifyClients(s, [flow, role, wid, none](IMMNotificationClient* c) {
        c->OnDefaultDeviceChanged(static_cast<EDataFlow>(flow), static_cast<ERole>(role),
                                  none ? nullptr : wid.c_str());
    });
    return 1;
}

int bfsim_coreaudio_set_property_kind(const char* id, int which, int kind)
{
    // Keeps the index inside properties and the cast inside the values of PropertyKind.
    if (which < 0 || which > 2 || kind < 0 || kind > 3) return 0;
    Sim& s = sim();
    std::lock_guard<std::mutex> guard(s.lock);
    EndpointPtr e = findEndpoint(s, wide(id));
    if (!e) return 0;
    // Queues no notification; bfsim_coreaudio_raise_property_changed sends one.
    e->properties[which].kind = static_cast<PropertyKind>(kind);
    return 1;
}

int bfsim_coreaudio_set_volume(const char* id, float level)
{
    if (!(level >= 0.0f && level <= 1.0f)) return 0;
    Sim& s = sim();
    std::lock_guard<std::mutex> guard(s.lock);
    EndpointPtr e = findEndpoint(s, wide(id));
    if (!e) return 0;
    e->level = level;
    // Sent even if the level is unchanged, with GUID_NULL as the context, as for a change by
    // someone who gave none.
    notifyVolume(s, e, GUID_NULL);
    return 1;
}

int bfsim_coreaudio_set_mute(const char* id, int mute)
{
    Sim& s = sim();
    std::lock_guard<std::mutex> guard(s.lock);
    EndpointPtr e = findEndpoint(s, wide(id));
    if (!e) return 0;
    e->mute = mute != 0;
    notifyVolume(s, e, GUID_NULL);
    return 1;
}

// Reads the state directly: it does not count as a GetMasterVolumeLevelScalar call, nor does a
// failure requested for that apply. With a null level it only tells whether the endpoint exists.
int bfsim_coreaudio_get_volume(const char* id, float* level)
{
    Sim& s = sim();
    std::lock_guard<std::mutex> guard(s.lock);
    EndpointPtr e = findEndpoint(s, wide(id));
    if (!e) return 0;
    if (level) *level = e->level;
    return 1;
}

int bfsim_coreaudio_get_mute(const char* id, int* mute)
{
    Sim& s = sim();
    std::lock_guard<std::mutex> guard(s.lock);
    EndpointPtr e = findEndpoint(s, wide(id));
    if (!e) return 0;
    if (mute) *mute = e->mute ? 1 : 0;
    return 1;
}

// Like the other raise functions it sends the notification alone and changes no state, so GetState
// may answer something else. The id need not belong to a listed endpoint.
int bfsim_coreaudio_raise_state_changed(const char* id, uint32_t state)
{
    if (!id) return 0;
    Sim& s = sim();
    std::lock_guard<std::mutex> guard(s.lock);
    std::wstring wid = wide(id);
    notifyClients(s, [wid, state](IMMNotificationClient* c) { c->OnDeviceStateChanged(wid.c_str(), state); });
    return 1;
}

int bfsim_coreaudio_raise_device_added(const char* id)
{
    if (!id) return 0;
    Sim& s = sim();
    std::lock_guard<std::mutex> guard(s.lock);
    std::wstring wid = wide(id);
    notifyClients(s, [wid](IMMNotificationClient* c) { c->OnDeviceAdded(wid.c_str()); });
    return 1;
}

int bfsim_coreaudio_raise_device_removed(const char* id)
{
    if (!id) return 0;
    Sim& s = sim();
    std::lock_guard<std::mutex> guard(s.lock);
    std::wstring wid = wide(id);
    notifyClients(s, [wid](IMMNotificationClient* c) { c->OnDeviceRemoved(wid.c_str()); });
    return 1;
}

// The stored default stays as it is; a null id tells the clients that there is none.
int bfsim_coreaudio_raise_default_changed(int flow, int role, const char* id)
{
    if (!validFlow(flow) || !validRole(role)) return 0;
    Sim& s = sim();
    std::lock_guard<std::mutex> guard(s.lock);
    std::wstring wid = wide(id);
    bool none = id == nullptr;
    notifyClients(s, [flow, role, wid, none](IMMNotificationClient* c) {
        c->OnDefaultDeviceChanged(static_cast<EDataFlow>(flow), static_cast<ERole>(role),
                                  none ? nullptr : wid.c_str());
    });
    return 1;
}

int bfsim_coreaudio_raise_property_changed(const char* id)
{
    if (!id) return 0;
    Sim& s = sim();
    std::lock_guard<std::mutex> guard(s.lock);
    std::wstring wid = wide(id);
    // The key reported is that of the name, whichever property the test changed.
    notifyClients(s, [wid](IMMNotificationClient* c) { c->OnPropertyValueChanged(wid.c_str(), kNameKey); });
    return 1;
}

// Needs a listed endpoint, since the callbacks and the values sent come from it.
int bfsim_coreaudio_raise_volume_notification(const char* id)
{
    Sim& s = sim();
    std::lock_guard<std::mutex> guard(s.lock);
    EndpointPtr e = findEndpoint(s, wide(id));
    if (!e) return 0;
    notifyVolume(s, e, GUID_NULL);
    return 1;
}

// A null id asks for the failure on every endpoint. Passing 0 as hr removes just the entry for the
// given id: after clearing "a", a failure asked for every endpoint still hits "a". A name not in
// kCalls answers 0.
int bfsim_coreaudio_fail(const char* call, const char* id, int32_t hr)
{
    if (!call || !knownCall(call)) return 0;
    Sim& s = sim();
    std::lock_guard<std::mutex> guard(s.lock);
    auto& forCall = s.failures[call];
    if (hr == 0)
        forCall.erase(wide(id));
    else
        forCall[wide(id)] = hr;
    return 1;
}

// A null id adds up the calls on all endpoints: with GetState called twice on "a" and once on "b"
// it gives 3, and 2 for "a". Names are not checked, so an unknown one gives 0 like one not called
// yet.
int bfsim_coreaudio_call_count(const char* call, const char* id)
{
    if (!call) return 0;
    Sim& s = sim();
    std::lock_guard<std::mutex> guard(s.lock);
    auto it = s.calls.find(call);
    if (it == s.calls.end()) return 0;
    if (id) {
        auto forId = it->second.find(wide(id));
        return forId == it->second.end() ? 0 : forId->second;
    }
    int total = 0;
    for (auto& entry : it->second) total += entry.second;
    return total;
}

// Includes callbacks left on removed endpoints: one client and two volume callbacks, one of them
// on a removed endpoint, give 3.
int bfsim_coreaudio_registration_count(void)
{
    Sim& s = sim();
    std::lock_guard<std::mutex> guard(s.lock);
    return static_cast<int>(s.clients.size()) + s.volumeRegistrations;
}

// Looks at listed endpoints only, so a removed one gives 0 although its callbacks still count in
// the total above.
int bfsim_coreaudio_volume_registration_count(const char* id)
{
    Sim& s = sim();
    std::lock_guard<std::mutex> guard(s.lock);
    EndpointPtr e = findEndpoint(s, wide(id));
    return e ? static_cast<int>(e->volumeCallbacks.size()) : 0;
}

void bfsim_coreaudio_hold_notifications(int hold)
{
    Sim& s = sim();
    std::lock_guard<std::mutex> guard(s.lock);
    s.hold = hold != 0;
    // The delivery thread may be asleep with tasks queued, and ending the hold is what makes them
    // ready.
    if (!s.hold) s.work.notify_one();
}

// Answers how many notifications are still queued, 0 once all are delivered. It must not be called
// from a callback, as delivery does not become idle before that callback returns.
int bfsim_coreaudio_wait_idle(void)
{
    Sim& s = sim();
    std::unique_lock<std::mutex> lk(s.lock);
    // Under a hold the queue would not empty, so the number is given at once, without waiting for
    // a callback that is still running.
    if (s.hold) return static_cast<int>(s.queue.size());
    s.idle.wait(lk, [&] { return (s.queue.empty() || s.hold) && !s.delivering; });
    // The hold may have been set during the wait, and then the rest of the queue is reported.
    return s.hold ? static_cast<int>(s.queue.size()) : 0;
}

}  // extern "C"
