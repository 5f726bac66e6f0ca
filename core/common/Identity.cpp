/*
 * Reads a token's integrity level in two queries, one for the buffer size and one for the label,
 * then takes the last sub-authority of the label's SID. Each failing step logs its error code and
 * returns -1.
 */
#include "core/common/Identity.h"

#include <vector>

#include "core/common/LogTag.h"
#include "core/common/Logging.h"

namespace brackenfold {

int64_t Identity::getTokenIntegrityLevel(HANDLE token)
{
    static const char* const kName = "brackenfold::Identity::getTokenIntegrityLevel";
    ScopeTrace trace(kName);

    DWORD size = 0;
    // With no buffer this call is expected to fail with ERROR_INSUFFICIENT_BUFFER and fill in
    // size; success or another error leaves no usable size.
    if (GetTokenInformation(token, TokenIntegrityLevel, nullptr, 0, &size) ||
        GetLastError() != ERROR_INSUFFICIENT_BUFFER) {
        bfremote_log_fmt(LOG_LEVEL_ERROR, kCommonTag, "%s() failed getting buffer size required, error: %d", kName,
                         static_cast<int>(GetLastError()));
        return -1;
    }
    std::vector<BYTE> buffer(size, 0);
    if (!GetTokenInformation(token, TokenIntegrityLevel, buffer.data(), size, &size)) {
        bfremote_log_fmt(LOG_LEVEL_ERROR, kCommonTag, "%s() failed getting token information, error: %d", kName,
                         static_cast<int>(GetLastError()));
        return -1;
    }
    // The SID lies inside buffer, so buffer must outlive every read through sid, count and rid.
    PSID sid = reinterpret_cast<TOKEN_MANDATORY_LABEL*>(buffer.data())->Label.Sid;
    PUCHAR count = GetSidSubAuthorityCount(sid);
    if (!count) {
        bfremote_log_fmt(LOG_LEVEL_ERROR, kCommonTag, "%s() failed getting side subauth count, error: %d", kName,
                         static_cast<int>(GetLastError()));
        return -1;
    }
    // A label without sub-authorities has no level: never index before the first.
    PDWORD rid = nullptr;
    // Setting the error here lets the shared branch below log 1337 instead of a stale code.
    if (*count == 0)
        SetLastError(ERROR_INVALID_SID);
    else
        rid = GetSidSubAuthority(sid, static_cast<DWORD>(*count - 1));
    if (!rid) {
        bfremote_log_fmt(LOG_LEVEL_ERROR, kCommonTag, "%s() failed getting subauth, error: %d", kName,
                         static_cast<int>(GetLastError()));
        return -1;
    }
    // Widening the unsigned 32-bit value keeps it non-negative, so no level can be mistaken for
    // -1.
    return static_cast<int64_t>(*rid);
}

}  // namespace brackenfold
