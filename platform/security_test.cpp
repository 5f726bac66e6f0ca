/*
 * Exercises the simulated token, SID and security descriptor calls against state chosen through
 * the control API. Cases that read a SID from a token set the state, open the current process's
 * token, ask for the size, then fetch the data and inspect the SID within it. A token keeps the
 * level and session it was opened with, so a setter has to run before OpenProcessToken to have an
 * effect. The other cases cover error codes, the session lookup, descriptor texts and failures
 * made on request.
 */
#include <gtest/gtest.h>

#include <vector>

#include "platform/control.h"
#include "platform/windows.h"

namespace {

// Asks twice: the null buffer call must fail but yield the size, and the second call fills a
// buffer of exactly that size. The checks are EXPECT_* because gtest's ASSERT_* returns void and
// cannot be used in a function that returns a value.
std::vector<BYTE> integrityLabel(HANDLE token)
{
    DWORD size = 0;
    EXPECT_FALSE(GetTokenInformation(token, TokenIntegrityLevel, nullptr, 0, &size));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    std::vector<BYTE> buffer(size);
    DWORD again = 0;
    EXPECT_TRUE(GetTokenInformation(token, TokenIntegrityLevel, buffer.data(), size, &again));
    EXPECT_EQ(again, size);
    // The label's Sid points at the SID stored behind it in this buffer. Returning the local hands
    // over the vector's storage, so the pointer stays good; a copy would keep pointing into the
    // old block.
    return buffer;
}

}  // namespace

TEST(Tokens, IntegrityLabelCarriesTheLevelSetWhenOpened)
{
    const DWORD levels[] = {SECURITY_MANDATORY_UNTRUSTED_RID, SECURITY_MANDATORY_LOW_RID,
                            SECURITY_MANDATORY_MEDIUM_RID,    SECURITY_MANDATORY_MEDIUM_PLUS_RID,
                            SECURITY_MANDATORY_HIGH_RID,      SECURITY_MANDATORY_SYSTEM_RID,
                            SECURITY_MANDATORY_PROTECTED_PROCESS_RID};
    for (DWORD level : levels) {
        SCOPED_TRACE(level);
        bfsim_security_set_integrity_level(level);
        HANDLE token = nullptr;
        ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
        // A value found in no row, so a token that read the level late would fail the comparison
        // below.
        bfsim_security_set_integrity_level(0x1234);  // later changes do not reach an open token
        auto buffer = integrityLabel(token);
        auto* label = reinterpret_cast<TOKEN_MANDATORY_LABEL*>(buffer.data());
        // Masked, so other attribute bits such as SE_GROUP_INTEGRITY_ENABLED may be set as well.
        EXPECT_EQ(label->Label.Attributes & SE_GROUP_INTEGRITY, static_cast<DWORD>(SE_GROUP_INTEGRITY));
        ASSERT_TRUE(IsValidSid(label->Label.Sid));
        // 8 bytes of revision, count and authority plus 4 for one sub-authority make 12.
        EXPECT_EQ(GetLengthSid(label->Label.Sid), 12u);
        PUCHAR count = GetSidSubAuthorityCount(label->Label.Sid);
        ASSERT_NE(count, nullptr);
        ASSERT_EQ(*count, 1);
        EXPECT_EQ(*GetSidSubAuthority(label->Label.Sid, 0), level);
        // The authority is stored with its most significant byte first, so the value 16 sits in
        // the last of the six bytes.
        EXPECT_EQ(static_cast<const SID*>(label->Label.Sid)->IdentifierAuthority.Value[5], 16);
        EXPECT_TRUE(CloseHandle(token));
    }
}

