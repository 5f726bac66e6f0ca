/*
 * Simulates the current process's access token, SIDs, and security descriptors written as text.
 * Settings made through the bfsim_security_* calls live in one locked State; OpenProcessToken
 * copies them into a Token, and GetTokenInformation writes the answer, with any SID behind it,
 * into the caller's buffer. Descriptor text is turned into one self-relative block, which
 * descriptorAdmits later walks to decide whether a user gets the access asked for. Both directions
 * share the packed structures below, so a change of layout must be made with both in mind.
 */
#include "platform/security.h"

#include <unistd.h>

#include <cstring>
#include <cwctype>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/callfailures.h"

#include "platform/control.h"
#include "platform/errors.h"
#include "platform/handles.h"
#include "platform/process.h"
#include "platform/security_control.h"

namespace {

// The settings behind new tokens and session queries. The start values here must stay equal to
// those in resetState, or the first test would run under other conditions than later ones.
struct State {
    std::mutex lock;
    bfp::CallFailures failures;
    DWORD integrityRid = SECURITY_MANDATORY_MEDIUM_RID;
    bool emptyLabel = false;
    DWORD session = 1;
};

State& state()
{
    // Allocated once and never freed, so it can be used from static initialisers and during
    // shutdown, whatever the order of destruction.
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
    s.failures.clear();
}

// Returns true when a failure was arranged for this call, with the arranged code already set as
// the last error; the caller then just returns its failure value.
bool failing(const char* call)
{
    DWORD error = 0;
    if (!state().failures.take(call, &error)) return false;
    SetLastError(error);
    return true;
}

// The machine part of every user SID here (S-1-5-21-a-b-c-<uid>).
const DWORD kMachineSubAuthorities[3] = {1085031214u, 1563985344u, 725345543u};

// The comma expression exists for its side effect: the reset is registered while statics are
// initialised, before main runs.
const bool g_resetRegistered = (bfsim::registerReset(resetState), true);

// A snapshot of the settings at the time of opening. The fields are const, so they can be read
// without the lock, and later changes to the settings do not reach a token that is already open.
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

// Checks the revision and the count, which bounds how many sub-authorities later code will read.
// Returns null for a null or malformed SID.
const SID* validSid(PSID pSid)
{
    auto* sid = static_cast<const SID*>(pSid);
    if (!sid || sid->Revision != SID_REVISION || sid->SubAuthorityCount > SID_MAX_SUB_AUTHORITIES) return nullptr;
    return sid;
}

// Revision, count and the six-byte authority take 8 bytes, and each sub-authority 4 more: 12 bytes
// for one, 28 for five.
DWORD sidLength(BYTE subAuthorities) { return 8 + 4u * subAuthorities; }

}  // namespace

