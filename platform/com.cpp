#include "platform/com.h"

#include <atomic>
#include <cstdio>

#include "platform/com_control.h"
#include "platform/control.h"

namespace {

std::atomic<bool> g_failStringFromGuid{false};

[[maybe_unused]] const bool g_resetRegistered = (bfsim::registerReset(&bfsim_com_reset), true);

}  // namespace

extern "C" {

int StringFromGUID2(REFGUID rguid, LPOLESTR lpsz, int cchMax)
{
    constexpr int kLength = 39;  // 38 characters and the NUL
    if (g_failStringFromGuid.load() || !lpsz || cchMax < kLength) return 0;
    char text[kLength + 1];
    std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                  static_cast<unsigned>(rguid.Data1), static_cast<unsigned>(rguid.Data2),
                  static_cast<unsigned>(rguid.Data3), rguid.Data4[0], rguid.Data4[1], rguid.Data4[2], rguid.Data4[3],
                  rguid.Data4[4], rguid.Data4[5], rguid.Data4[6], rguid.Data4[7]);
    for (int i = 0; i < kLength; ++i) lpsz[i] = static_cast<OLECHAR>(text[i]);
    return kLength;
}

void bfsim_com_reset(void) { g_failStringFromGuid.store(false); }

void bfsim_com_fail_string_from_guid(int fail) { g_failStringFromGuid.store(fail != 0); }

}  // extern "C"
