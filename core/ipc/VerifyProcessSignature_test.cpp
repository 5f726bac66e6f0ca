/*
 * Runs verify on copies of a small program signed in different ways and compares its answer, the
 * evidence it keeps and the WinTrust calls it makes. The fixture builds the copies once for the
 * suite, and SetUp names the trusted roots before each fixture test. The bfsim_ functions choose
 * those roots, make chosen calls fail, and count loads, opens, verifications and handles left
 * open. Cases that reset this state inside a loop must set the trust store again, because SetUp
 * runs only once per test. The Split table at the end is a plain test that needs no signed file.
 */
#include "core/ipc/VerifyProcessSignature.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/common/LogCapture.h"
#include "platform/control.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestSigning.h"

namespace brackenfold {
namespace {

using bftest::SignedKind;
using brackenfold::testing::LogCapture;

// Used in two ways: as the expression to search for and as the exact name expected in the
// evidence. It holds only letters and spaces, so as a regular expression it stands for itself.
const std::wstring kSigner = L"Brackenfold Test Signer";

// Signed copies of a small program built with the tests, made once.
class VerifyProcessSignatureTest : public ::testing::Test {
protected:
    // The folder is made first because the certificates and the copies go into it. Each copy is
    // stored under signedKindName(kind), the same name path() builds later, so the two must stay
    // in step.
    static void SetUpTestSuite()
    {
        s_folder = new bftest::TempFolder;
        s_signing = new bftest::TestSigning(s_folder->file("certs"));
        ASSERT_TRUE(s_signing->ok());
        for (SignedKind kind : bftest::allSignedKinds())
            ASSERT_TRUE(s_signing->makeCopy(kind, BF_SIGNTOOL_PATH, s_folder->file(bftest::signedKindName(kind))));
    }
    // Deleted in the reverse of the order of creation, as the signing object was given a path
    // inside the folder. Both pointers start as null, so this also works when the setup stopped
    // before making either object.
    static void TearDownTestSuite()
    {
        delete s_signing;
        delete s_folder;
        s_signing = nullptr;
        s_folder = nullptr;
    }
    // Without a trust store even a genuine signature ends in CERT_E_UNTRUSTEDROOT, as
    // NoTrustedRootRefusesAGenuineSignature shows, so each test starts with the test root trusted.
    void SetUp() override { bfsim_wintrust_set_trust_store(s_signing->trustStore().c_str()); }

    static std::wstring path(SignedKind kind) { return s_folder->wfile(bftest::signedKindName(kind)); }

