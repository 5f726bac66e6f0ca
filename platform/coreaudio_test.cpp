/*
 * Exercises the simulated audio endpoints from both sides: endpoints are added and changed through
 * the bfsim_coreaudio_ control calls, and the effect is read back through the Core Audio
 * interfaces or the other way round. Notifications end up as lines of text in a recording
 * callback, so a test compares whole event lists after bfsim_coreaudio_wait_idle has let the
 * delivery thread catch up. Most tests share a fixture that opens COM, creates the enumerator and
 * afterwards checks that no reference, task memory or initialization is left over. The reset tests
 * run without the fixture and do their own setup and release. Reference counts on the recording
 * callback show who holds it at each point.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/control.h"
#include "platform/text.h"
#include "platform/windows.h"

namespace {

// Records what the simulation tells it, with the thread it was told on.
class RecordingClient final : public IMMNotificationClient, public IAudioEndpointVolumeCallback {
public:
    // Refuses every interface, so the simulation has to work with the pointer it was given at
    // registration. The single override serves both IUnknown bases.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** ppv) override
    {
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    // The count starts at 1 for the test itself, so a registered client with nothing queued reads
    // 2. It is only bookkeeping: reaching 0 deletes nothing.
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
    ULONG STDMETHODCALLTYPE Release() override { return --refs; }  // lives on the test's stack

    HRESULT STDMETHODCALLTYPE OnDeviceStateChanged(LPCWSTR id, DWORD state) override
    {
        return note("state " + bfp::wideToUtf8(id) + " " + std::to_string(state));
    }
    HRESULT STDMETHODCALLTYPE OnDeviceAdded(LPCWSTR id) override { return note("added " + bfp::wideToUtf8(id)); }
    HRESULT STDMETHODCALLTYPE OnDeviceRemoved(LPCWSTR id) override { return note("removed " + bfp::wideToUtf8(id)); }
    HRESULT STDMETHODCALLTYPE OnDefaultDeviceChanged(EDataFlow flow, ERole role, LPCWSTR id) override
    {
        // The id is null when a default setting is removed, so it is tested before the conversion;
        // flow 1, role 2 and no id give "default 1 2 (null)".
        return note("default " + std::to_string(flow) + " " + std::to_string(role) + " " +
                    (id ? bfp::wideToUtf8(id) : std::string("(null)")));
    }
    HRESULT STDMETHODCALLTYPE OnPropertyValueChanged(LPCWSTR id, const PROPERTYKEY) override
    {
        return note("property " + bfp::wideToUtf8(id));
    }
    // Turns the data into text during the call, so nothing keeps the pointer afterwards. Two
    // decimals are enough for the levels used here, and only the first field of the context is
    // shown: a change from outside carries GUID_NULL and ends in "context 00000000".
    HRESULT STDMETHODCALLTYPE OnNotify(PAUDIO_VOLUME_NOTIFICATION_DATA data) override
    {
        char text[64];
        std::snprintf(text, sizeof text, "volume %.2f mute %d context %08x", data->fMasterVolume,
                      static_cast<int>(data->bMuted), static_cast<unsigned>(data->guidEventContext.Data1));
        return note(text);
    }

    // Returns a copy taken under the lock, because the delivery thread may append while the test
    // compares.
    std::vector<std::string> events()
    {
        std::lock_guard<std::mutex> guard(lock);
        return log;
    }

    std::atomic<ULONG> refs{1};
    // Goes true on the first event delivered on the constructing thread and is never set back, so
    // one check at the end of a test covers all events so far. Atomic because the delivery thread
    // runs the code that sets it while the test thread reads it.
    std::atomic<bool> onCallerThread{false};
    // Initialized when the object is built, so the client must be constructed on the thread that
    // makes the changes.
    std::thread::id caller = std::this_thread::get_id();

private:
    // Every callback method ends here. The thread check comes before the lock since it touches
    // only the atomic flag and a value fixed at construction.
    HRESULT note(const std::string& event)
    {
        if (std::this_thread::get_id() == caller) onCallerThread = true;
        std::lock_guard<std::mutex> guard(lock);
        log.push_back(event);
        return S_OK;
    }
    std::mutex lock;
    std::vector<std::string> log;
};

// Owns one reference and gives it back at the end of the scope, also when an ASSERT_ macro returns
// early from the test. Do not copy it: each copy would release the same reference.
template <class T>
struct Ref {
    T* p = nullptr;
    ~Ref()
    {
        if (p) p->Release();
    }
    // Hands out the raw slot for an out parameter and does not release what is in it. Use it only
    // while p is null; the tests that call it again on the same object do so after a call that
    // failed.
    T** put() { return &p; }
    T* operator->() const { return p; }
};

// Gives each test an initialized COM and an enumerator, then audits what is left. Ref objects
// local to a test body are gone before TearDown runs, so they do not count as leaks.
class CoreAudio : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Demands S_OK and not just success: S_FALSE, the answer when COM is already initialized
        // on this thread, would mean an earlier test left its initialization open.
        ASSERT_EQ(CoInitialize(nullptr), S_OK);
        ASSERT_EQ(CoCreateInstance(CLSID_MMDeviceEnumerator, nullptr, CLSCTX_ALL, IID_IMMDeviceEnumerator,
                                   reinterpret_cast<void**>(enumerator.put())),
                  S_OK);
    }
    void TearDown() override
    {
        // Queued notifications hold references, so they must be delivered before anything is
        // counted. While notifications are held this returns at once without delivering, so a test
        // that holds them has to release them itself.
        bfsim_coreaudio_wait_idle();
        if (enumerator.p) enumerator.p->Release();
        // Cleared because the Ref is a fixture member and its destructor runs after TearDown; it
        // would otherwise release the enumerator a second time, after CoUninitialize.
        enumerator.p = nullptr;
        CoUninitialize();
        // These counts mean something only after the enumerator is released and COM is closed;
        // before that the fixture's own reference and initialization would still show.
        EXPECT_EQ(bfsim_com_outstanding_references(), 0);
        EXPECT_EQ(bfsim_com_unfreed_task_memory(), 0);
        EXPECT_EQ(bfsim_com_initialize_balance(), 0);
    }

    static void addSpeakers() { bfsim_coreaudio_add_endpoint("spk", 0, 1, "Speakers", "Realtek", "HDAUDIO"); }

    // Folds the result and the id into one text, so a test compares either with a single
    // EXPECT_EQ. A failure reads as "error " and the HRESULT as a signed decimal number.
    std::string defaultId(EDataFlow flow, ERole role)
    {
        Ref<IMMDevice> device;
        HRESULT hr = enumerator->GetDefaultAudioEndpoint(flow, role, device.put());
        if (FAILED(hr)) return "error " + std::to_string(hr);
        LPWSTR id = nullptr;
        EXPECT_EQ(device->GetId(&id), S_OK);
        std::string text = bfp::wideToUtf8(id);
        // The text has been copied by now; without this the task memory count in TearDown would
        // not be zero.
        CoTaskMemFree(id);
        return text;
    }

    Ref<IMMDeviceEnumerator> enumerator;
};

TEST_F(CoreAudio, DefaultIsTheChosenActiveEndpointElseTheFirstActiveOfTheFlow)
{
    EXPECT_EQ(defaultId(eRender, eConsole), "error " + std::to_string(E_NOTFOUND));
    // Added before "a" on purpose: the fallback must skip a disabled endpoint, not simply take the
    // first one added.
    bfsim_coreaudio_add_endpoint("off", 0, DEVICE_STATE_DISABLED, "Off", "", "USB");
    bfsim_coreaudio_add_endpoint("a", 0, DEVICE_STATE_ACTIVE, "A", "", "USB");
    bfsim_coreaudio_add_endpoint("b", 0, DEVICE_STATE_ACTIVE, "B", "", "USB");
    bfsim_coreaudio_add_endpoint("mic", 1, DEVICE_STATE_ACTIVE, "Mic", "", "USB");
    EXPECT_EQ(defaultId(eRender, eConsole), "a");
    EXPECT_EQ(defaultId(eCapture, eConsole), "mic");
    ASSERT_EQ(bfsim_coreaudio_set_default(0, 0, "b"), 1);
    EXPECT_EQ(defaultId(eRender, eConsole), "b");
    EXPECT_EQ(defaultId(eRender, eCommunications), "a") << "each role has its own default";
    // Setting a disabled endpoint succeeds, and it also replaces "b" as the setting. The lookup
    // therefore falls back to the first active endpoint, "a", and not to the previous choice.
    ASSERT_EQ(bfsim_coreaudio_set_default(0, 0, "off"), 1);
    EXPECT_EQ(defaultId(eRender, eConsole), "a") << "a disabled default is passed over";
    EXPECT_EQ(bfsim_coreaudio_set_default(0, 0, "missing"), 0);
    // A default belongs to one flow, so eAll is an invalid argument here although
    // EnumAudioEndpoints accepts it.
    EXPECT_EQ(defaultId(eAll, eConsole), "error " + std::to_string(E_INVALIDARG));
}

TEST_F(CoreAudio, CollectionsListTheFlowAndStatesAskedForInTheOrderOfAdding)
{
    bfsim_coreaudio_add_endpoint("1", 0, DEVICE_STATE_ACTIVE, "", "", "");
    bfsim_coreaudio_add_endpoint("2", 1, DEVICE_STATE_ACTIVE, "", "", "");
    bfsim_coreaudio_add_endpoint("3", 0, DEVICE_STATE_DISABLED, "", "", "");
    bfsim_coreaudio_add_endpoint("4", 0, DEVICE_STATE_UNPLUGGED, "", "", "");
    bfsim_coreaudio_add_endpoint("5", 0, DEVICE_STATE_ACTIVE, "", "", "");
    // Each id is one digit, so the ids joined in list order show both selection and order. Active
    // plus disabled playback, for example, takes 1, 3 and 5, passes over 2 (recording) and 4
    // (unplugged), and gives "135".
    struct Row {
        EDataFlow flow;
        DWORD mask;
        std::string ids;
    } rows[] = {
        {eRender, DEVICE_STATE_ACTIVE, "15"},
        {eRender, DEVICE_STATE_ACTIVE | DEVICE_STATE_DISABLED, "135"},
        {eRender, DEVICE_STATEMASK_ALL, "1345"},
        {eCapture, DEVICE_STATE_ACTIVE, "2"},
        {eAll, DEVICE_STATE_ACTIVE, "125"},
        {eCapture, DEVICE_STATE_DISABLED, ""},
    };
    for (const Row& row : rows) {
        Ref<IMMDeviceCollection> list;
        ASSERT_EQ(enumerator->EnumAudioEndpoints(row.flow, row.mask, list.put()), S_OK);
        // Starts at a value no row produces, so the row with no matches shows that GetCount really
        // writes 0.
        UINT count = 99;
        ASSERT_EQ(list->GetCount(&count), S_OK);
        std::string ids;
        for (UINT i = 0; i < count; ++i) {
            Ref<IMMDevice> device;
            ASSERT_EQ(list->Item(i, device.put()), S_OK);
            LPWSTR id = nullptr;
            ASSERT_EQ(device->GetId(&id), S_OK);
            ids += bfp::wideToUtf8(id);
            CoTaskMemFree(id);
        }
        EXPECT_EQ(ids, row.ids) << "flow " << row.flow << " mask " << row.mask;
        Ref<IMMDevice> past;
        // The count itself is the first index past the end; for the empty list that is index 0.
        // The out pointer must stay null, or Ref would release something it does not own.
        EXPECT_EQ(list->Item(count, past.put()), E_INVALIDARG);
        EXPECT_EQ(past.p, nullptr);
    }
    Ref<IMMDeviceCollection> list;
    // 0x10 is the first bit above DEVICE_STATEMASK_ALL (0x0F): an unknown state bit is refused,
    // not ignored.
    EXPECT_EQ(enumerator->EnumAudioEndpoints(eRender, 0x10, list.put()), E_INVALIDARG);
}

TEST_F(CoreAudio, IdsAreTaskMemoryUntilFreed)
{
    addSpeakers();
    Ref<IMMDevice> device;
    ASSERT_EQ(enumerator->GetDefaultAudioEndpoint(eRender, eConsole, device.put()), S_OK);
    LPWSTR id = nullptr;
    ASSERT_EQ(device->GetId(&id), S_OK);
    EXPECT_EQ(std::wstring(id), L"spk");
    // Exactly 1: the id is the only task memory outstanding, so looking up the device leaves none
    // of its own behind.
    EXPECT_EQ(bfsim_com_unfreed_task_memory(), 1);
    CoTaskMemFree(id);
    EXPECT_EQ(bfsim_com_unfreed_task_memory(), 0);
}

TEST_F(CoreAudio, PropertiesReadAsTextsAndAbsentOnesAsEmpty)
{
    // The null details make that property absent, which the read of details below expects as
    // VT_EMPTY.
    bfsim_coreaudio_add_endpoint("h", 1, DEVICE_STATE_ACTIVE, "Headset", nullptr, "BTHHFENUM");
    Ref<IMMDevice> device;
    ASSERT_EQ(enumerator->GetDefaultAudioEndpoint(eCapture, eConsole, device.put()), S_OK);
    Ref<IPropertyStore> store;
    EXPECT_EQ(device->OpenPropertyStore(STGM_READWRITE, store.put()), E_ACCESSDENIED);
    ASSERT_EQ(device->OpenPropertyStore(STGM_READ, store.put()), S_OK);

    const PROPERTYKEY name = {{0xB3F8FA53, 0x0004, 0x438E, {0x90, 0x03, 0x51, 0xA4, 0x6E, 0x13, 0x9B, 0xFC}}, 6};
    const PROPERTYKEY details = {name.fmtid, 2};
    const PROPERTYKEY other = {name.fmtid, 99};
    // Describes a value as text: a string as itself, a VT_LPWSTR without a pointer as "(null)",
    // any other type by number, so VT_EMPTY gives "vt 0" and VT_UI4 "vt 19". The string is copied
    // before PropVariantClear frees it.
    auto read = [&](const PROPERTYKEY& key) {
        PROPVARIANT value;
        EXPECT_EQ(store->GetValue(key, &value), S_OK);
        std::string text = value.vt == VT_LPWSTR ? (value.pwszVal ? bfp::wideToUtf8(value.pwszVal) : "(null)")
                                                 : "vt " + std::to_string(value.vt);
        EXPECT_EQ(PropVariantClear(&value), S_OK);
        return text;
    };
    EXPECT_EQ(read(name), "Headset");
    EXPECT_EQ(read(PKEY_Device_EnumeratorName), "BTHHFENUM");
    EXPECT_EQ(read(details), "vt 0");
    EXPECT_EQ(read(other), "vt 0");

    // The store was opened before these changes, so the rows also show that it reads the
    // endpoint's present state and not a snapshot. The last row, kind 0, brings the stored name
    // back.
    struct Row {
        int kind;
        std::string reads;
    } rows[] = {{1, "vt 0"}, {2, "(null)"}, {3, "vt 19"}, {0, "Headset"}};
    for (const Row& row : rows) {
        ASSERT_EQ(bfsim_coreaudio_set_property_kind("h", 0, row.kind), 1);
        EXPECT_EQ(read(name), row.reads) << "kind " << row.kind;
    }
    PROPVARIANT value;
    PropVariantInit(&value);
    EXPECT_EQ(store->SetValue(name, &value), STG_E_ACCESSDENIED);
}

TEST_F(CoreAudio, ActivateGivesTheVolumeOfActiveEndpointsOnly)
{
    addSpeakers();
    Ref<IMMDevice> device;
    ASSERT_EQ(enumerator->GetDefaultAudioEndpoint(eRender, eConsole, device.put()), S_OK);
    Ref<IAudioEndpointVolume> volume;
    // The endpoint is still active here, so the refusal comes from the interface id alone.
    EXPECT_EQ(device->Activate(IID_IMMDevice, CLSCTX_INPROC_SERVER, nullptr, reinterpret_cast<void**>(volume.put())),
              E_NOINTERFACE);
    // The same device object is used throughout: it follows the endpoint's state, failing while
    // disabled and working again once active, without a new lookup.
    bfsim_coreaudio_set_state("spk", DEVICE_STATE_DISABLED);
    EXPECT_EQ(device->Activate(IID_IAudioEndpointVolume, CLSCTX_INPROC_SERVER, nullptr,
                               reinterpret_cast<void**>(volume.put())),
              AUDCLNT_E_DEVICE_INVALIDATED);
    bfsim_coreaudio_set_state("spk", DEVICE_STATE_ACTIVE);
    ASSERT_EQ(device->Activate(IID_IAudioEndpointVolume, CLSCTX_INPROC_SERVER, nullptr,
                               reinterpret_cast<void**>(volume.put())),
              S_OK);
    // Both variables start at the opposite of what is expected, so a getter that wrote nothing
    // would be noticed.
    float level = 0;
    BOOL mute = TRUE;
    EXPECT_EQ(volume->GetMasterVolumeLevelScalar(&level), S_OK);
    EXPECT_EQ(volume->GetMute(&mute), S_OK);
    EXPECT_EQ(level, 1.0f);
    EXPECT_EQ(mute, FALSE);

    bfsim_coreaudio_remove_endpoint("spk");
    DWORD state = 0;
    EXPECT_EQ(device->GetState(&state), S_OK);
    EXPECT_EQ(state, DEVICE_STATE_NOTPRESENT) << "the device object outlives its endpoint";
}

TEST_F(CoreAudio, VolumeChangesNotifyLaterOnTheDeliveryThreadAndRegistrationsHoldAReference)
{
    addSpeakers();
    Ref<IMMDevice> device;
    ASSERT_EQ(enumerator->GetDefaultAudioEndpoint(eRender, eConsole, device.put()), S_OK);
    Ref<IAudioEndpointVolume> volume;
    ASSERT_EQ(device->Activate(IID_IAudioEndpointVolume, CLSCTX_INPROC_SERVER, nullptr,
                               reinterpret_cast<void**>(volume.put())),
              S_OK);
    RecordingClient callback;
    ASSERT_EQ(volume->RegisterControlChangeNotify(&callback), S_OK);
    EXPECT_EQ(volume->RegisterControlChangeNotify(&callback), E_INVALIDARG);
    // One reference for the test and one for the registration; the refused second registration
    // must not have added another.
    EXPECT_EQ(callback.refs, 2u);
    EXPECT_EQ(bfsim_coreaudio_registration_count(), 1);

    bfsim_coreaudio_wait_idle();  // the arrival of the endpoint is out of the way
    // The queue is empty at this point, so everything counted below comes from the calls made
    // while notifications are held.
    bfsim_coreaudio_hold_notifications(1);
    const GUID context = {0xabcd0123, 0, 0, {0}};
    EXPECT_EQ(volume->SetMasterVolumeLevelScalar(1.5f, &context), E_INVALIDARG);
    EXPECT_EQ(volume->SetMasterVolumeLevelScalar(-0.1f, &context), E_INVALIDARG);
    EXPECT_EQ(volume->SetMasterVolumeLevelScalar(0.25f, &context), S_OK);
    EXPECT_EQ(volume->SetMasterVolumeLevelScalar(0.25f, &context), S_OK);  // unchanged: no notification
    EXPECT_EQ(volume->SetMute(TRUE, &context), S_OK);
    EXPECT_EQ(bfsim_coreaudio_set_volume("spk", 0.5f), 1);
    EXPECT_EQ(bfsim_coreaudio_set_volume("spk", 2.0f), 0);
    EXPECT_TRUE(callback.events().empty()) << "nothing is delivered inside the call";
    // Three changes are queued: level 0.25, mute on, and 0.5 from outside. The three levels out of
    // range and the repeated 0.25 add nothing.
    EXPECT_EQ(bfsim_coreaudio_wait_idle(), 3);
    bfsim_coreaudio_hold_notifications(0);
    EXPECT_EQ(bfsim_coreaudio_wait_idle(), 0);
    // Each notification carries the values at the time of the change.
    EXPECT_EQ(callback.events(), (std::vector<std::string>{"volume 0.25 mute 0 context abcd0123",
                                                           "volume 0.25 mute 1 context abcd0123",
                                                           "volume 0.50 mute 1 context 00000000"}));
    EXPECT_FALSE(callback.onCallerThread);
    EXPECT_EQ(callback.refs, 2u) << "the reference taken for a delivery is given back";

    ASSERT_EQ(volume->UnregisterControlChangeNotify(&callback), S_OK);
    EXPECT_EQ(volume->UnregisterControlChangeNotify(&callback), E_NOTFOUND);
    EXPECT_EQ(callback.refs, 1u);
    EXPECT_EQ(bfsim_coreaudio_registration_count(), 0);
}

TEST_F(CoreAudio, EndpointChangesNotifyTheRegisteredClientsInOrder)
{
    RecordingClient client;
    ASSERT_EQ(enumerator->RegisterEndpointNotificationCallback(&client), S_OK);
    EXPECT_EQ(enumerator->RegisterEndpointNotificationCallback(&client), E_INVALIDARG);
    addSpeakers();
    bfsim_coreaudio_set_state("spk", DEVICE_STATE_UNPLUGGED);
    // The endpoint is unplugged by now, yet setting it as default still notifies; being active
    // matters only when the default is looked up.
    bfsim_coreaudio_set_default(0, 1, "spk");
    bfsim_coreaudio_set_default(1, 2, nullptr);
    bfsim_coreaudio_raise_property_changed("spk");
    // No endpoint with this id exists: raising an arrival only sends the notification, so a test
    // can report devices that were never added.
    bfsim_coreaudio_raise_device_added("ghost");
    bfsim_coreaudio_remove_endpoint("spk");
    bfsim_coreaudio_wait_idle();
    EXPECT_EQ(client.events(), (std::vector<std::string>{"added spk", "state spk 8", "default 0 1 spk",
                                                         "default 1 2 (null)", "property spk", "added ghost",
                                                         "removed spk"}));
    EXPECT_FALSE(client.onCallerThread);
    ASSERT_EQ(enumerator->UnregisterEndpointNotificationCallback(&client), S_OK);
    EXPECT_EQ(enumerator->UnregisterEndpointNotificationCallback(&client), E_NOTFOUND);
    EXPECT_EQ(client.refs, 1u);
    // The wait that follows matters: without it the count of 7 could be read before a wrongly
    // queued eighth event arrived.
    bfsim_coreaudio_raise_device_added("late");
    bfsim_coreaudio_wait_idle();
    EXPECT_EQ(client.events().size(), 7u) << "an unregistered client hears nothing more";
}

// Follows two queued changes past a registration and an unregistration. The arrival is made with
// only "early" registered, the state change with both; "early" leaves before delivery, so it hears
// neither and "late" hears just the second.
TEST_F(CoreAudio, AChangeReachesOnlyCallbacksRegisteredWhenItWasMadeAndStillRegistered)
{
    RecordingClient early;
    RecordingClient late;
    ASSERT_EQ(enumerator->RegisterEndpointNotificationCallback(&early), S_OK);
    bfsim_coreaudio_hold_notifications(1);
    addSpeakers();
    ASSERT_EQ(enumerator->RegisterEndpointNotificationCallback(&late), S_OK);
    // One for the test, one for the registration, one for the queued arrival. The later state
    // change takes another, and unregistering and draining the queue bring it back to 1.
    EXPECT_EQ(early.refs, 3u) << "the queued notification holds a reference";
    bfsim_coreaudio_set_state("spk", DEVICE_STATE_DISABLED);
    ASSERT_EQ(enumerator->UnregisterEndpointNotificationCallback(&early), S_OK);
    bfsim_coreaudio_hold_notifications(0);
    bfsim_coreaudio_wait_idle();
    EXPECT_TRUE(early.events().empty()) << "unregistered before the delivery";
    EXPECT_EQ(late.events(), std::vector<std::string>{"state spk 2"}) << "registered after the arrival";
    EXPECT_EQ(early.refs, 1u);
    // The test's own reference and the registration, which is still in place; the one for the
    // delivered state change has been returned.
    EXPECT_EQ(late.refs, 2u);
    ASSERT_EQ(enumerator->UnregisterEndpointNotificationCallback(&late), S_OK);
}

TEST_F(CoreAudio, FailuresHitTheNamedCallForOneEndpointOrAll)
{
    bfsim_coreaudio_add_endpoint("a", 0, DEVICE_STATE_ACTIVE, "A", "", "USB");
    bfsim_coreaudio_add_endpoint("b", 1, DEVICE_STATE_ACTIVE, "B", "", "USB");
    // Not one of the results the simulation gives by itself in these tests, so seeing it proves
    // that the injected failure was the cause.
    const HRESULT kFail = static_cast<HRESULT>(0x80001234L);
    EXPECT_EQ(bfsim_coreaudio_fail("NoSuchCall", nullptr, kFail), 0);

    // The call names no endpoint, so the failure applies where "a" would be the answer: playback
    // fails, while recording, whose default is "b", still works.
    ASSERT_EQ(bfsim_coreaudio_fail("GetDefaultAudioEndpoint", "a", kFail), 1);
    EXPECT_EQ(defaultId(eRender, eConsole), "error " + std::to_string(kFail));
    EXPECT_EQ(defaultId(eCapture, eConsole), "b");
    ASSERT_EQ(bfsim_coreaudio_fail("GetDefaultAudioEndpoint", "a", 0), 1);
    EXPECT_EQ(defaultId(eRender, eConsole), "a");

    Ref<IMMDevice> a;
    ASSERT_EQ(enumerator->GetDefaultAudioEndpoint(eRender, eConsole, a.put()), S_OK);
    ASSERT_EQ(bfsim_coreaudio_fail("GetState", nullptr, kFail), 1);
    DWORD state = 0;
    EXPECT_EQ(a->GetState(&state), kFail);
    bfsim_coreaudio_fail("GetState", nullptr, 0);
    EXPECT_EQ(a->GetState(&state), S_OK);

    // Set for "b" only, so activating "a" must succeed. The two counts of 1 that follow agree
    // because no other endpoint was activated.
    ASSERT_EQ(bfsim_coreaudio_fail("Activate", "b", kFail), 1);
    Ref<IAudioEndpointVolume> volume;
    EXPECT_EQ(a->Activate(IID_IAudioEndpointVolume, CLSCTX_INPROC_SERVER, nullptr,
                          reinterpret_cast<void**>(volume.put())),
              S_OK);
    EXPECT_EQ(bfsim_coreaudio_call_count("Activate", "a"), 1);
    EXPECT_EQ(bfsim_coreaudio_call_count("Activate", nullptr), 1);

    RecordingClient client;
    ASSERT_EQ(bfsim_coreaudio_fail("RegisterEndpointNotificationCallback", nullptr, kFail), 1);
    EXPECT_EQ(enumerator->RegisterEndpointNotificationCallback(&client), kFail);
    EXPECT_EQ(client.refs, 1u) << "a failed registration holds nothing";
    ASSERT_EQ(bfsim_coreaudio_fail("SetMute", "a", kFail), 1);
    EXPECT_EQ(volume->SetMute(TRUE, nullptr), kFail);
    // Starts muted so that reading 0 shows both that the getter wrote and that the failed SetMute
    // left the endpoint alone.
    int mute = 1;
    bfsim_coreaudio_get_mute("a", &mute);
    EXPECT_EQ(mute, 0) << "a failed call changes nothing";
}

TEST(CoreAudioReset, ForgetsRegistrationsWithoutReleasingThem)
{
    ASSERT_EQ(CoInitialize(nullptr), S_OK);
    Ref<IMMDeviceEnumerator> enumerator;
    ASSERT_EQ(CoCreateInstance(CLSID_MMDeviceEnumerator, nullptr, CLSCTX_ALL, IID_IMMDeviceEnumerator,
                               reinterpret_cast<void**>(enumerator.put())),
              S_OK);
    RecordingClient client;
    ASSERT_EQ(enumerator->RegisterEndpointNotificationCallback(&client), S_OK);
    bfsim_coreaudio_reset();
    EXPECT_EQ(bfsim_coreaudio_registration_count(), 0);
    // Still 2: the registration is gone but its reference was not given back. Code that counts
    // references across a reset must allow for this.
    EXPECT_EQ(client.refs, 2u);
    // Released by hand because the Ref would do it only at the end of the scope, after
    // CoUninitialize; clearing the pointer keeps the destructor from doing it again.
    enumerator.p->Release();
    enumerator.p = nullptr;
    CoUninitialize();
}

// The threads of this process named as the simulation names its delivery thread.
int deliveryThreads()
{
    int n = 0;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        std::getline(comm, name);
        if (name == "bfsim_audio") ++n;
    }
    return n;
}

TEST(CoreAudioReset, EndsTheDeliveryThreadAndTheNextNotificationStartsAnother)
{
    ASSERT_EQ(CoInitialize(nullptr), S_OK);
    Ref<IMMDeviceEnumerator> enumerator;
    ASSERT_EQ(CoCreateInstance(CLSID_MMDeviceEnumerator, nullptr, CLSCTX_ALL, IID_IMMDeviceEnumerator,
                               reinterpret_cast<void**>(enumerator.put())),
              S_OK);
    // Shared by both rounds, so its log keeps growing and each round looks only at the last event.
    // Registering it again succeeds because the reset forgot the earlier registration; otherwise
    // the answer would be E_INVALIDARG.
    RecordingClient client;
    for (const char* id : {"first", "second"}) {
        SCOPED_TRACE(id);
        ASSERT_EQ(enumerator->RegisterEndpointNotificationCallback(&client), S_OK);
        ASSERT_EQ(bfsim_coreaudio_add_endpoint(id, 0, DEVICE_STATE_ACTIVE, id, id, "USB"), 1);
        bfsim_coreaudio_wait_idle();
        EXPECT_EQ(client.events().back(), std::string("added ") + id);
        // The thread outlives the delivery and waits for more work, so it can be counted after the
        // queue is empty.
        EXPECT_EQ(deliveryThreads(), 1);
        bfsim_coreaudio_reset();
        // Checked straight after the call, so the reset must not return before the thread has
        // ended.
        EXPECT_EQ(deliveryThreads(), 0) << "a reset ends the delivery thread";
    }
    EXPECT_FALSE(client.onCallerThread.load());
    enumerator.p->Release();
    enumerator.p = nullptr;
    CoUninitialize();
}

}  // namespace
