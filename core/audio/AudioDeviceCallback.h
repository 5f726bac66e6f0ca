// The endpoint-notification callback of the audio mixer: turns arrivals,
// removals, state changes and default changes of its role into "re-evaluate
// playback" and "re-evaluate recording" signals, on the thread that delivers them.
#pragma once

#include <atomic>
#include <cstdint>

#include <boost/signals2/signal.hpp>

#include "platform/windows.h"

namespace brackenfold {

class AudioDeviceCallback : public IMMNotificationClient {
public:
    explicit AudioDeviceCallback(int32_t role);
    AudioDeviceCallback(const AudioDeviceCallback&) = delete;
    AudioDeviceCallback& operator=(const AudioDeviceCallback&) = delete;

    // IUnknown and IMMNotificationClient add a reference and answer S_OK;
    // anything else sets *ppvObject to null and answers E_NOINTERFACE.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppvObject) override;
    // Both return the new count; the object deletes itself when it reaches 0.
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;

    // All answer S_OK. A state change, an arrival and a removal emit
    // onOutDeviceChanged, then onInDeviceChanged. A default change of another
    // role is ignored; of this role, the render flow emits onOutDeviceChanged and
    // any other flow onInDeviceChanged. Property changes do nothing.
    HRESULT STDMETHODCALLTYPE OnDeviceStateChanged(LPCWSTR pwstrDeviceId, DWORD dwNewState) override;
    HRESULT STDMETHODCALLTYPE OnDeviceAdded(LPCWSTR pwstrDeviceId) override;
    HRESULT STDMETHODCALLTYPE OnDeviceRemoved(LPCWSTR pwstrDeviceId) override;
    HRESULT STDMETHODCALLTYPE OnDefaultDeviceChanged(EDataFlow flow, ERole role, LPCWSTR pwstrDefaultDeviceId) override;
    HRESULT STDMETHODCALLTYPE OnPropertyValueChanged(LPCWSTR pwstrDeviceId, const PROPERTYKEY key) override;

    boost::signals2::signal<void()> onInDeviceChanged;
    boost::signals2::signal<void()> onOutDeviceChanged;

protected:
    virtual ~AudioDeviceCallback() = default;  // through Release only

private:
    std::atomic<ULONG> m_refCount{1};
    const int32_t m_role;
};

}  // namespace brackenfold
