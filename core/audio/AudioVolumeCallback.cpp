/*
 * Implements the reference-counted COM side of the callback; a notification with data reaches the
 * connected slots before OnNotify returns.
 */
#include "core/audio/AudioVolumeCallback.h"

namespace brackenfold {

HRESULT STDMETHODCALLTYPE AudioVolumeCallback::QueryInterface(REFIID riid, void** ppvObject)
{
    if (!ppvObject) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IAudioEndpointVolumeCallback) {
        *ppvObject = static_cast<IAudioEndpointVolumeCallback*>(this);
        AddRef();
        return S_OK;
    }
    *ppvObject = nullptr;
    return E_NOINTERFACE;
}

ULONG STDMETHODCALLTYPE AudioVolumeCallback::AddRef() { return ++m_refCount; }

ULONG STDMETHODCALLTYPE AudioVolumeCallback::Release()
{
    // The new count is kept in a local because the object, and m_refCount with it, may be gone
    // when the function returns.
    ULONG left = --m_refCount;
    if (left == 0) delete this;
    return left;
}

HRESULT STDMETHODCALLTYPE AudioVolumeCallback::OnNotify(PAUDIO_VOLUME_NOTIFICATION_DATA pNotify)
{
    if (!pNotify) return E_INVALIDARG;
    onVolumeNotification(pNotify);
    return S_OK;
}

}  // namespace brackenfold