// Sets no level itself, so the first half holds only if the control state is at its defaults on
// entry.
TEST(Tokens, DefaultIsMediumAndEmptyLabelHasNoSubAuthority)
{
    HANDLE token = nullptr;
    ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
    auto medium = integrityLabel(token);
    EXPECT_EQ(*GetSidSubAuthority(reinterpret_cast<TOKEN_MANDATORY_LABEL*>(medium.data())->Label.Sid, 0),
              static_cast<DWORD>(SECURITY_MANDATORY_MEDIUM_RID));
    CloseHandle(token);

    bfsim_security_set_integrity_label_empty(1);
    ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
    auto empty = integrityLabel(token);
    PSID sid = reinterpret_cast<TOKEN_MANDATORY_LABEL*>(empty.data())->Label.Sid;
    // A count of zero is still a valid SID: the count pointer is not null, and only the lookup of
    // a sub-authority fails.
    EXPECT_EQ(*GetSidSubAuthorityCount(sid), 0);
    EXPECT_EQ(GetSidSubAuthority(sid, 0), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    // The largest index guards against wrapping: a bound check on index + 1 would compute 0 and
    // accept it against a count of 0.
    EXPECT_EQ(GetSidSubAuthority(sid, 0xFFFFFFFFu), nullptr);
    CloseHandle(token);
}

TEST(Tokens, FailuresReportWindowsErrors)
{
    DWORD size = 0;
    EXPECT_FALSE(GetTokenInformation(nullptr, TokenIntegrityLevel, nullptr, 0, &size));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    // A live handle of another kind must be refused just as null is, so the lookup has to check
    // the object's type.
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    EXPECT_FALSE(GetTokenInformation(event, TokenIntegrityLevel, nullptr, 0, &size));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    CloseHandle(event);

    HANDLE token = nullptr;
    EXPECT_FALSE(OpenProcessToken(reinterpret_cast<HANDLE>(0x1234), TOKEN_QUERY, &token));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    // Opening succeeds without TOKEN_QUERY; the missing right shows up at the query, even one that
    // only asks for the size.
    ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_DUPLICATE, &token));
    EXPECT_FALSE(GetTokenInformation(token, TokenIntegrityLevel, nullptr, 0, &size));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    CloseHandle(token);

    // One sub-authority fits the 12 bytes, which leaves the revision as the only reason to refuse
    // this SID.
    BYTE junk[12] = {7, 1};  // revision 7
    EXPECT_FALSE(IsValidSid(junk));
    EXPECT_EQ(GetSidSubAuthorityCount(junk), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_SID));
}

TEST(Tokens, SessionComesFromTheControl)
{
    // Starts at a value the call should not give, so the check proves that the session was
    // written. The 5 in fromToken serves the same purpose.
    DWORD session = 99;
    EXPECT_TRUE(ProcessIdToSessionId(GetCurrentProcessId(), &session));
    EXPECT_EQ(session, 1u);
    // Must precede OpenProcessToken below, as the token takes its session when opened.
    bfsim_security_set_session_id(0);
    EXPECT_TRUE(ProcessIdToSessionId(GetCurrentProcessId(), &session));
    EXPECT_EQ(session, 0u);
    HANDLE token = nullptr;
    ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
    DWORD fromToken = 5, size = 0;
    EXPECT_TRUE(GetTokenInformation(token, TokenSessionId, &fromToken, sizeof fromToken, &size));
    EXPECT_EQ(fromToken, 0u);
    CloseHandle(token);
    EXPECT_FALSE(ProcessIdToSessionId(GetCurrentProcessId() + 1, &session));
}

TEST(Tokens, TokenUserIsThisUsersSidAndItsTextRoundTrips)
{
    HANDLE token = nullptr;
    ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
    DWORD size = 0;
    EXPECT_FALSE(GetTokenInformation(token, TokenUser, nullptr, 0, &size));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    // Elements of pointer size align the buffer for the pointer inside TOKEN_USER. The + 1 covers
    // the remainder lost in the division: 44 bytes give 5 + 1 = 6 elements, or 48 bytes.
    std::vector<uintptr_t> buffer(size / sizeof(uintptr_t) + 1);
    ASSERT_TRUE(GetTokenInformation(token, TokenUser, buffer.data(), size, &size));
    auto* user = reinterpret_cast<TOKEN_USER*>(buffer.data());
    ASSERT_TRUE(IsValidSid(user->User.Sid));
    LPWSTR text = nullptr;
    ASSERT_TRUE(ConvertSidToStringSidW(user->User.Sid, &text));
    EXPECT_EQ(std::wstring(text), bfp::userSidText(static_cast<uint32_t>(::getuid())));
    // With a start position of 0, rfind can match only at the beginning, so 0 means the text has
    // this prefix.
    EXPECT_EQ(std::wstring(text).rfind(L"S-1-5-21-", 0), 0u);
    LocalFree(text);
    CloseHandle(token);
}

