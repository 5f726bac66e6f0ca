// Core Audio endpoints: the device enumerator (CoCreateInstance of
// CLSID_MMDeviceEnumerator), its device collections, devices, property stores and
// endpoint volumes, over the simulated endpoints of platform/coreaudio_control.h.
//
// What the simulation does:
// - Every change (an endpoint added, removed or changing state, a new default, a
//   volume or mute set through IAudioEndpointVolume or from outside) notifies
//   later, on the simulation's own delivery thread, through the registered
//   IMMNotificationClient and IAudioEndpointVolumeCallback objects, never inside
//   the call that made the change. A change reaches the callbacks registered when
//   it was made that are still registered when it is delivered. A registration
//   holds a reference on the callback until it is undone; a queued notification
//   holds one more until it has been delivered.
// - The default endpoint of a flow and role is the one set through the control
//   API while it is active, else the first active endpoint of the flow in the
//   order of adding; without one GetDefaultAudioEndpoint answers E_NOTFOUND.
// - Collections list the endpoints of the flow whose state is in the mask, in
//   the order of adding, as they were when listed.
// - A device object outlives the removal of its endpoint (whose state then reads
//   DEVICE_STATE_NOTPRESENT); Activate on an endpoint that is not active answers
//   AUDCLNT_E_DEVICE_INVALIDATED.
// - The property store is read-only and knows the endpoint's name
//   ({B3F8FA53-0004-438E-9003-51A46E139BFC}, 6), details (same format id, 2) and
//   enumerator name (PKEY_Device_EnumeratorName), each as VT_LPWSTR; any other
//   key reads as VT_EMPTY with S_OK. Texts are task memory for PropVariantClear.
// - Volume levels are scalars from 0.0 to 1.0; a level outside is E_INVALIDARG.
//   Only the calls the module uses are offered: the decibel, channel, step and
//   range methods answer E_NOTIMPL.
#pragma once

#include "platform/com.h"
#include "platform/types.h"

typedef const GUID* LPCGUID;

enum EDataFlow { eRender = 0, eCapture = 1, eAll = 2, EDataFlow_enum_count = 3 };
enum ERole { eConsole = 0, eMultimedia = 1, eCommunications = 2, ERole_enum_count = 3 };

#define DEVICE_STATE_ACTIVE 0x00000001u
#define DEVICE_STATE_DISABLED 0x00000002u
#define DEVICE_STATE_NOTPRESENT 0x00000004u
#define DEVICE_STATE_UNPLUGGED 0x00000008u
#define DEVICE_STATEMASK_ALL 0x0000000Fu

#define AUDCLNT_E_DEVICE_INVALIDATED (static_cast<HRESULT>(0x88890004L))
#define STG_E_ACCESSDENIED (static_cast<HRESULT>(0x80030005L))

extern const CLSID CLSID_MMDeviceEnumerator;     // {BCDE0395-E52F-467C-8E3D-C4579291692E}
extern const IID IID_IMMDeviceEnumerator;        // {A95664D2-9614-4F35-A746-DE8DB63617E6}
extern const IID IID_IMMDeviceCollection;        // {0BD7A1BE-7A1A-44DB-8397-CC5392387B5E}
extern const IID IID_IMMDevice;                  // {D666063F-1587-4E43-81F1-B948E807363F}
extern const IID IID_IPropertyStore;             // {886D8EEB-8CF2-4446-8D02-CDBA1DBDCF99}
extern const IID IID_IMMNotificationClient;      // {7991EEC9-7E89-4D85-8390-6C703CEC60C0}
extern const IID IID_IAudioEndpointVolume;       // {5CDF2C82-841E-4546-9722-0CF74078229A}
extern const IID IID_IAudioEndpointVolumeCallback;  // {657804FA-D6AD-4496-8A60-352752AF4F89}
extern const PROPERTYKEY PKEY_Device_EnumeratorName;  // {A45C254E-DF1C-4EFD-8020-67D146A850E0}, 24

typedef struct AUDIO_VOLUME_NOTIFICATION_DATA {
    GUID guidEventContext;  // the context given to the setter; GUID_NULL for changes from outside
    BOOL bMuted;
    float fMasterVolume;  // 0.0 to 1.0
    UINT nChannels;       // 1 here
    float afChannelVolumes[1];
} AUDIO_VOLUME_NOTIFICATION_DATA, *PAUDIO_VOLUME_NOTIFICATION_DATA;

class IPropertyStore : public IUnknown {
public:
    virtual HRESULT STDMETHODCALLTYPE GetCount(DWORD* cProps) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetAt(DWORD iProp, PROPERTYKEY* pkey) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetValue(REFPROPERTYKEY key, PROPVARIANT* pv) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetValue(REFPROPERTYKEY key, REFPROPVARIANT propvar) = 0;
    virtual HRESULT STDMETHODCALLTYPE Commit() = 0;

protected:
    ~IPropertyStore() = default;
};

class IMMDevice : public IUnknown {
public:
    virtual HRESULT STDMETHODCALLTYPE Activate(REFIID iid, DWORD dwClsCtx, PROPVARIANT* pActivationParams,
                                               void** ppInterface) = 0;
    virtual HRESULT STDMETHODCALLTYPE OpenPropertyStore(DWORD stgmAccess, IPropertyStore** ppProperties) = 0;
    // *ppstrId is task memory: the caller frees it with CoTaskMemFree.
    virtual HRESULT STDMETHODCALLTYPE GetId(LPWSTR* ppstrId) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetState(DWORD* pdwState) = 0;

protected:
    ~IMMDevice() = default;
};