    static bftest::TempFolder* s_folder;
    static bftest::TestSigning* s_signing;
};

bftest::TempFolder* VerifyProcessSignatureTest::s_folder = nullptr;
bftest::TestSigning* VerifyProcessSignatureTest::s_signing = nullptr;

// One row of the table. The last three fields depend on each other: an accepted row has
// trustCalled set and status 0; a row with trustCalled alone has a matching signer whose signature
// or chain WinTrust refused; a row with neither keeps the starting status TRUST_E_NOSIGNATURE.
struct SignatureCase {
    const char* label;
    SignedKind kind;
    const wchar_t* names;
    const wchar_t* delimiter;
    bool accepted;
    bool trustCalled;     // whether a signer matched and WinTrust was asked
    uint32_t trustStatus; // the evidence's status after the check
};

// Covers both halves of the decision: whether an expression finds a signer, and whether WinTrust
// then accepts that signer's signature. A matching name alone is not enough, as the tampered and
// untrusted rows show.
TEST_F(VerifyProcessSignatureTest, SignatureTable)
{
    // Expressions are searched for inside the name, so "SIGNER" matches without covering all of
    // it. "([;;Test Signer;" splits into "([" and "Test Signer": the first does not compile and is
    // skipped, the second matches. With an empty delimiter "Nobody;Brackenfold" is one expression
    // that includes the semicolon, which the signer's name lacks.
    const SignatureCase cases[] = {
        {"expected signer", SignedKind::Signed, L"Brackenfold Test Signer", L"", true, true, 0},
        {"one word, another case", SignedKind::Signed, L"SIGNER", L"", true, true, 0},
        {"whole name, lower case", SignedKind::Signed, L"brackenfold test signer", L"", true, true, 0},
        {"anchored at both ends", SignedKind::Signed, L"^Brackenfold Test Signer$", L"", true, true, 0},
        {"anchored where the name does not start", SignedKind::Signed, L"^Test Signer", L"", false, false,
         TRUST_E_NOSIGNATURE},
        {"issuer's name only", SignedKind::Signed, L"Test Root", L"", false, false, TRUST_E_NOSIGNATURE},
        {"empty names", SignedKind::Signed, L"", L"", false, false, TRUST_E_NOSIGNATURE},
        {"another publisher", SignedKind::OtherSigner, L"Brackenfold Test Signer", L"", false, false,
         TRUST_E_NOSIGNATURE},
        {"another publisher by its name", SignedKind::OtherSigner, L"Other Test Publisher", L"", true, true, 0},
        {"unsigned", SignedKind::Unsigned, L"Brackenfold Test Signer", L"", false, false, TRUST_E_NOSIGNATURE},
        {"tampered", SignedKind::Tampered, L"Brackenfold Test Signer", L"", false, true, TRUST_E_BAD_DIGEST},
        {"the signer's name under an untrusted root", SignedKind::Untrusted, L"Brackenfold Test Signer", L"", false,
         true, CERT_E_UNTRUSTEDROOT},
        {"genuine nested signature", SignedKind::Nested, L"Brackenfold Test Signer", L"", true, true, 0},
        {"forged nested signature on a trusted primary", SignedKind::NestedForged, L"Brackenfold Test Signer", L"",
         false, true, CERT_E_UNTRUSTEDROOT},
        {"second value of one nested attribute", SignedKind::NestedTwo, L"Brackenfold Test Signer", L"", true, true, 0},
        {"without a time stamp", SignedKind::NoTimeStamp, L"Brackenfold Test Signer", L"", true, true, 0},
        {"a huge signer name is not searched", SignedKind::HugeName, L"Brackenfold", L"", false, false,
         TRUST_E_NOSIGNATURE},
        {"second of two names", SignedKind::Signed, L"Nobody;Brackenfold", L";", true, true, 0},
        {"invalid expression skipped", SignedKind::Signed, L"([;;Test Signer;", L";", true, true, 0},
        {"names joined without the delimiter", SignedKind::Signed, L"Nobody;Brackenfold", L"", false, false,
         TRUST_E_NOSIGNATURE},
    };
    for (const SignatureCase& c : cases) {
        SCOPED_TRACE(c.label);
        bfsim_reset_all();
        bfsim_wintrust_set_trust_store(s_signing->trustStore().c_str());
        // A new object for each row, so the evidence and the loaded WinTrust of one row cannot
        // affect the next.
        VerifyProcessSignature check;
        EXPECT_EQ(c.accepted, check.verify(path(c.kind), c.names, c.delimiter));
        FileEvidence evidence;
        ASSERT_TRUE(check.getFileEvidence(evidence));
        EXPECT_EQ(path(c.kind), evidence.filePath);
        EXPECT_EQ(c.trustStatus, evidence.trustStatus);
        EXPECT_EQ(c.accepted, evidence.verified);
        EXPECT_EQ(c.trustCalled ? 2 : 0, bfsim_wintrust_verify_count());  // verify, then close
        // State data that the verify call leaves open is released only by the closing call, so a
        // missing close would show here even when the verdict is right.
        EXPECT_EQ(0, bfsim_wintrust_open_states());
        EXPECT_EQ(0, bfsim_wintrust_open_handles());
        EXPECT_EQ(0, bfsim_wintrust_files_opened());
    }
}

// The signer is read from the certificate without checking the file's digest; that check is left
// to WinTrust. A changed file therefore still has isSigned and a signer name, and only verified
// and trustStatus tell it from a good one.
TEST_F(VerifyProcessSignatureTest, TamperedFileKeepsItsSignerWithTheTrustStatus)
{
    VerifyProcessSignature check;
    EXPECT_FALSE(check.verify(path(SignedKind::Tampered), kSigner, L""));
    FileEvidence evidence;
    ASSERT_TRUE(check.getFileEvidence(evidence));
    EXPECT_TRUE(evidence.isSigned);
    EXPECT_FALSE(evidence.verified);
    EXPECT_EQ(kSigner, evidence.signerName);
    EXPECT_EQ(TRUST_E_BAD_DIGEST, evidence.trustStatus);
}

// Replaces the store that SetUp installed. The file and the name are those of an accepted row in
// the table, so the missing root is the only cause of the refusal.
TEST_F(VerifyProcessSignatureTest, NoTrustedRootRefusesAGenuineSignature)
{
    bfsim_wintrust_set_trust_store(nullptr);
    VerifyProcessSignature check;
    EXPECT_FALSE(check.verify(path(SignedKind::Signed), kSigner, L""));
    FileEvidence evidence;
    ASSERT_TRUE(check.getFileEvidence(evidence));
    EXPECT_EQ(CERT_E_UNTRUSTEDROOT, evidence.trustStatus);
}

// Checks each field of the record against what the signing helper put into the file, and that no
// record is handed out before the first check.
TEST_F(VerifyProcessSignatureTest, EvidenceRecordsTheSigner)
{
    VerifyProcessSignature check;
    FileEvidence evidence;
    EXPECT_FALSE(check.getFileEvidence(evidence));  // no check yet
    ASSERT_TRUE(check.verify(path(SignedKind::Signed), kSigner, L""));
    ASSERT_TRUE(check.getFileEvidence(evidence));
    EXPECT_TRUE(evidence.isSigned);
    EXPECT_TRUE(evidence.verified);
    EXPECT_EQ(0u, evidence.trustStatus);
    EXPECT_EQ(kSigner, evidence.signerName);
    EXPECT_EQ(L"Brackenfold Test Root", evidence.issuerName);
    EXPECT_EQ(L"Brackenfold Test Peer", evidence.programName);
    EXPECT_EQ(L"https://example.invalid/more-info", evidence.moreInfoLink);
    EXPECT_EQ(L"https://example.invalid/publisher", evidence.publisherLink);
    // The time stamp's signing time, in local time.
    time_t when = static_cast<time_t>(bftest::kTestTimeStampUnix);
    struct tm local {};
    ASSERT_NE(nullptr, localtime_r(&when, &local));
    // struct tm counts years from 1900 and months from 0, while SYSTEMTIME holds the year itself
    // and months from 1: tm_year 120 and tm_mon 0 correspond to wYear 2020 and wMonth 1.
    EXPECT_EQ(local.tm_year + 1900, evidence.timeStamp.wYear);
    EXPECT_EQ(local.tm_mon + 1, evidence.timeStamp.wMonth);
    EXPECT_EQ(local.tm_mday, evidence.timeStamp.wDay);
    EXPECT_EQ(local.tm_hour, evidence.timeStamp.wHour);
    EXPECT_EQ(local.tm_min, evidence.timeStamp.wMinute);
    EXPECT_EQ(local.tm_sec, evidence.timeStamp.wSecond);
}

// Takes one object through four files on purpose. Each later file lacks something that was read
// before it, so a field that is not cleared between checks, or between the signers of one file,
// shows up as a leftover.
TEST_F(VerifyProcessSignatureTest, EvidenceIsFreshForEachCheckAndDescribesOneSigner)
{
    VerifyProcessSignature check;
    ASSERT_TRUE(check.verify(path(SignedKind::Signed), kSigner, L""));
    // A file without a time stamp: nothing of the last file's is kept.
    ASSERT_TRUE(check.verify(path(SignedKind::NoTimeStamp), kSigner, L""));
    FileEvidence evidence;
    ASSERT_TRUE(check.getFileEvidence(evidence));
    EXPECT_EQ(path(SignedKind::NoTimeStamp), evidence.filePath);
    // A zero year is how the record says that there is no time stamp.
    EXPECT_EQ(0, evidence.timeStamp.wYear);
    // The nested signer of "nested-two" has no time stamp, its primary has: the
    // record describes the signer that matched alone.
    ASSERT_TRUE(check.verify(path(SignedKind::NestedTwo), kSigner, L""));
    ASSERT_TRUE(check.getFileEvidence(evidence));
    EXPECT_EQ(kSigner, evidence.signerName);
    EXPECT_EQ(0, evidence.timeStamp.wYear);
    // An unsigned file after a signed one.
    EXPECT_FALSE(check.verify(path(SignedKind::Unsigned), kSigner, L""));
    ASSERT_TRUE(check.getFileEvidence(evidence));
    EXPECT_FALSE(evidence.isSigned);
    EXPECT_FALSE(evidence.verified);
    EXPECT_TRUE(evidence.signerName.empty());
    EXPECT_EQ(TRUST_E_NOSIGNATURE, evidence.trustStatus);
}

// Guards against accepting a file because its primary signature is good while the name was found
// on a nested one. The index WinTrust was last asked about must be that of the signer that
// matched.
TEST_F(VerifyProcessSignatureTest, NestedSignatureCountsOnlyWhenItIsTheOneVerified)
{
    for (SignedKind kind : {SignedKind::Nested, SignedKind::NestedForged, SignedKind::NestedTwo}) {
        SCOPED_TRACE(bftest::signedKindName(kind));
        bfsim_reset_all();
        bfsim_wintrust_set_trust_store(s_signing->trustStore().c_str());
        VerifyProcessSignature check;
        // The answer is not looked at here, since SignatureTable covers it; what counts is which
        // signature WinTrust was asked to verify.
        check.verify(path(kind), kSigner, L"");
        // The signature of the signer that matched, by its index in file order.
        EXPECT_EQ(1, bfsim_wintrust_last_specific());
        // The primary has index 0 and nested signatures count from 1. In the NestedTwo file the
        // wanted signer is the second value of the attribute, hence 2; in the other two files it
        // is the first nested one, hence 1.
        EXPECT_EQ(kind == SignedKind::NestedTwo ? 2 : 1, bfsim_wintrust_last_index());
    }
    // The primary of the forged file is genuine and trusted: on its own it passes.
    VerifyProcessSignature check;
    EXPECT_TRUE(check.verify(path(SignedKind::NestedForged), L"Other Test Publisher", L""));
    EXPECT_EQ(0, bfsim_wintrust_last_index());
}

// If the file were opened a second time by name, another file could be put in its place between
// reading the signer and verifying. One shared handle ties both steps to the same file.
TEST_F(VerifyProcessSignatureTest, OneCheckOpensTheFileOnceAndWinTrustReadsThatHandle)
{
    VerifyProcessSignature check;
    ASSERT_TRUE(check.verify(path(SignedKind::Signed), kSigner, L""));
    EXPECT_EQ(0, bfsim_wintrust_files_opened());  // neither the parse nor the trust call opened it by name
    EXPECT_EQ(1, bfsim_wintrust_last_had_handle());
    // The last call has to be the close, which releases the state data that the verify call
    // created.
    EXPECT_EQ(WTD_STATEACTION_CLOSE, bfsim_wintrust_last_state_action());
    EXPECT_EQ(0, bfsim_wintrust_open_states());
}

// The inner scope ends the object's life, so the free can be counted after its destructor has run.
// Two checks inside it show that the second reuses the module loaded by the first.
TEST_F(VerifyProcessSignatureTest, WinTrustIsLoadedByItsFullPathOnceAndFreedWithTheObject)
{
    {
        VerifyProcessSignature check;
        EXPECT_EQ(0, bfsim_module_load_count());  // the constructor loads nothing
        check.verify(path(SignedKind::Signed), kSigner, L"");
        check.verify(path(SignedKind::Signed), kSigner, L"");
        ASSERT_EQ(1, bfsim_module_load_count());
        char loaded[300] = {};
        bfsim_module_loaded_path(0, loaded, sizeof loaded);
        // The full path matters: a bare file name would go through the DLL search order and could
        // pick up another wintrust.dll.
        EXPECT_STREQ("C:\\Windows\\System32\\wintrust.dll", loaded);
        EXPECT_EQ(0, bfsim_module_free_count("wintrust.dll"));
    }
    EXPECT_EQ(1, bfsim_module_free_count("wintrust.dll"));
}

// When the system folder cannot be found, verify gives up before it begins a record, so
// getFileEvidence still answers false and no load is tried under a bare name.
TEST_F(VerifyProcessSignatureTest, NoSystemFolderMeansNoCheck)
{
    bfsim_module_fail_system_directory(ERROR_ACCESS_DENIED);
    VerifyProcessSignature check;
    EXPECT_FALSE(check.verify(path(SignedKind::Signed), kSigner, L""));
    EXPECT_EQ(0, bfsim_module_load_count());
    FileEvidence evidence;
    EXPECT_FALSE(check.getFileEvidence(evidence));
    EXPECT_EQ(0, bfsim_wintrust_verify_count());
}

TEST_F(VerifyProcessSignatureTest, PathsThatFillAWindowsPathBufferAreRefused)
{
    // The folder's own path and a '/' come before the name.
    const std::string folder = s_folder->path() + "/";
    // Makes a copy of the signed file whose full path has exactly the given length by padding the
    // name with 'p'. With a folder prefix of 20 characters, length 258 gives a name of 238. The
    // prefix must be shorter than the length, as the subtraction is unsigned.
    auto linkOfLength = [&](size_t length) {
        const std::string file = folder + std::string(length - folder.size(), 'p');
        std::filesystem::copy_file(s_folder->file("signed"), file, std::filesystem::copy_options::overwrite_existing);
        return bfp::utf8ToWide(file);
    };
    // 258 is kMaxSearchedPathLength, the longest path accepted. A 260-character buffer holds 259
    // characters and the final NUL, so a path of 259 may be the beginning of a longer one.
    const struct {
        size_t length;
        bool accepted;
    } cases[] = {{258, true}, {259, false}, {260, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.length);
        bfsim_wintrust_reset();
        bfsim_wintrust_set_trust_store(s_signing->trustStore().c_str());
        VerifyProcessSignature check;
        const std::wstring file = linkOfLength(c.length);
        // Confirms that widening kept one character per byte; otherwise the case would test a
        // different length from the one it names.
        ASSERT_EQ(c.length, file.size());
        EXPECT_EQ(c.accepted, check.verify(file, kSigner, L""));
        // A refused path is turned away before WinTrust is asked anything.
        EXPECT_EQ(c.accepted ? 2 : 0, bfsim_wintrust_verify_count());
    }
    // A NUL would name another file just as well.
    VerifyProcessSignature check;
    std::wstring cut = path(SignedKind::Signed);
    // A call that takes a C string would stop at the NUL and see the genuinely signed file, while
    // the whole string says something else.
    cut.push_back(L'\0');
    cut += L"-other";
    EXPECT_FALSE(check.verify(cut, kSigner, L""));
}

// ".*" matches any name, so only the length limit can cause the refusal: 4023 characters against a
// kMaxSearchedSignerName of 1024.
TEST_F(VerifyProcessSignatureTest, HugeSignerNameIsLoggedAndNotSearched)
{
    LogCapture log;
    VerifyProcessSignature check;
    EXPECT_FALSE(check.verify(path(SignedKind::HugeName), L".*", L""));
    EXPECT_TRUE(log.has("signer name of 4023 characters not searched."));
    FileEvidence evidence;
    ASSERT_TRUE(check.getFileEvidence(evidence));
    EXPECT_EQ(4023u, evidence.signerName.size());  // read, only not searched
}

// Sends three files through one object while a single capture collects the lines, so each later
// group looks for text that belongs to its own file.
TEST_F(VerifyProcessSignatureTest, LogLines)
{
    LogCapture log;
    VerifyProcessSignature check;
    // The broken first expression has to log its error without ending the search; the second one
    // then finds the signer.
    check.verify(path(SignedKind::Signed), L"([;Signer", L";");
    EXPECT_TRUE(log.has("brackenfold::VerifyProcessSignature::verify() regext error: "));
    EXPECT_TRUE(log.has("brackenfold::VerifyProcessSignature::verify() found signer name."));
    EXPECT_TRUE(log.has("Issuer Name: Brackenfold Test Root\nSubject (signer) Name: Brackenfold Test Signer."));
    EXPECT_TRUE(log.has("Program Name : Brackenfold Test Peer\nPublisher Link : https://example.invalid/publisher\n"
                        "MoreInfo Link : https://example.invalid/more-info."));
    EXPECT_TRUE(log.has("Date of TimeStamp : "));
    EXPECT_TRUE(log.has("is signed and the signature was verified."));
    EXPECT_TRUE(log.has("Entering function brackenfold::VerifyProcessSignature::verify"));
    EXPECT_TRUE(log.has("Leaving function brackenfold::VerifyProcessSignature::verify"));

    check.verify(path(SignedKind::Unsigned), L"Signer", L"");
    EXPECT_TRUE(log.has("brackenfold::VerifyProcessSignature::checkCertificate() CryptQueryObject failed with 103."));
    EXPECT_TRUE(log.has("doesn't have or has invalid certificate."));

    check.verify(path(SignedKind::Tampered), L"Signer", L"");
    // The code in this line is the TRUST_E_BAD_DIGEST that the table expects for the tampered
    // file.
    EXPECT_TRUE(log.has("An error (0x80096010) occurred trying to verify the signature of the file "));
}

// Each failing call ends the check with false and releases what it had obtained.
TEST_F(VerifyProcessSignatureTest, FailingCallsReleaseEverything)
{
    // skip is the number of calls of that name that still succeed: 0 fails the first call, 2 the
    // third. Rows with the same call and different skips therefore reach different steps of
    // reading the signer, and line is the log text expected for that step.
    const struct {
        const char* call;
        int skip;
        const char* line;
    } cases[] = {
        {"ImageGetCertificateData", 0, "CryptQueryObject failed with"},
        {"CryptQueryObject", 0, "CryptQueryObject failed with"},
        {"CryptMsgGetParam", 0, "CryptMsgGetParam failed with"},
        {"CryptMsgGetParam", 1, "CryptMsgGetParam failed with"},
        {"CertFindCertificateInStore", 0, "CertFindCertificateInStore failed with"},
        {"CertGetNameStringW", 0, "CertGetNameString failed."},
        {"CertGetNameStringW", 2, "CertGetNameString failed."},
        {"CryptDecodeObject", 0, "CryptDecodeObject failed with"},
        {"CryptDecodeObject", 1, "CryptDecodeObject failed with"},
        {"CryptDecodeObject", 2, "get size of CMSG_SIGNER_INFO structure failed"},
        {"CryptDecodeObject", 3, "for timestamp certificate failed"},
        {"CryptDecodeObject", 4, "CryptDecodeObject failed with"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.call) + " after " + std::to_string(c.skip));
        bfsim_reset_all();
        bfsim_wintrust_set_trust_store(s_signing->trustStore().c_str());
        LogCapture log;
        // Armed after the reset and before the check, so that the count of skipped calls starts
        // with this check's first call.
        bfsim_wintrust_fail(c.call, ERROR_INVALID_DATA, c.skip);
        VerifyProcessSignature check;
        check.verify(path(SignedKind::Signed), kSigner, L"");
        EXPECT_TRUE(log.has(c.line));
        EXPECT_EQ(0, bfsim_wintrust_open_handles());
        EXPECT_EQ(0, bfsim_wintrust_open_states());
    }
    // Out of local memory at each allocation in turn.
    for (int successes = 0; successes < 8; ++successes) {
        SCOPED_TRACE(successes);
        bfsim_reset_all();
        bfsim_wintrust_set_trust_store(s_signing->trustStore().c_str());
        // Lets this many allocations succeed before they start to fail, so the rounds from 0 to 7
        // stop the check at successive allocations. The nested file is used so that reading a
        // nested signature is exercised too.
        bfsim_local_alloc_fail(successes);
        VerifyProcessSignature check;
        check.verify(path(SignedKind::Nested), kSigner, L"");
        // Ends the simulated shortage before the handles are counted and the next round begins.
        bfsim_local_alloc_fail(-1);
        EXPECT_EQ(0, bfsim_wintrust_open_handles());
    }
}

// Empty pieces are dropped: "a--b----c" at "--" gives a, b, an empty piece and c, of which three
// remain. An empty text still gives one empty element, whereas a text made only of a delimiter
// gives none.
TEST(VerifyProcessSignatureSplit, Table)
{
    const struct {
        const wchar_t* text;
        const wchar_t* delimiter;
        std::vector<std::wstring> pieces;
    } cases[] = {
        {L"", L"", {L""}},
        {L"a;b", L"", {L"a;b"}},
        {L"", L";", {L""}},
        {L"alpha;;beta;", L";", {L"alpha", L"beta"}},
        {L";alpha", L";", {L"alpha"}},
        {L"alpha", L";", {L"alpha"}},
        {L"a--b----c", L"--", {L"a", L"b", L"c"}},
        {L";", L";", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(bfp::wideToUtf8(std::wstring(c.text) + L" at " + c.delimiter));
        // Starts with an old element to show that Split replaces the contents of the vector and
        // does not append to them.
        std::vector<std::wstring> out = {L"left over"};
        VerifyProcessSignature::Split(c.text, c.delimiter, out);
        EXPECT_EQ(c.pieces, out);
    }
    // An empty delimiter keeps the text up to its first NUL.
    std::vector<std::wstring> out;
    // The explicit length 5 keeps the NUL and what follows it in the string; without it the
    // constructor would stop after "ab" and the case would prove nothing.
    VerifyProcessSignature::Split(std::wstring(L"ab\0cd", 5), L"", out);
    EXPECT_EQ(std::vector<std::wstring>{L"ab"}, out);
}

}  // namespace
}  // namespace brackenfold
