// The version check of the virtual HID driver on a device object that lives
// only for the check: open it (a removal request only logs), ask its version,
// and destroy it (closing its handle) before returning.
//
// Device is the driver's device access: default-constructible, with
//   boost::system::error_code open(boost::function<void()> removalCallback);
//   boost::system::error_code checkVersion();
#pragma once

#include <boost/function.hpp>
#include <boost/system/error_code.hpp>

#include "core/common/Logging.h"

namespace brackenfold {

// `where` names the operation in the log lines (a literal); the codes of the
// device access are returned unchanged.
template <class Device>
boost::system::error_code checkHidDriverVersion(const char* where)
{
    static const char* const kTag = "BFREMOTE";
    Device device;
    const boost::system::error_code opened = device.open(boost::function<void()>([where] {
        bfremote_log_fmt(LOG_LEVEL_WARNING, kTag, "%s() System initiated device removal", where);
    }));
    if (opened) {
        bfremote_log_fmt(LOG_LEVEL_ERROR, kTag, "%s() Unable to open HID driver, error: %s", where,
                         opened.message().c_str());
        return opened;
    }
    return device.checkVersion();
}

}  // namespace brackenfold
