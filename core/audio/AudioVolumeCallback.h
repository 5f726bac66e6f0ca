// The endpoint-volume callback of the audio mixer: hands each volume
// notification of an endpoint on as a signal, on the thread that delivers it.
#pragma once

#include <atomic>

#include <boost/signals2/signal.hpp>

#include "platform/windows.h"

namespace brackenfold {

class AudioVolumeCallback : public IAudioEndpointVolumeCallback {
public:
    AudioVolumeCallback() = default;
    AudioVolumeCallback(const AudioVolumeCallback&) = delete;
    AudioVolumeCallback& operator=(const AudioVolumeCallback&) = delete;

    // IUnknown and the callback's own interface add a reference and answer S_OK;
    // anything else sets *ppvObject to null and answers E_NOINTERFACE.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppvObject) override;
    // Both return the new count; the object deletes itself when it reaches 0.
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;
    // Emits onVolumeNotification with the data; null data is E_INVALIDARG.
    HRESULT STDMETHODCALLTYPE OnNotify(PAUDIO_VOLUME_NOTIFICATION_DATA pNotify) override;

    boost::signals2::signal<void(PAUDIO_VOLUME_NOTIFICATION_DATA)> onVolumeNotification;

protected:
    virtual ~AudioVolumeCallback() = default;  // through Release only

private:
    std::atomic<ULONG> m_refCount{1};
};

}  // namespace brackenfold