TEST(Descriptors, TextsAreReadWithBlanksAroundFieldsAndBadOnesFail)
{
    struct Row {
        const wchar_t* text;
        DWORD revision;
        DWORD error;  // 0: converts
    };
    // The revision 2 row repeats the first text, so only the revision can cause its error. An
    // empty SID field counts as a bad SID, while an unknown entry type, unknown rights, a missing
    // bracket or a text without a DACL is a bad parameter.
    const Row rows[] = {
        {L"D:PAI(A;; FA;;;S-1-5-21-1-2-3-1000)", SDDL_REVISION_1, 0},
        {L"D:P(A;;GA;;;WD)(D;;FA;;;SY)", SDDL_REVISION_1, 0},
        {L"D:PAI(A;; FA;;;S-1-5-21-1-2-3-1000)", 2, ERROR_UNKNOWN_REVISION},
        {L"D:PAI(A;; FA;;;S-1-x)", SDDL_REVISION_1, ERROR_INVALID_SID},
        {L"D:PAI(A;; FA;;;)", SDDL_REVISION_1, ERROR_INVALID_SID},
        {L"D:PAI(X;;FA;;;WD)", SDDL_REVISION_1, ERROR_INVALID_PARAMETER},
        {L"D:PAI(A;;ZZ;;;WD)", SDDL_REVISION_1, ERROR_INVALID_PARAMETER},
        {L"D:PAI(A;;FA;;;WD", SDDL_REVISION_1, ERROR_INVALID_PARAMETER},
        {L"O:BA", SDDL_REVISION_1, ERROR_INVALID_PARAMETER},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(bfp::wideToUtf8(row.text));
        PSECURITY_DESCRIPTOR sd = nullptr;
        ULONG size = 0;
        BOOL ok = ConvertStringSecurityDescriptorToSecurityDescriptorW(row.text, row.revision, &sd, &size);
        // The last error is read straight after the conversion and only on failure, since a
        // success need not reset it.
        EXPECT_EQ(ok ? 0u : GetLastError(), row.error);
        if (ok) {
            EXPECT_GT(size, 20u);
            bool valid = false;
            // Called for its valid flag alone; whether user 0 is admitted differs by row and is
            // ignored.
            bfp::descriptorAdmits(sd, 0, 0, &valid);
            EXPECT_TRUE(valid);
            LocalFree(sd);
        }
    }
}

TEST(Tokens, UserQueriesFailOnRequest)
{
    bfsim_security_fail("ConvertSidToStringSidW", ERROR_NOT_ENOUGH_MEMORY, 0);
    // Laid out as the SID struct: the authority bytes end in 5 and the sub-authority is the
    // little-endian 18, which gives the text S-1-5-18 below.
    BYTE sid[12] = {1, 1, 0, 0, 0, 0, 0, 5, 18, 0, 0, 0};
    LPWSTR text = nullptr;
    EXPECT_FALSE(ConvertSidToStringSidW(sid, &text));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_ENOUGH_MEMORY));
    // With a skip of 0 the failure would repeat on each call, so error 0 has to clear it before
    // the same SID can convert.
    bfsim_security_fail("ConvertSidToStringSidW", 0, 0);
    ASSERT_TRUE(ConvertSidToStringSidW(sid, &text));
    EXPECT_EQ(std::wstring(text), L"S-1-5-18");
    LocalFree(text);
    // The SID has just converted, so a FALSE here comes from the request and not from its bytes.
    bfsim_security_fail("IsValidSid", 1, 0);
    EXPECT_FALSE(IsValidSid(sid));
}
