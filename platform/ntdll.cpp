/*
 * Simulates the one ntdll entry point offered here, a state query that answers a profile value set
 * by the control API. The module registers itself at start-up, and callers reach the query through
 * GetProcAddress. Settings and counter are atomics, so control calls and queries may come from
 * different threads without a lock.
 */
#include "platform/ntdll.h"

#include <atomic>
#include <cstring>

#include "platform/control.h"
#include "platform/module.h"
#include "platform/ntdll_control.h"

namespace {

// The state name of the focus-assist profile: low and high 32 bits.
const ULONG kQuietHoursProfile[2] = {0xA3BF1C75u, 0x0D83063Eu};

std::atomic<int32_t> g_profile{0};
std::atomic<int32_t> g_status{0};
std::atomic<ULONG> g_changeStamp{1};
std::atomic<int> g_queries{0};

NTSTATUS NTAPI simNtQueryWnfStateData(const ULONG* stateName, const void* /*typeId*/, const void* /*explicitScope*/,
                                      ULONG* changeStamp, void* buffer, ULONG* bufferSize)
{
    // Counted before any check, so refused calls count too.
    ++g_queries;
    if (!stateName || !bufferSize) return STATUS_INVALID_PARAMETER;
    if (stateName[0] != kQuietHoursProfile[0] || stateName[1] != kQuietHoursProfile[1])
        return STATUS_OBJECT_NAME_NOT_FOUND;
    // A chosen failure comes before the buffer checks and leaves the caller's buffer, size and
    // stamp untouched.
    NTSTATUS status = g_status.load();
    if (!NT_SUCCESS(status)) return status;
    // Too small a buffer gets the needed size, 4, and no data. That is tested before the null
    // buffer, so a null buffer with size 0 can ask for the size.
    if (*bufferSize < sizeof(int32_t)) {
        *bufferSize = sizeof(int32_t);
        return STATUS_BUFFER_TOO_SMALL;
    }
    if (!buffer) return STATUS_INVALID_PARAMETER;
    int32_t profile = g_profile.load();
    std::memcpy(buffer, &profile, sizeof profile);
    *bufferSize = sizeof(int32_t);
    if (changeStamp) *changeStamp = g_changeStamp.load();
    return STATUS_SUCCESS;
}

void registerNtdll(bool withQuery)
{
    // Registering again replaces the module's entries; a null entry makes GetProcAddress fail
    // while the module stays loaded. The cast goes through a plain function type because the
    // signatures differ.
    bfp::registerSimulatedModule(
        L"ntdll.dll", {{"NtQueryWnfStateData", withQuery ? reinterpret_cast<FARPROC>(reinterpret_cast<void (*)()>(&simNtQueryWnfStateData)) : nullptr}});
}

// The change stamp is left alone, so it keeps rising across resets.
void resetNtdll()
{
    g_profile = 0;
    g_status = 0;
    g_queries = 0;
    registerNtdll(true);
}

const bool g_registered = (registerNtdll(true), bfsim::registerReset(resetNtdll), true);

}  // namespace

extern "C" void bfsim_ntdll_set_focus_assist_profile(int32_t profile)
{
    g_profile = profile;
    ++g_changeStamp;
}

extern "C" void bfsim_ntdll_set_wnf_query_available(int available) { registerNtdll(available != 0); }

extern "C" void bfsim_ntdll_set_wnf_query_status(int32_t status) { g_status = status; }

extern "C" int bfsim_ntdll_wnf_query_count(void) { return g_queries.load(); }
