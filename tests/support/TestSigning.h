// Test certificates and signed copies of programs, for the signature checks.
// The certificates (EC P-256 keys) live in one folder: made on first use, read
// back afterwards, so that a test and the signing program share them. The
// folder's "trusted" sub-folder holds the one trusted root: point the trust
// store there (bfsim_wintrust_set_trust_store or BFSIM_TRUST_STORE).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace bftest {

// The names the test certificates carry.
inline constexpr const char kTestSigner[] = "Brackenfold Test Signer";
inline constexpr const char kTestOtherSigner[] = "Other Test Publisher";
inline constexpr const char kTestRoot[] = "Brackenfold Test Root";
inline constexpr const char kTestStrayRoot[] = "Stray Test Root";
inline constexpr const char kTestProgramName[] = "Brackenfold Test Peer";
inline constexpr const char kTestMoreInfoUrl[] = "https://example.invalid/more-info";
inline constexpr const char kTestPublisherUrl[] = "https://example.invalid/publisher";
// The signing time of every time stamp, UTC.
inline constexpr int64_t kTestTimeStampUnix = 1773500966;  // 2026-03-14 15:09:26

enum class SignedKind {
    Signed,        // by the test signer, time-stamped, with the opus information
    OtherSigner,   // the same by the other publisher
    Unsigned,      // the program unchanged
    Tampered,      // signed, then one byte of the program changed
    Untrusted,     // by a certificate named as the test signer under a root nobody trusts
    Nested,        // primary by the other publisher, a genuine nested signature by the test signer
    NestedForged,  // the same, the nested one by the certificate of Untrusted
    NestedTwo,     // primary by the other publisher; one nested attribute holding two
                   // signatures, the other publisher's then the test signer's
    NoTimeStamp,   // by the test signer without a time stamp
    HugeName,      // by a trusted certificate whose name is the test signer's and 4,000 more characters
};

// "signed", "other", "unsigned", "tampered", "untrusted", "nested", "nested-forged",
// "nested-two", "no-timestamp", "huge-name".
const char* signedKindName(SignedKind kind);
bool signedKindFromName(const std::string& name, SignedKind* kind);
std::vector<SignedKind> allSignedKinds();

class TestSigning {
public:
    explicit TestSigning(const std::string& folder);
    ~TestSigning();
    TestSigning(const TestSigning&) = delete;
    TestSigning& operator=(const TestSigning&) = delete;

    // False when the certificates could not be made or read.
    bool ok() const;
    // The folder of trusted roots.
    std::string trustStore() const;
    // Writes a copy of the program as the kind asks; false on failure.
    bool makeCopy(SignedKind kind, const std::string& program, const std::string& output);
    // The bytes of a signature block over `image` by the test signer (time-stamped).
    std::vector<uint8_t> signatureBlock(const std::vector<uint8_t>& image);

private:
    struct Keys;
    std::unique_ptr<Keys> m_keys;
    std::string m_folder;
};

}  // namespace bftest
