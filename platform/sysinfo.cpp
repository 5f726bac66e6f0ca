/*
 * Answers the computer's name from one mutex-guarded settings object: a configured failure comes
 * first, then a configured name, then the host's own. GetComputerNameW picks the name under the
 * lock and checks the caller's buffer after releasing it. The control calls edit the same object,
 * and static initialization registers the reset.
 */
#include "platform/sysinfo.h"

#include <unistd.h>

#include <mutex>
#include <optional>
#include <string>

#include "platform/control.h"
#include "platform/errors.h"
#include "platform/sysinfo_control.h"
#include "platform/text.h"

namespace {

struct Settings {
    std::mutex lock;
    // Empty optional means the host's name; a name set to an empty text is still answered as set.
    std::optional<std::wstring> name;
    DWORD failure = 0;
};

Settings& settings()
{
    // Never deleted, so it remains usable while other static objects are destroyed at exit.
    static Settings* s = new Settings;
    return *s;
}

std::wstring hostName()
{
    char buffer[256] = {};
    // The spare last byte stays zero, so a name that fills the buffer is still terminated.
    if (::gethostname(buffer, sizeof buffer - 1) != 0) return L"LOCALHOST";
    std::string name(buffer);
    name = name.substr(0, name.find('.'));  // NetBIOS names carry no domain
    std::wstring wide = bfp::utf8ToWide(name);
    for (auto& c : wide)
        if (c >= L'a' && c <= L'z') c = static_cast<wchar_t>(c - L'a' + L'A');
    return wide.substr(0, MAX_COMPUTERNAME_LENGTH);
}

[[maybe_unused]] const bool g_resetRegistered = (bfsim::registerReset(&bfsim_sysinfo_reset), true);

}  // namespace

extern "C" {

BOOL GetComputerNameW(LPWSTR lpBuffer, LPDWORD nSize)
{
    if (!nSize) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::wstring name;
    {
        Settings& s = settings();
        std::lock_guard<std::mutex> guard(s.lock);
        if (s.failure) {
            SetLastError(s.failure);
            return FALSE;
        }
        name = s.name ? *s.name : hostName();
    }
    // A three-letter name needs *nSize of at least 4, yet success reports 3.
    if (!lpBuffer || *nSize < name.size() + 1) {
        *nSize = static_cast<DWORD>(name.size() + 1);
        SetLastError(ERROR_BUFFER_OVERFLOW);
        return FALSE;
    }
    name.copy(lpBuffer, name.size());
    lpBuffer[name.size()] = L'\0';
    *nSize = static_cast<DWORD>(name.size());
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

void bfsim_sysinfo_set_computer_name(const char* utf8)
{
    Settings& s = settings();
    std::lock_guard<std::mutex> guard(s.lock);
    if (utf8)
        s.name = bfp::utf8ToWide(utf8);
    else
        s.name.reset();
}

void bfsim_sysinfo_fail_computer_name(uint32_t error)
{
    Settings& s = settings();
    std::lock_guard<std::mutex> guard(s.lock);
    s.failure = error;
}

void bfsim_sysinfo_reset(void)
{
    Settings& s = settings();
    std::lock_guard<std::mutex> guard(s.lock);
    s.name.reset();
    s.failure = 0;
}

}  // extern "C"