extern "C" void bfsim_security_fail(const char* call, uint32_t error, int skip)
{
    state().failures.set(call ? call : "", error, skip);
}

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
    if (failing("OpenProcessToken")) return FALSE;
    // Only the pseudo-handle from GetCurrentProcess is accepted; a handle value that differs from
    // it is refused, as there is no other process to describe.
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
    // Comes after the handle, access and pointer checks, so a call rejected by those does not
    // reach the arranged failures.
    if (failing("GetTokenInformation")) return FALSE;

    switch (TokenInformationClass) {
    case TokenUser: {
        const BYTE count = 5;
        // The SID is placed directly behind the structure in the same buffer. The length is stored
        // before the size check, which lets a caller ask with an empty buffer, allocate and call
        // again.
        const DWORD needed = static_cast<DWORD>(sizeof(TOKEN_USER)) + sidLength(count);
        *ReturnLength = needed;
        if (TokenInformationLength < needed || !TokenInformation) return fail(ERROR_INSUFFICIENT_BUFFER);
        auto* user = static_cast<TOKEN_USER*>(TokenInformation);
        auto* sid = reinterpret_cast<SID*>(static_cast<BYTE*>(TokenInformation) + sizeof(TOKEN_USER));
        const SID_IDENTIFIER_AUTHORITY authority = {{0, 0, 0, 0, 0, 5}};
        sid->Revision = SID_REVISION;
        sid->SubAuthorityCount = count;
        sid->IdentifierAuthority = authority;
        // These five numbers must match what userSidText writes, since descriptorAdmits identifies
        // a user by that text.
        DWORD subs[5] = {21, kMachineSubAuthorities[0], kMachineSubAuthorities[1], kMachineSubAuthorities[2],
                         static_cast<DWORD>(::getuid())};
        std::memcpy(sid->SubAuthority, subs, sizeof subs);
        // Points into the caller's own buffer, so the SID lives as long as that buffer, and a byte
        // copy of the buffer would still point at the old one.
        user->User.Sid = sid;
        user->User.Attributes = 0;
        SetLastError(ERROR_SUCCESS);
        return TRUE;
    }
    case TokenIntegrityLevel: {
        // With an empty label the SID has no sub-authorities and takes 8 bytes. It is still valid,
        // but GetSidSubAuthority for index 0 then fails with ERROR_INVALID_PARAMETER.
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

BOOL IsValidSid(PSID pSid)
{
    DWORD ignored = 0;
    // Takes the arranged failure directly instead of through failing, so the last error is left
    // alone and the code is dropped.
    if (state().failures.take("IsValidSid", &ignored)) return FALSE;
    return validSid(pSid) ? TRUE : FALSE;
}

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
    // Success is recorded as well, because a caller can then use GetLastError to tell the outcome.
    // The pointer returned leads into the caller's SID.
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
    // The index counts from zero, so for a SID with one sub-authority just index 0 is valid.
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
    // Reads the current setting and not a token's copy, so after the session is changed this can
    // differ from TokenSessionId of a token opened earlier.
    State& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    *pSessionId = s.session;
    return TRUE;
}

namespace {

std::wstring sidText(const SID* sid)
{
    uint64_t authority = 0;
    // The authority is stored with its highest byte first: the bytes 0, 0, 0, 0, 0, 5 become 5.
    for (int i = 0; i < 6; ++i) authority = (authority << 8) | sid->IdentifierAuthority.Value[i];
    std::wstring text = L"S-" + std::to_wstring(sid->Revision) + L"-" + std::to_wstring(authority);
    for (BYTE i = 0; i < sid->SubAuthorityCount; ++i) text += L"-" + std::to_wstring(sid->SubAuthority[i]);
    return text;
}

// A SID as bytes, from its text or one of the aliases; empty when it does not parse.
std::vector<BYTE> parseSid(const std::wstring& text)
{
    std::wstring t = text;
    // An alias is swapped for its full text and then parsed like any other SID; the comparison is
    // case-sensitive, unlike the leading "S".
    if (t == L"WD") t = L"S-1-1-0";
    else if (t == L"SY") t = L"S-1-5-18";
    else if (t == L"BA") t = L"S-1-5-32-544";
    if (t.size() < 4 || (t[0] != L'S' && t[0] != L's') || t[1] != L'-') return {};
    std::vector<uint64_t> parts;
    size_t at = 2;
    // The end position is included on purpose: after a trailing dash, as in "S-1-5-", one more
    // round sees an empty part and rejects the text.
    while (at <= t.size()) {
        size_t dash = t.find(L'-', at);
        std::wstring part = t.substr(at, dash == std::wstring::npos ? std::wstring::npos : dash - at);
        // At most 15 digits keep the value below 10^15, so the 64-bit sum cannot overflow before
        // the range checks further down.
        if (part.empty() || part.size() > 15) return {};
        uint64_t v = 0;
        for (wchar_t c : part) {
            if (c < L'0' || c > L'9') return {};
            v = v * 10 + static_cast<uint64_t>(c - L'0');
        }
        parts.push_back(v);
        if (dash == std::wstring::npos) break;
        at = dash + 1;
    }
    // Needs at least revision and authority, and the authority must fit its 48 bits. "S-1-5-18"
    // gives the parts 1, 5 and 18, hence one sub-authority and 12 bytes.
    if (parts.size() < 2 || parts[0] != 1 || parts[1] >= (1ull << 48)) return {};
    const size_t subs = parts.size() - 2;
    if (subs > SID_MAX_SUB_AUTHORITIES) return {};
    std::vector<BYTE> bytes(8 + 4 * subs);
    bytes[0] = SID_REVISION;
    bytes[1] = static_cast<BYTE>(subs);
    // Writes the authority with its highest byte first, shifting by 40 bits for the first byte and
    // by 0 for the last; sidText reverses this.
    for (int i = 0; i < 6; ++i) bytes[2 + i] = static_cast<BYTE>(parts[1] >> (8 * (5 - i)));
    for (size_t i = 0; i < subs; ++i) {
        if (parts[2 + i] > 0xFFFFFFFFull) return {};
        DWORD v = static_cast<DWORD>(parts[2 + i]);
        std::memcpy(&bytes[8 + 4 * i], &v, 4);
    }
    return bytes;
}

std::wstring trimmed(const std::wstring& text)
{
    size_t b = 0, e = text.size();
    while (b < e && std::iswspace(text[b])) ++b;
    while (e > b && std::iswspace(text[e - 1])) --e;
    return text.substr(b, e - b);
}

// Accepts either a hexadecimal mask or a run of two-letter codes whose bits are combined: "GRGW"
// gives 0x80000000 | 0x40000000 = 0xC0000000. Empty text, an odd length or an unknown code fails,
// and the mask is written only on success.
bool parseRights(const std::wstring& text, DWORD* mask)
{
    if (text.size() > 2 && text[0] == L'0' && (text[1] == L'x' || text[1] == L'X')) {
        try {
            *mask = static_cast<DWORD>(std::stoul(text.substr(2), nullptr, 16));
        } catch (...) {
            return false;
        }
        return true;
    }
    if (text.empty() || text.size() % 2) return false;
    DWORD m = 0;
    for (size_t i = 0; i < text.size(); i += 2) {
        std::wstring r = text.substr(i, 2);
        if (r == L"FA") m |= FILE_ALL_ACCESS;
        else if (r == L"GA") m |= 0x10000000u;
        else if (r == L"GR") m |= 0x80000000u;
        else if (r == L"GW") m |= 0x40000000u;
        else if (r == L"GX") m |= 0x20000000u;
        else if (r == L"FR") m |= 0x00120089u;
        else if (r == L"FW") m |= 0x00120116u;
        else if (r == L"FX") m |= 0x001200A0u;
        else return false;
    }
    *mask = m;
    return true;
}

// Self-relative layout (as Windows lays it out).
#pragma pack(push, 1)
struct RelativeDescriptor {
    BYTE Revision;
    BYTE Sbz1;
    WORD Control;
    DWORD Owner;
    DWORD Group;
    DWORD Sacl;
    DWORD Dacl;
};
struct AclHeader {
    BYTE AclRevision;
    BYTE Sbz1;
    WORD AclSize;
    WORD AceCount;
    WORD Sbz2;
};
// The SID follows directly after these 8 bytes. AceSize covers both, and adding it to an entry's
// position leads to the next entry.
struct AceHeader {
    BYTE AceType;
    BYTE AceFlags;
    WORD AceSize;
    DWORD Mask;
};
#pragma pack(pop)
const WORD kDaclPresent = 0x0004, kDaclAutoInheritReq = 0x0100, kDaclAutoInherited = 0x0400,
           kDaclProtected = 0x1000, kSelfRelative = 0x8000;

}  // namespace

BOOL ConvertSidToStringSidW(PSID Sid, LPWSTR* StringSid)
{
    if (failing("ConvertSidToStringSidW")) return FALSE;
    const SID* sid = validSid(Sid);
    if (!sid) return fail(ERROR_INVALID_SID);
    if (!StringSid) return fail(ERROR_INVALID_PARAMETER);
    std::wstring text = sidText(sid);
    // Allocated with LocalAlloc because callers of this API release the text with LocalFree.
    auto* out = static_cast<LPWSTR>(LocalAlloc(LMEM_FIXED, (text.size() + 1) * sizeof(WCHAR)));
    if (!out) return FALSE;
    std::memcpy(out, text.c_str(), (text.size() + 1) * sizeof(WCHAR));
    *StringSid = out;
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

BOOL ConvertStringSecurityDescriptorToSecurityDescriptorW(LPCWSTR StringSecurityDescriptor, DWORD StringSDRevision,
                                                          PSECURITY_DESCRIPTOR* SecurityDescriptor,
                                                          PULONG SecurityDescriptorSize)
{
    if (failing("ConvertStringSecurityDescriptorToSecurityDescriptorW")) return FALSE;
    if (!StringSecurityDescriptor || !SecurityDescriptor) return fail(ERROR_INVALID_PARAMETER);
    if (StringSDRevision != SDDL_REVISION_1) return fail(ERROR_UNKNOWN_REVISION);
    std::wstring text = trimmed(StringSecurityDescriptor);
    // Worked example: "D:P(A;;GA;;;WD)" sets 0x8000, 0x0004 and 0x1000, so control is 0x9004. The
    // 12-byte SID makes a 20-byte entry, a 28-byte ACL and a block of 48 bytes.
    WORD control = kSelfRelative;
    std::vector<BYTE> aces;
    WORD aceCount = 0;
    bool hasDacl = false;
    // Empty text and a bare "D:" mean opposite things. The first yields a descriptor without a
    // DACL, which admits everyone; the second yields an empty DACL, which admits no one.
    if (!text.empty()) {
        if (text.compare(0, 2, L"D:") != 0) return fail(ERROR_INVALID_PARAMETER);
        hasDacl = true;
        control |= kDaclPresent;
        size_t at = 2;
        // Reads the flags in front of the first entry, in whatever order they come. Once an entry
        // has begun, only white space may stand between entries.
        while (at < text.size() && text[at] != L'(') {
            if (text.compare(at, 2, L"AI") == 0) control |= kDaclAutoInherited, at += 2;
            else if (text.compare(at, 2, L"AR") == 0) control |= kDaclAutoInheritReq, at += 2;
            else if (text[at] == L'P') control |= kDaclProtected, at += 1;
            else if (std::iswspace(text[at])) at += 1;
            else return fail(ERROR_INVALID_PARAMETER);
        }
        while (at < text.size()) {
            if (std::iswspace(text[at])) {
                ++at;
                continue;
            }
            if (text[at] != L'(') return fail(ERROR_INVALID_PARAMETER);
            size_t close = text.find(L')', at);
            if (close == std::wstring::npos) return fail(ERROR_INVALID_PARAMETER);
            std::vector<std::wstring> fields;
            std::wstring body = text.substr(at + 1, close - at - 1);
            size_t from = 0;
            // Splits at semicolons and keeps empty fields, because the position decides the
            // meaning: "A;;GA;;;WD" yields six fields, three of them empty.
            for (;;) {
                size_t semi = body.find(L';', from);
                fields.push_back(trimmed(body.substr(from, semi == std::wstring::npos ? std::wstring::npos : semi - from)));
                if (semi == std::wstring::npos) break;
                from = semi + 1;
            }
            if (fields.size() != 6) return fail(ERROR_INVALID_PARAMETER);
            BYTE type;
            if (fields[0] == L"A") type = 0;
            else if (fields[0] == L"D") type = 1;
            else return fail(ERROR_INVALID_PARAMETER);
            // Entry flags and the two object fields are not supported, so text using them is
            // refused instead of being silently ignored.
            if (!fields[1].empty() || !fields[3].empty() || !fields[4].empty()) return fail(ERROR_INVALID_PARAMETER);
            DWORD mask = 0;
            if (!parseRights(fields[2], &mask)) return fail(ERROR_INVALID_PARAMETER);
            std::vector<BYTE> sid = parseSid(fields[5]);
            if (sid.empty()) return fail(ERROR_INVALID_SID);
            AceHeader ace{type, 0, static_cast<WORD>(sizeof(AceHeader) + sid.size()), mask};
            const BYTE* raw = reinterpret_cast<const BYTE*>(&ace);
            aces.insert(aces.end(), raw, raw + sizeof ace);
            aces.insert(aces.end(), sid.begin(), sid.end());
            ++aceCount;
            at = close + 1;
        }
    }
    const DWORD aclSize = hasDacl ? static_cast<DWORD>(sizeof(AclHeader) + aces.size()) : 0;
    const DWORD total = static_cast<DWORD>(sizeof(RelativeDescriptor)) + aclSize;
    // Header, ACL and entries share one zeroed block, so a single LocalFree releases the whole
    // descriptor.
    auto* block = static_cast<BYTE*>(LocalAlloc(LPTR, total));
    if (!block) return FALSE;
    // The ACL starts right after the header, at offset 20; without a DACL the offset stays 0.
    RelativeDescriptor head{1, 0, control, 0, 0, 0, hasDacl ? static_cast<DWORD>(sizeof(RelativeDescriptor)) : 0};
    std::memcpy(block, &head, sizeof head);
    if (hasDacl) {
        AclHeader acl{2, 0, static_cast<WORD>(aclSize), aceCount, 0};
        std::memcpy(block + sizeof head, &acl, sizeof acl);
        if (!aces.empty()) std::memcpy(block + sizeof head + sizeof acl, aces.data(), aces.size());
    }
    *SecurityDescriptor = block;
    if (SecurityDescriptorSize) *SecurityDescriptorSize = total;
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

namespace bfp {

// Builds the same SID that GetTokenInformation reports for TokenUser when uid is the process's
// own, so text made here can be compared with a converted token SID.
std::wstring userSidText(uint32_t uid)
{
    return L"S-1-5-21-" + std::to_wstring(kMachineSubAuthorities[0]) + L"-" + std::to_wstring(kMachineSubAuthorities[1]) +
           L"-" + std::to_wstring(kMachineSubAuthorities[2]) + L"-" + std::to_wstring(uid);
}

// Tells through valid whether the descriptor could be used at all, so a false result with valid
// set is a real refusal and not a malformed argument.
bool descriptorAdmits(PSECURITY_DESCRIPTOR descriptor, uint32_t uid, DWORD access, bool* valid)
{
    *valid = false;
    if (!descriptor) return false;
    RelativeDescriptor head;
    std::memcpy(&head, descriptor, sizeof head);
    if (head.Revision != 1 || !(head.Control & kSelfRelative)) return false;
    *valid = true;
    // Having no DACL means no restriction, so the access is granted without looking at the user.
    if (!(head.Control & kDaclPresent) || head.Dacl == 0) return true;
    const BYTE* base = static_cast<const BYTE*>(descriptor);
    AclHeader acl;
    std::memcpy(&acl, base + head.Dacl, sizeof acl);
    const std::vector<BYTE> user = parseSid(userSidText(uid));
    const std::vector<BYTE> everyone = parseSid(L"S-1-1-0");
    // Generic rights as a file maps them.
    DWORD wanted = 0;
    // Generic bits are replaced by the file rights they stand for and then masked off: 0x80000000
    // becomes 0x00120089, and 0x10000000 becomes the read and write sets together, 0x0012019F.
    if (access & (0x80000000u | 0x10000000u)) wanted |= 0x00120089u;
    if (access & (0x40000000u | 0x10000000u)) wanted |= 0x00120116u;
    wanted |= access & 0x0FFFFFFFu;
    const BYTE* at = base + head.Dacl + sizeof acl;
    for (WORD i = 0; i < acl.AceCount; ++i) {
        AceHeader ace;
        std::memcpy(&ace, at, sizeof ace);
        std::vector<BYTE> sid(at + sizeof ace, at + ace.AceSize);
        DWORD mask = ace.Mask;
        // Entries get their generic bits widened in the same way, so an entry written as "GR"
        // covers a request for specific read rights.
        if (mask & 0x10000000u) mask |= FILE_ALL_ACCESS;
        if (mask & 0x80000000u) mask |= 0x00120089u;
        if (mask & 0x40000000u) mask |= 0x00120116u;
        // Entries are taken in order and the first decisive one ends the walk. One allowing entry
        // must cover the whole request: "FW" (0x00120116) does not satisfy 0x00120089, so the walk
        // goes on.
        if (sid == user || sid == everyone) {
            if (ace.AceType == 1) return false;
            if ((mask & wanted) == wanted) return true;
        }
        at += ace.AceSize;
    }
    // Reached when no entry decided, including an empty DACL: access that is not granted is
    // refused.
    return false;
}

}  // namespace bfp
