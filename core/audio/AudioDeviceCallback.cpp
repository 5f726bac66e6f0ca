/*
 * Turns Windows endpoint notifications into two signals without arguments, one per direction, for
 * a listener that will look the devices up again itself. An arrival, a removal or a state change
 * names a device but no direction, so it raises both signals; a default change names its flow and
 * raises one, provided it concerns the role given at construction. The slots run inside the
 * notification call, on the thread that delivers it. Lifetime follows COM counting: the count
 * starts at 1 for the creator, who ends that share with Release and never with delete.
 */
#include "core/audio/AudioDeviceCallback.h"

#include <string>

#include "core/common/Logging.h"
#include "platform/text.h"

namespace brackenfold {
namespace {
const char* const kTag = "BFREMOTE";

// Ids are formatted as UTF-8: a wide conversion that the C locale cannot encode
// would drop the whole line.
std::string idText(LPCWSTR id) { return id ? bfp::wideToUtf8(id) : std::string("(null)"); }
}  // namespace

AudioDeviceCallback::AudioDeviceCallback(int32_t role) : m_role(role) {}

HRESULT STDMETHODCALLTYPE AudioDeviceCallback::QueryInterface(REFIID riid, void** ppvObject)
{
    if (!ppvObject) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IMMNotificationClient) {
        *ppvObject = static_cast<IMMNotificationClient*>(this);
        // The pointer handed out carries a reference of its own, which the caller gives back
        // through Release.
        AddRef();
        return S_OK;
    }
    *ppvObject = nullptr;
    return E_NOINTERFACE;
}

ULONG STDMETHODCALLTYPE AudioDeviceCallback::AddRef() { return ++m_refCount; }

ULONG STDMETHODCALLTYPE AudioDeviceCallback::Release()
{
    // The new count is kept in a local because m_refCount no longer exists once the object has
    // deleted itself.
    ULONG left = --m_refCount;
    if (left == 0) delete this;
    return left;
}

HRESULT STDMETHODCALLTYPE AudioDeviceCallback::OnDeviceStateChanged(LPCWSTR pwstrDeviceId, DWORD dwNewState)
{
    bfremote_log_fmt(LOG_LEVEL_DEBUG, kTag, "%s() Device %s state changed to %u", __func__,
                     idText(pwstrDeviceId).c_str(), static_cast<unsigned>(dwNewState));
    onOutDeviceChanged();
    onInDeviceChanged();
    return S_OK;
}

HRESULT STDMETHODCALLTYPE AudioDeviceCallback::OnDeviceAdded(LPCWSTR pwstrDeviceId)
{
    bfremote_log_fmt(LOG_LEVEL_DEBUG, kTag, "%s() Device %s added", __func__, idText(pwstrDeviceId).c_str());
    onOutDeviceChanged();
    onInDeviceChanged();
    return S_OK;
}

HRESULT STDMETHODCALLTYPE AudioDeviceCallback::OnDeviceRemoved(LPCWSTR pwstrDeviceId)
{
    bfremote_log_fmt(LOG_LEVEL_DEBUG, kTag, "%s() Device %s removed", __func__, idText(pwstrDeviceId).c_str());
    onOutDeviceChanged();
    onInDeviceChanged();
    return S_OK;
}

HRESULT STDMETHODCALLTYPE AudioDeviceCallback::OnDefaultDeviceChanged(EDataFlow flow, ERole role,
                                                                      LPCWSTR pwstrDefaultDeviceId)
{
    if (flow == eRender)
        bfremote_log_fmt(LOG_LEVEL_DEBUG, kTag, "%s() Default playback device is now %s", __func__,
                         idText(pwstrDefaultDeviceId).c_str());
    else
        bfremote_log_fmt(LOG_LEVEL_DEBUG, kTag, "%s() Default recording device is now %s", __func__,
                         idText(pwstrDefaultDeviceId).c_str());
    // Windows announces a new default once per role, so without this test one switch would raise
    // the signal several times. With m_role 0 (eConsole), the call for eCommunications (2) is
    // logged above and ends here.
    if (static_cast<int32_t>(role) != m_role) return S_OK;
    if (flow == eRender)
        onOutDeviceChanged();
    else
        onInDeviceChanged();
    return S_OK;
}

HRESULT STDMETHODCALLTYPE AudioDeviceCallback::OnPropertyValueChanged(LPCWSTR, const PROPERTYKEY) { return S_OK; }

}  // namespace brackenfold
