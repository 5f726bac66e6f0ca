// Categories of failed Windows calls: one category object per API name (the
// component, a colon and the call, as in "Driver:CreateFile"), made on first
// request and kept for the life of the process. The value of such a code is the
// thread's last error (GetLastError, or WSAGetLastError for socket calls):
//
//   boost::system::error_code ec(static_cast<int>(GetLastError()),
//                                ApiCategory<Win32Api>::getCategory("Driver:CreateFile"));
//
// The code's message is "'Category: Driver:CreateFile, Message: <system text>'",
// the system text as the system words it (with its closing CR LF), or empty
// when the system has no text for the value.
#pragma once

#include <string>

#include "core/errors/ErrorCategory.h"

// Tag for the system's texts of Windows error values.
class Win32Api {
public:
    // The system's text for a Windows error value (taken as an unsigned 32-bit
    // number); empty when the system has none.
    static std::string errorText(int value);
};

namespace brackenfold {

template <>
struct ErrorTypeKeyword<::Win32Api> {
    static constexpr const char* value = "class";
};

template <class Api>
class ApiCategory;

template <>
class ApiCategory<::Win32Api> : public ErrorCategory<::Win32Api> {
public:
    // The one category for apiName; the reference stays valid until exit.
    static const ApiCategory& getCategory(const std::string& apiName);

    explicit ApiCategory(std::string apiName) : apiName(std::move(apiName)) {}

    const char* name() const noexcept override { return apiName.c_str(); }

    const std::string apiName;
};

}  // namespace brackenfold