class IMMDeviceCollection : public IUnknown {
public:
    virtual HRESULT STDMETHODCALLTYPE GetCount(UINT* pcDevices) = 0;
    virtual HRESULT STDMETHODCALLTYPE Item(UINT nDevice, IMMDevice** ppDevice) = 0;

protected:
    ~IMMDeviceCollection() = default;
};

class IMMNotificationClient : public IUnknown {
public:
    virtual HRESULT STDMETHODCALLTYPE OnDeviceStateChanged(LPCWSTR pwstrDeviceId, DWORD dwNewState) = 0;
    virtual HRESULT STDMETHODCALLTYPE OnDeviceAdded(LPCWSTR pwstrDeviceId) = 0;
    virtual HRESULT STDMETHODCALLTYPE OnDeviceRemoved(LPCWSTR pwstrDeviceId) = 0;
    virtual HRESULT STDMETHODCALLTYPE OnDefaultDeviceChanged(EDataFlow flow, ERole role,
                                                             LPCWSTR pwstrDefaultDeviceId) = 0;
    virtual HRESULT STDMETHODCALLTYPE OnPropertyValueChanged(LPCWSTR pwstrDeviceId, const PROPERTYKEY key) = 0;

protected:
    ~IMMNotificationClient() = default;
};

class IMMDeviceEnumerator : public IUnknown {
public:
    // dataFlow eRender, eCapture or eAll; dwStateMask a combination of DEVICE_STATE_ bits.
    virtual HRESULT STDMETHODCALLTYPE EnumAudioEndpoints(EDataFlow dataFlow, DWORD dwStateMask,
                                                         IMMDeviceCollection** ppDevices) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetDefaultAudioEndpoint(EDataFlow dataFlow, ERole role,
                                                              IMMDevice** ppEndpoint) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetDevice(LPCWSTR pwstrId, IMMDevice** ppDevice) = 0;
    // A client registered twice is E_INVALIDARG the second time; unregistering one
    // that is not registered is E_NOTFOUND.
    virtual HRESULT STDMETHODCALLTYPE RegisterEndpointNotificationCallback(IMMNotificationClient* pClient) = 0;
    virtual HRESULT STDMETHODCALLTYPE UnregisterEndpointNotificationCallback(IMMNotificationClient* pClient) = 0;

protected:
    ~IMMDeviceEnumerator() = default;
};

class IAudioEndpointVolumeCallback : public IUnknown {
public:
    virtual HRESULT STDMETHODCALLTYPE OnNotify(PAUDIO_VOLUME_NOTIFICATION_DATA pNotify) = 0;

protected:
    ~IAudioEndpointVolumeCallback() = default;
};

class IAudioEndpointVolume : public IUnknown {
public:
    // Registrations belong to the endpoint: a callback registered through one
    // volume object is notified of every change of that endpoint. Registering a
    // callback twice is E_INVALIDARG; unregistering one that is not registered is E_NOTFOUND.
    virtual HRESULT STDMETHODCALLTYPE RegisterControlChangeNotify(IAudioEndpointVolumeCallback* pNotify) = 0;
    virtual HRESULT STDMETHODCALLTYPE UnregisterControlChangeNotify(IAudioEndpointVolumeCallback* pNotify) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetChannelCount(UINT* pnChannelCount) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetMasterVolumeLevel(float fLevelDB, LPCGUID pguidEventContext) = 0;
    // A level that differs from the current one notifies; the same level does not.
    virtual HRESULT STDMETHODCALLTYPE SetMasterVolumeLevelScalar(float fLevel, LPCGUID pguidEventContext) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetMasterVolumeLevel(float* pfLevelDB) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetMasterVolumeLevelScalar(float* pfLevel) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetChannelVolumeLevel(UINT nChannel, float fLevelDB,
                                                            LPCGUID pguidEventContext) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetChannelVolumeLevelScalar(UINT nChannel, float fLevel,
                                                                  LPCGUID pguidEventContext) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetChannelVolumeLevel(UINT nChannel, float* pfLevelDB) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetChannelVolumeLevelScalar(UINT nChannel, float* pfLevel) = 0;
    // A mute that differs from the current one notifies; the same mute does not.
    virtual HRESULT STDMETHODCALLTYPE SetMute(BOOL bMute, LPCGUID pguidEventContext) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetMute(BOOL* pbMute) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetVolumeStepInfo(UINT* pnStep, UINT* pnStepCount) = 0;
    virtual HRESULT STDMETHODCALLTYPE VolumeStepUp(LPCGUID pguidEventContext) = 0;
    virtual HRESULT STDMETHODCALLTYPE VolumeStepDown(LPCGUID pguidEventContext) = 0;
    virtual HRESULT STDMETHODCALLTYPE QueryHardwareSupport(DWORD* pdwHardwareSupportMask) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetVolumeRange(float* pflVolumeMindB, float* pflVolumeMaxdB,
                                                     float* pflVolumeIncrementdB) = 0;

protected:
    ~IAudioEndpointVolume() = default;
};
