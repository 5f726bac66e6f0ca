// Access tokens, SIDs and the process's session. The current process's
// integrity level and session come from the control API (medium and 1 unless set).
#pragma once

#include <string>

#include "platform/types.h"

typedef PVOID PSID;
typedef UCHAR* PUCHAR;

typedef struct _SID_IDENTIFIER_AUTHORITY {
    BYTE Value[6];
} SID_IDENTIFIER_AUTHORITY, *PSID_IDENTIFIER_AUTHORITY;

#define SID_REVISION 1
#define SID_MAX_SUB_AUTHORITIES 15
#define ANYSIZE_ARRAY 1

typedef struct _SID {
    BYTE Revision;
    BYTE SubAuthorityCount;
    SID_IDENTIFIER_AUTHORITY IdentifierAuthority;
    DWORD SubAuthority[ANYSIZE_ARRAY];
} SID, *PISID;

typedef struct _SID_AND_ATTRIBUTES {
    PSID Sid;
    DWORD Attributes;
} SID_AND_ATTRIBUTES, *PSID_AND_ATTRIBUTES;

typedef struct _TOKEN_USER {
    SID_AND_ATTRIBUTES User;
} TOKEN_USER, *PTOKEN_USER;

typedef struct _TOKEN_MANDATORY_LABEL {
    SID_AND_ATTRIBUTES Label;
} TOKEN_MANDATORY_LABEL, *PTOKEN_MANDATORY_LABEL;

typedef enum _TOKEN_INFORMATION_CLASS {
    TokenUser = 1,
    TokenGroups,
    TokenPrivileges,
    TokenOwner,
    TokenPrimaryGroup,
    TokenDefaultDacl,
    TokenSource,
    TokenType,
    TokenImpersonationLevel,
    TokenStatistics,
    TokenRestrictedSids,
    TokenSessionId,
    TokenGroupsAndPrivileges,
    TokenSessionReference,
    TokenSandBoxInert,
    TokenAuditPolicy,
    TokenOrigin,
    TokenElevationType,
    TokenLinkedToken,
    TokenElevation,
    TokenHasRestrictions,
    TokenAccessInformation,
    TokenVirtualizationAllowed,
    TokenVirtualizationEnabled,
    TokenIntegrityLevel,
} TOKEN_INFORMATION_CLASS, *PTOKEN_INFORMATION_CLASS;

#define TOKEN_ASSIGN_PRIMARY 0x0001
#define TOKEN_DUPLICATE 0x0002
#define TOKEN_IMPERSONATE 0x0004
#define TOKEN_QUERY 0x0008
#define TOKEN_QUERY_SOURCE 0x0010
#define TOKEN_ADJUST_PRIVILEGES 0x0020
#define TOKEN_ADJUST_GROUPS 0x0040
#define TOKEN_ADJUST_DEFAULT 0x0080
#define TOKEN_ALL_ACCESS 0x000F01FF

#define SE_GROUP_INTEGRITY 0x00000020
#define SE_GROUP_INTEGRITY_ENABLED 0x00000040

#define SECURITY_MANDATORY_LABEL_AUTHORITY {0, 0, 0, 0, 0, 16}
#define SECURITY_MANDATORY_UNTRUSTED_RID 0x00000000
#define SECURITY_MANDATORY_LOW_RID 0x00001000
#define SECURITY_MANDATORY_MEDIUM_RID 0x00002000
#define SECURITY_MANDATORY_MEDIUM_PLUS_RID 0x00002100
#define SECURITY_MANDATORY_HIGH_RID 0x00003000
#define SECURITY_MANDATORY_SYSTEM_RID 0x00004000
#define SECURITY_MANDATORY_PROTECTED_PROCESS_RID 0x00005000

typedef PVOID PSECURITY_DESCRIPTOR;
#define SDDL_REVISION_1 1
#define FILE_ALL_ACCESS 0x001F01FFu

extern "C" {

// Only the current process (GetCurrentProcess()). The token keeps the level
// and session the process had when it was opened.
BOOL OpenProcessToken(HANDLE ProcessHandle, DWORD DesiredAccess, PHANDLE TokenHandle);
// TokenUser (a TOKEN_USER followed by its SID: the process's uid as
// S-1-5-21-1085031214-1563985344-725345543-<uid>),
// TokenIntegrityLevel (a TOKEN_MANDATORY_LABEL followed by its SID) and
// TokenSessionId (a DWORD). A buffer too small fails with
// ERROR_INSUFFICIENT_BUFFER and *ReturnLength the size needed.
BOOL GetTokenInformation(HANDLE TokenHandle, TOKEN_INFORMATION_CLASS TokenInformationClass, LPVOID TokenInformation,
                         DWORD TokenInformationLength, PDWORD ReturnLength);

BOOL IsValidSid(PSID pSid);
DWORD GetLengthSid(PSID pSid);
// Null with ERROR_INVALID_SID for a SID that is not valid.
PUCHAR GetSidSubAuthorityCount(PSID pSid);
// Null with ERROR_INVALID_SID for a SID that is not valid and
// ERROR_INVALID_PARAMETER for an index at or past the count.
PDWORD GetSidSubAuthority(PSID pSid, DWORD nSubAuthority);

// "S-1-<authority>-<sub>-..." in a LocalAlloc block (free it with LocalFree);
// ERROR_INVALID_SID for a SID that is not valid.
BOOL ConvertSidToStringSidW(PSID Sid, LPWSTR* StringSid);
// A self-relative descriptor (LocalAlloc; free it with LocalFree) from a text
// holding a DACL: "D:" with the flags P, AI, AR and access entries
// "(A or D;flags;rights;;;SID)". Blanks around a field are ignored. Rights are
// FA, GA, GR, GW, GX, FR, FW, FX or a 0x number; a SID is "S-1-..." or WD, SY,
// BA. ERROR_UNKNOWN_REVISION for a revision other than SDDL_REVISION_1,
// ERROR_INVALID_SID for a SID that does not parse, ERROR_INVALID_PARAMETER for
// any other text it cannot read.
BOOL ConvertStringSecurityDescriptorToSecurityDescriptorW(LPCWSTR StringSecurityDescriptor, DWORD StringSDRevision,
                                                          PSECURITY_DESCRIPTOR* SecurityDescriptor,
                                                          PULONG SecurityDescriptorSize);

// The session of the current process; other processes fail with ERROR_INVALID_PARAMETER.
BOOL ProcessIdToSessionId(DWORD dwProcessId, DWORD* pSessionId);

}  // extern "C"

namespace bfp {

// The SID text of a Linux user as TokenUser gives it.
std::wstring userSidText(uint32_t uid);
// Whether a descriptor made by ConvertStringSecurityDescriptorToSecurityDescriptorW
// lets the user (uid) open an object for `access` (generic or file rights): the
// first entry naming the user (or WD) decides; none denies; no DACL admits all.
// False with *valid false when the block is not such a descriptor.
bool descriptorAdmits(PSECURITY_DESCRIPTOR descriptor, uint32_t uid, DWORD access, bool* valid);

}  // namespace bfp
