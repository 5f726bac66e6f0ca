/*
 * Asks ntdll for the quiet-hours state and checks the answer against a table of known profiles.
 * The query function is looked up by name on each call, so a system without it gives -1 and a log
 * line, not a failure to load. A value found in the table is returned as it is; another one is
 * logged and becomes -2.
 */
#include "core/common/FocusAssist.h"

#include <map>
#include <string>

#include "core/common/LogTag.h"
#include "core/common/Logging.h"
#include "platform/windows.h"

namespace {

using brackenfold::kCommonTag;
using brackenfold::LOG_LEVEL_DEBUG;
using brackenfold::LOG_LEVEL_ERROR;
using brackenfold::LOG_LEVEL_WARNING;

// These declarations fix the layout and calling convention for a function reached only through
// GetProcAddress, so the compiler cannot check them against the real one.
typedef struct _WNF_STATE_NAME {
    ULONG Data[2];
} WNF_STATE_NAME;
typedef const WNF_STATE_NAME* PCWNF_STATE_NAME;
typedef struct _WNF_TYPE_ID {
    GUID TypeId;
} WNF_TYPE_ID;
typedef const WNF_TYPE_ID* PCWNF_TYPE_ID;
typedef ULONG WNF_CHANGE_STAMP;
typedef NTSTATUS(NTAPI* NtQueryWnfStateDataFunction)(PCWNF_STATE_NAME stateName, PCWNF_TYPE_ID typeId,
                                                     const VOID* explicitScope, WNF_CHANGE_STAMP* changeStamp,
                                                     PVOID buffer, PULONG bufferSize);

// The state that holds the quiet-hours profile.
const WNF_STATE_NAME kQuietHoursProfileChanged = {{0xA3BF1C75u, 0x0D83063Eu}};

// Serves both as the list of accepted values and as their log text: 2 passes as "Alarms Only",
// while 5 is not found and yields -2.
const std::map<int32_t, std::string> g_focusAssistProfiles = {
    {-2, "Not Supported"}, {-1, "Failed"}, {0, "Off"}, {1, "Priority Only"}, {2, "Alarms Only"},
};

}  // namespace

int32_t getFocusAssistProfile()
{
    auto query = reinterpret_cast<NtQueryWnfStateDataFunction>(
        reinterpret_cast<void (*)()>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQueryWnfStateData")));
    if (!query) {
        bfremote_log_fmt(LOG_LEVEL_ERROR, kCommonTag, "%s() Couldn't get pointer to NtQueryWnfStateData() function.",
                         "getFocusAssistProfile");
        return -1;
    }
    // Starts at 0 because the failure path below returns it without a log line.
    int32_t profile = 0;
    ULONG size = sizeof profile;
    WNF_CHANGE_STAMP stamp = 0;
    if (!NT_SUCCESS(query(&kQuietHoursProfileChanged, nullptr, nullptr, &stamp, &profile, &size))) return profile;

    auto it = g_focusAssistProfiles.find(profile);
    if (it == g_focusAssistProfiles.end()) {
        bfremote_log_fmt(LOG_LEVEL_WARNING, kCommonTag, "%s() Focus Assist profile is unexpected: %d",
                         "getFocusAssistProfile", profile);
        return -2;
    }
    bfremote_log_fmt(LOG_LEVEL_DEBUG, kCommonTag, "%s() Focus Assist profile is %d = %s", "getFocusAssistProfile",
                     profile, it->second.c_str());
    return profile;
}
