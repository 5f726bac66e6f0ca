#include "platform/security.h"

#include <cstring>
#include <memory>
#include <mutex>

#include "platform/control.h"
#include "platform/errors.h"
#include "platform/handles.h"
#include "platform/process.h"
#include "platform/security_control.h"

namespace {

struct State {
    std::mutex lock;
    DWORD integrityRid = SECURITY_MANDATORY_MEDIUM_RID;
    bool emptyLabel = false;
    DWORD session = 1;
};

State& state()
{
    static State* s = new State;
    return *s;
}

void resetState()
{
    State& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    s.integrityRid = SECURITY_MANDATORY_MEDIUM_RID;
    s.emptyLabel = false;
    s.session = 1;
}

const bool g_resetRegistered = (bfsim::registerReset(resetState), true);

class Token : public bfp::KernelObject {
public:
    Token(DWORD access, DWORD rid, bool emptyLabel, DWORD session)
        : access(access), rid(rid), emptyLabel(emptyLabel), session(session)
    {
    }
    const DWORD access;
    const DWORD rid;
    const bool emptyLabel;
    const DWORD session;
};

BOOL fail(DWORD error)
{
    SetLastError(error);
    return FALSE;
}

const SID* validSid(PSID pSid)
{
    auto* sid = static_cast<const SID*>(pSid);
    if (!sid || sid->Revision != SID_REVISION || sid->SubAuthorityCount > SID_MAX_SUB_AUTHORITIES) return nullptr;
    return sid;
}

DWORD sidLength(BYTE subAuthorities) { return 8 + 4u * subAuthorities; }

}  // namespace

extern "C" void bfsim_security_set_integrity_level(uint32_t rid)
{
    State& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    s.integrityRid = rid;
}

extern "C" void bfsim_security_set_integrity_label_empty(int empty)
{
    State& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    s.emptyLabel = empty != 0;
}

extern "C" void bfsim_security_set_session_id(uint32_t session)
{
    State& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    s.session = session;
}

BOOL OpenProcessToken(HANDLE ProcessHandle, DWORD DesiredAccess, PHANDLE TokenHandle)
{
    if (ProcessHandle != GetCurrentProcess()) return fail(ERROR_INVALID_HANDLE);
    if (!TokenHandle) return fail(ERROR_NOACCESS);
    State& s = state();
    std::shared_ptr<Token> token;
    {
        std::lock_guard<std::mutex> guard(s.lock);
        token = std::make_shared<Token>(DesiredAccess, s.integrityRid, s.emptyLabel, s.session);
    }
    *TokenHandle = bfp::insertHandle(token);
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

BOOL GetTokenInformation(HANDLE TokenHandle, TOKEN_INFORMATION_CLASS TokenInformationClass, LPVOID TokenInformation,
                         DWORD TokenInformationLength, PDWORD ReturnLength)
{
    auto token = bfp::lookupHandleAs<Token>(TokenHandle);
    if (!token) return fail(ERROR_INVALID_HANDLE);
    if (!(token->access & TOKEN_QUERY)) return fail(ERROR_ACCESS_DENIED);
    if (!ReturnLength) return fail(ERROR_NOACCESS);

    switch (TokenInformationClass) {
    case TokenIntegrityLevel: {
        const BYTE count = token->emptyLabel ? 0 : 1;
        const DWORD needed = static_cast<DWORD>(sizeof(TOKEN_MANDATORY_LABEL)) + sidLength(count);
        *ReturnLength = needed;
        if (TokenInformationLength < needed || !TokenInformation) return fail(ERROR_INSUFFICIENT_BUFFER);
        auto* label = static_cast<TOKEN_MANDATORY_LABEL*>(TokenInformation);
        auto* sid = reinterpret_cast<SID*>(static_cast<BYTE*>(TokenInformation) + sizeof(TOKEN_MANDATORY_LABEL));
        const SID_IDENTIFIER_AUTHORITY authority = {SECURITY_MANDATORY_LABEL_AUTHORITY};
        sid->Revision = SID_REVISION;
        sid->SubAuthorityCount = count;
        sid->IdentifierAuthority = authority;
        if (count) sid->SubAuthority[0] = token->rid;
        label->Label.Sid = sid;
        label->Label.Attributes = SE_GROUP_INTEGRITY | SE_GROUP_INTEGRITY_ENABLED;
        SetLastError(ERROR_SUCCESS);
        return TRUE;
    }
    case TokenSessionId: {
        *ReturnLength = sizeof(DWORD);
        if (TokenInformationLength < sizeof(DWORD) || !TokenInformation) return fail(ERROR_INSUFFICIENT_BUFFER);
        std::memcpy(TokenInformation, &token->session, sizeof(DWORD));
        SetLastError(ERROR_SUCCESS);
        return TRUE;
    }
    default:
        return fail(ERROR_INVALID_PARAMETER);
    }
}

BOOL IsValidSid(PSID pSid) { return validSid(pSid) ? TRUE : FALSE; }

DWORD GetLengthSid(PSID pSid)
{
    const SID* sid = validSid(pSid);
    return sid ? sidLength(sid->SubAuthorityCount) : 0;
}

PUCHAR GetSidSubAuthorityCount(PSID pSid)
{
    if (!validSid(pSid)) {
        SetLastError(ERROR_INVALID_SID);
        return nullptr;
    }
    SetLastError(ERROR_SUCCESS);
    return &static_cast<SID*>(pSid)->SubAuthorityCount;
}

PDWORD GetSidSubAuthority(PSID pSid, DWORD nSubAuthority)
{
    const SID* sid = validSid(pSid);
    if (!sid) {
        SetLastError(ERROR_INVALID_SID);
        return nullptr;
    }
    if (nSubAuthority >= sid->SubAuthorityCount) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    SetLastError(ERROR_SUCCESS);
    return &static_cast<SID*>(pSid)->SubAuthority[nSubAuthority];
}

BOOL ProcessIdToSessionId(DWORD dwProcessId, DWORD* pSessionId)
{
    if (dwProcessId != GetCurrentProcessId()) return fail(ERROR_INVALID_PARAMETER);
    if (!pSessionId) return fail(ERROR_NOACCESS);
    State& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    *pSessionId = s.session;
    return TRUE;
}
