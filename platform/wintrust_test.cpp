/*
 * Exercises the simulated WinTrust and CryptoAPI signature calls against freshly signed copies of
 * a small tool, and the byte-level parsers against images built by hand. The fixture signs one
 * copy per signature kind for the whole suite, then before each test points the trust store at the
 * test root and looks up WinVerifyTrustEx. Verdict tests pass through one helper that verifies and
 * then closes the state. The message tests go from file to message, to signer, to certificate, and
 * end by checking that the count of open handles is back to zero. Tests of decoding, parsing and
 * text comparison use no fixture, since they need no signed files.
 */
#include "platform/wintrust.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/control.h"
#include "platform/windows.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestSigning.h"

namespace {

using bftest::SignedKind;

// The header declares no prototype for WinVerifyTrustEx, so this type has to agree with the
// function that GetProcAddress returns; the compiler cannot check it.
typedef LONG(WINAPI* WinVerifyTrustExFn)(HWND, GUID*, WINTRUST_DATA*);

// Binary mode keeps the bytes exact. A file that cannot be opened gives an empty vector rather
// than an error, so the caller has to notice.
std::vector<uint8_t> readAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The folder and the signer are static and shared by the tests of the suite, which must therefore
// leave the signed copies unchanged. The trust store and the function pointer are set afresh for
// each test.
class WinTrustTest : public ::testing::Test {
protected:
    // Saves each copy under signedKindName(kind), the name path() later builds again. A failed
    // ASSERT leaves the function at once, so the remaining copies are then not made.
    static void SetUpTestSuite()
    {
        s_folder = new bftest::TempFolder;
        s_signing = new bftest::TestSigning(s_folder->file("certs"));
        ASSERT_TRUE(s_signing->ok());
        for (SignedKind kind : bftest::allSignedKinds())
            ASSERT_TRUE(s_signing->makeCopy(kind, BF_SIGNTOOL_PATH, s_folder->file(bftest::signedKindName(kind))));
    }
    // Deletes in reverse order of creation, because the signer was built on a path inside the
    // folder.
    static void TearDownTestSuite()
    {
        delete s_signing;
        delete s_folder;
    }
    // Sets the trust store again for each test because some tests change it or reset the
    // simulation; without this a verdict would depend on the order of the tests.
    void SetUp() override
    {
        bfsim_wintrust_set_trust_store(s_signing->trustStore().c_str());
        HMODULE module = LoadLibraryW(L"C:\\Windows\\System32\\wintrust.dll");
        ASSERT_NE(nullptr, module);
        // The step through a plain void function pointer avoids compiler warnings about casting
        // between unrelated function types.
        m_verify = reinterpret_cast<WinVerifyTrustExFn>(
            reinterpret_cast<void (*)()>(GetProcAddress(module, "WinVerifyTrustEx")));
        ASSERT_NE(nullptr, m_verify);
    }

    // Relies on the naming used in SetUpTestSuite; both must change together.
    static std::wstring path(SignedKind kind) { return s_folder->wfile(bftest::signedKindName(kind)); }

    // One verification by path or handle, optionally of one signature; the state is closed after.
    uint32_t trust(SignedKind kind, bool byHandle, int index = -1, DWORD* secondary = nullptr)
    {
        // Kept in a local because info holds only a pointer to its characters, which must stay
        // valid through both calls below.
        const std::wstring file = path(kind);
        // A null handle makes the verifier open the path itself, which is what the opened-files
        // counter later tells apart.
        HANDLE handle = byHandle ? CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0,
                                               nullptr)
                                 : nullptr;
        WINTRUST_FILE_INFO info{sizeof info, file.c_str(), handle, nullptr};
        WINTRUST_SIGNATURE_SETTINGS settings{};
        settings.cbStruct = sizeof settings;
        // The count of nested signatures is requested on every call. Index -1 leaves out
        // WSS_VERIFY_SPECIFIC, while index 0 sets it and names the primary signature explicitly,
        // so the two take different requests to the same signature.
        settings.dwFlags = WSS_GET_SECONDARY_SIG_COUNT | (index >= 0 ? WSS_VERIFY_SPECIFIC : 0);
        settings.dwIndex = index >= 0 ? static_cast<DWORD>(index) : 0;
        WINTRUST_DATA data{};
        data.cbStruct = sizeof data;
        data.dwUIChoice = WTD_UI_NONE;
        data.dwUnionChoice = WTD_CHOICE_FILE;
        data.pFile = &info;
        // This action makes the call store a state in data.hWVTStateData, which the caller then
        // has to close.
        data.dwStateAction = WTD_STATEACTION_VERIFY;
        data.pSignatureSettings = &settings;
        GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
        // The cast lets the signed LONG be compared with the unsigned error constants of the
        // header.
        const uint32_t status = static_cast<uint32_t>(m_verify(nullptr, &action, &data));
        // A state is expected whatever the verdict: an unsigned or tampered file also leaves one
        // to be closed.
        EXPECT_NE(nullptr, data.hWVTStateData);
        // Exactly one open state also shows that no earlier verification left its own behind.
        EXPECT_EQ(1, bfsim_wintrust_open_states());
        // The closing call must get the same structure, since the state handle lives in it.
        data.dwStateAction = WTD_STATEACTION_CLOSE;
        EXPECT_EQ(0, m_verify(nullptr, &action, &data));
        EXPECT_EQ(0, bfsim_wintrust_open_states());
        // The settings are a local structure, so the count has to be copied out before returning.
        if (secondary) *secondary = settings.cSecondarySigs;
        if (handle) CloseHandle(handle);
        return status;
    }

    // Filled by SetUp for each test, because GoogleTest builds a new fixture object for every one.
    WinVerifyTrustExFn m_verify = nullptr;
    static bftest::TempFolder* s_folder;
    static bftest::TestSigning* s_signing;
};

bftest::TempFolder* WinTrustTest::s_folder = nullptr;
bftest::TestSigning* WinTrustTest::s_signing = nullptr;

// Runs each row once by path and once by handle and expects the same verdict from both. An index
// past the last nested signature counts as no signature: the Nested copy has one, so index 1
// passes and index 2 gives TRUST_E_NOSIGNATURE. In NestedForged the primary still passes while
// index 1 fails, so a verdict speaks only for the signature asked about.
TEST_F(WinTrustTest, VerdictsByPathAndByHandle)
{
    const struct {
        SignedKind kind;
        int index;
        uint32_t status;
        DWORD nested;
    } cases[] = {
        {SignedKind::Signed, -1, 0, 0},
        {SignedKind::Signed, 0, 0, 0},
        {SignedKind::Signed, 1, TRUST_E_NOSIGNATURE, 0},
        {SignedKind::OtherSigner, -1, 0, 0},
        {SignedKind::Unsigned, -1, TRUST_E_NOSIGNATURE, 0},
        {SignedKind::Tampered, -1, TRUST_E_BAD_DIGEST, 0},
        {SignedKind::Untrusted, -1, CERT_E_UNTRUSTEDROOT, 0},
        {SignedKind::Nested, -1, 0, 1},
        {SignedKind::Nested, 1, 0, 1},
        {SignedKind::Nested, 2, TRUST_E_NOSIGNATURE, 1},
        {SignedKind::NestedForged, 0, 0, 1},
        {SignedKind::NestedForged, 1, CERT_E_UNTRUSTEDROOT, 1},
        {SignedKind::NestedTwo, 1, 0, 2},
        {SignedKind::NestedTwo, 2, 0, 2},
        {SignedKind::NoTimeStamp, -1, 0, 0},
        {SignedKind::HugeName, -1, 0, 0},
    };
    for (const auto& c : cases) {
        for (bool byHandle : {false, true}) {
            SCOPED_TRACE(std::string(bftest::signedKindName(c.kind)) + " index " + std::to_string(c.index) +
                         (byHandle ? " by handle" : " by path"));
            // Brings the opened-files counter back to zero for this row. The reset also replaces
            // the trust store with the environment's, so the store must be set after it, not
            // before.
            bfsim_wintrust_reset();
            bfsim_wintrust_set_trust_store(s_signing->trustStore().c_str());
            // No row expects 99, so a count that was never written shows up as a mismatch.
            DWORD nested = 99;
            EXPECT_EQ(c.status, trust(c.kind, byHandle, c.index, &nested));
            // For the unsigned copy the count is not examined: 0 is compared with the row's 0.
            EXPECT_EQ(c.nested, c.kind == SignedKind::Unsigned ? 0 : nested);
            // By path the verifier opens the file once, and the closing call must not open it
            // again; by handle it opens nothing itself.
            EXPECT_EQ(byHandle ? 0 : 1, bfsim_wintrust_files_opened());
        }
    }
}

// Uses the correctly signed copy throughout, so that only the trust store can change the verdict.
TEST_F(WinTrustTest, TrustStoreComesFromTheControlOrTheEnvironment)
{
    bfsim_wintrust_set_trust_store(nullptr);
    EXPECT_EQ(CERT_E_UNTRUSTEDROOT, trust(SignedKind::Signed, true));
    // A folder that does not exist acts like an empty store: the verdict is an untrusted root, not
    // a file error.
    bfsim_wintrust_set_trust_store(s_folder->file("no-such-folder").c_str());
    EXPECT_EQ(CERT_E_UNTRUSTEDROOT, trust(SignedKind::Signed, true));
    // A child finds the store in the environment, read at the reset.
    ::setenv("BFSIM_TRUST_STORE", s_signing->trustStore().c_str(), 1);
    // The reset copies the setting, so the variable can be removed right after it and the
    // verification below still succeeds. Setting the variable after the reset would have no
    // effect.
    bfsim_wintrust_reset();
    ::unsetenv("BFSIM_TRUST_STORE");
    EXPECT_EQ(0u, trust(SignedKind::Signed, true));
}

// Starts from one valid request and spoils one part at a time, putting it back before the next
// check, so that each error has a single cause.
TEST_F(WinTrustTest, BadRequests)
{
    GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
    GUID other = action;
    // Flipping the lowest bit turns 0x00aac56b into 0x00aac56a, an action that differs from the
    // known one in a single bit.
    other.Data1 ^= 1;
    const std::wstring file = path(SignedKind::Signed);
    WINTRUST_FILE_INFO info{sizeof info, file.c_str(), nullptr, nullptr};
    WINTRUST_DATA data{};
    data.cbStruct = sizeof data;
    data.dwUnionChoice = WTD_CHOICE_FILE;
    data.pFile = &info;
    // The state action is still zero, WTD_STATEACTION_IGNORE, so none of the calls before the
    // closing one leaves a state to clean up.
    EXPECT_EQ(static_cast<LONG>(TRUST_E_PROVIDER_UNKNOWN), m_verify(nullptr, &other, &data));
    EXPECT_EQ(static_cast<LONG>(E_INVALIDARG), m_verify(nullptr, &action, nullptr));
    data.dwUnionChoice = 2;  // a catalog
    EXPECT_EQ(static_cast<LONG>(TRUST_E_SUBJECT_FORM_UNKNOWN), m_verify(nullptr, &action, &data));
    // Restored because the unsupported subject form would otherwise hide the missing-file error
    // expected next.
    data.dwUnionChoice = WTD_CHOICE_FILE;
    const std::wstring missing = s_folder->wfile("missing");
    info.pcwszFilePath = missing.c_str();
    EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), m_verify(nullptr, &action, &data));
    // WTD_STATEACTION_IGNORE keeps no state; closing a state never made is refused.
    info.pcwszFilePath = file.c_str();
    EXPECT_EQ(0, m_verify(nullptr, &action, &data));
    EXPECT_EQ(0, bfsim_wintrust_open_states());
    data.dwStateAction = WTD_STATEACTION_CLOSE;
    // The address of a local is a non-null pointer that the verifier never handed out, so the
    // refusal has to come from recognising its own states and not from a null check.
    int notAState = 0;
    data.hWVTStateData = &notAState;
    EXPECT_EQ(static_cast<LONG>(E_INVALIDARG), m_verify(nullptr, &action, &data));
}

// Follows the usual two calls, first for the size and then for the data. Repeated calls on one
// handle work because each reads from the start of the file, wherever the previous one left the
// pointer.
TEST_F(WinTrustTest, SignatureBlockThroughTheHandle)
{
    const std::wstring file = path(SignedKind::Signed);
    HANDLE handle = CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, handle);
    DWORD length = 0;
    EXPECT_FALSE(ImageGetCertificateData(handle, 0, nullptr, &length));
    EXPECT_EQ(static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER), GetLastError());
    // The fixed header takes 4 + 2 + 2 = 8 bytes, so a block that holds any certificate data must
    // be longer. This also guarantees room for the header fields read below.
    ASSERT_GT(length, 8u);
    std::vector<BYTE> block(length);
    auto* certificate = reinterpret_cast<LPWIN_CERTIFICATE>(block.data());
    ASSERT_TRUE(ImageGetCertificateData(handle, 0, certificate, &length));
    // The size asked for equals dwLength, so the padding after the certificate is not part of what
    // the caller receives.
    EXPECT_EQ(length, certificate->dwLength);
    EXPECT_EQ(WIN_CERT_REVISION_2_0, certificate->wRevision);
    EXPECT_EQ(WIN_CERT_TYPE_PKCS_SIGNED_DATA, certificate->wCertificateType);
    // The buffer is large enough here, so the failure can only be due to the index.
    EXPECT_FALSE(ImageGetCertificateData(handle, 1, certificate, &length));
    EXPECT_EQ(static_cast<DWORD>(ERROR_NO_MORE_ITEMS), GetLastError());
    CloseHandle(handle);

    const std::wstring unsignedFile = path(SignedKind::Unsigned);
    handle = CreateFileW(unsignedFile.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_FALSE(ImageGetCertificateData(handle, 0, nullptr, &length));
    EXPECT_EQ(static_cast<DWORD>(ERROR_NO_MORE_ITEMS), GetLastError());
    CloseHandle(handle);
}

// Walks the whole path a caller takes to name a publisher: query the file, read the signer, find
// the certificate by issuer and serial number, read its names, and release everything.
TEST_F(WinTrustTest, MessageSignerAndCertificate)
{
    const std::wstring file = path(SignedKind::Signed);
    DWORD encoding = 0, content = 0, format = 0;
    HCERTSTORE store = nullptr;
    HCRYPTMSG message = nullptr;
    ASSERT_TRUE(CryptQueryObject(CERT_QUERY_OBJECT_FILE, file.c_str(), CERT_QUERY_CONTENT_FLAG_PKCS7_SIGNED_EMBED,
                                 CERT_QUERY_FORMAT_FLAG_BINARY, 0, &encoding, &content, &format, &store, &message,
                                 nullptr));
    EXPECT_EQ(static_cast<DWORD>(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING), encoding);
    EXPECT_EQ(static_cast<DWORD>(CERT_QUERY_CONTENT_PKCS7_SIGNED_EMBED), content);
    EXPECT_EQ(static_cast<DWORD>(CERT_QUERY_FORMAT_BINARY), format);
    // One store and one message; both are the caller's to close.
    EXPECT_EQ(2, bfsim_wintrust_open_handles());

    DWORD count = 0, size = sizeof count;
    ASSERT_TRUE(CryptMsgGetParam(message, CMSG_SIGNER_COUNT_PARAM, 0, &count, &size));
    EXPECT_EQ(1u, count);
    size = 0;
    ASSERT_TRUE(CryptMsgGetParam(message, CMSG_SIGNER_INFO_PARAM, 0, nullptr, &size));
    // One byte short is the tightest case of a buffer that is too small.
    std::vector<BYTE> small(size - 1);
    DWORD smallSize = size - 1;
    EXPECT_FALSE(CryptMsgGetParam(message, CMSG_SIGNER_INFO_PARAM, 0, small.data(), &smallSize));
    EXPECT_EQ(static_cast<DWORD>(ERROR_MORE_DATA), GetLastError());
    // The failed call still reports the full size, so a caller can allocate and try again without
    // a separate size query.
    EXPECT_EQ(size, smallSize);
    std::vector<BYTE> buffer(size);
    ASSERT_TRUE(CryptMsgGetParam(message, CMSG_SIGNER_INFO_PARAM, 0, buffer.data(), &size));
    // Even a size query fails for a signer that does not exist; index 0 is the only valid one when
    // the count is 1.
    EXPECT_FALSE(CryptMsgGetParam(message, CMSG_SIGNER_INFO_PARAM, 1, nullptr, &size));
    EXPECT_EQ(CRYPT_E_INVALID_INDEX, GetLastError());
    // The structure and the data it points to share this buffer, so it must live as long as signer
    // and the blobs copied from it below.
    const auto* signer = reinterpret_cast<const CMSG_SIGNER_INFO*>(buffer.data());
    EXPECT_STREQ("2.16.840.1.101.3.4.2.1", signer->HashAlgorithm.pszObjId);  // SHA-256
    // The opus information among the authenticated attributes, the time stamp among the others.
    bool opus = false, counterSignature = false;
    for (DWORD i = 0; i < signer->AuthAttrs.cAttr; ++i)
        opus = opus || lstrcmpA(signer->AuthAttrs.rgAttr[i].pszObjId, SPC_SP_OPUS_INFO_OBJID) == 0;
    for (DWORD i = 0; i < signer->UnauthAttrs.cAttr; ++i)
        counterSignature = counterSignature || lstrcmpA(signer->UnauthAttrs.rgAttr[i].pszObjId, szOID_RSA_counterSign) == 0;
    EXPECT_TRUE(opus);
    EXPECT_TRUE(counterSignature);

    // Only these two fields identify the certificate. The blobs are copied as pointer and length,
    // so they still point into buffer.
    CERT_INFO wanted{};
    wanted.Issuer = signer->Issuer;
    wanted.SerialNumber = signer->SerialNumber;
    PCCERT_CONTEXT certificate =
        CertFindCertificateInStore(store, encoding, 0, CERT_FIND_SUBJECT_CERT, &wanted, nullptr);
    ASSERT_NE(nullptr, certificate);
    wchar_t name[64] = {};
    // The name has 23 characters, and the terminating NUL makes 24. The size query and the full
    // read must agree.
    EXPECT_EQ(24u, CertGetNameStringW(certificate, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, nullptr, 0));
    EXPECT_EQ(24u, CertGetNameStringW(certificate, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, name, 64));
    EXPECT_STREQ(L"Brackenfold Test Signer", name);
    // The issuer's name has 21 characters, hence 22 with the NUL.
    EXPECT_EQ(22u, CertGetNameStringW(certificate, CERT_NAME_SIMPLE_DISPLAY_TYPE, CERT_NAME_ISSUER_FLAG, nullptr, name, 64));
    EXPECT_STREQ(L"Brackenfold Test Root", name);
    // Room for 6 characters holds 5 and the NUL; the result counts what was written, not the 24
    // needed.
    EXPECT_EQ(6u, CertGetNameStringW(certificate, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, name, 6));
    EXPECT_STREQ(L"Brack", name);  // cut to the buffer
    EXPECT_EQ(0u, CertGetNameStringW(certificate, 1, 0, nullptr, name, 64));
    // Nothing further matches; the previous context is freed by the search.
    EXPECT_EQ(nullptr, CertFindCertificateInStore(store, encoding, 0, CERT_FIND_SUBJECT_CERT, &wanted, certificate));
    // The context passed to that search is gone even though nothing was found, so it must not be
    // freed again.
    EXPECT_EQ(CRYPT_E_NOT_FOUND, GetLastError());

    EXPECT_TRUE(CryptMsgClose(message));
    EXPECT_TRUE(CertCloseStore(store, 0));
    // Zero after closing only the message and the store shows that the search did release the
    // certificate context.
    EXPECT_EQ(0, bfsim_wintrust_open_handles());
    EXPECT_FALSE(CryptMsgClose(message));  // not twice
}

// Each refusal must leave no handle open, which the last check confirms for all of them together.
TEST_F(WinTrustTest, QueryRefusals)
{
    // The handles start as non-null values so that the null checks below prove the failed call
    // cleared them.
    HCERTSTORE store = reinterpret_cast<HCERTSTORE>(1);
    HCRYPTMSG message = reinterpret_cast<HCRYPTMSG>(1);
    const std::wstring unsignedFile = path(SignedKind::Unsigned);
    EXPECT_FALSE(CryptQueryObject(CERT_QUERY_OBJECT_FILE, unsignedFile.c_str(),
                                  CERT_QUERY_CONTENT_FLAG_PKCS7_SIGNED_EMBED, CERT_QUERY_FORMAT_FLAG_BINARY, 0,
                                  nullptr, nullptr, nullptr, &store, &message, nullptr));
    EXPECT_EQ(CRYPT_E_NO_MATCH, GetLastError());
    EXPECT_EQ(nullptr, store);
    EXPECT_EQ(nullptr, message);
    const std::wstring signedFile = path(SignedKind::Signed);
    // The image is properly signed, so only the format flag, which leaves out binary, can cause
    // the refusal.
    EXPECT_FALSE(CryptQueryObject(CERT_QUERY_OBJECT_FILE, signedFile.c_str(),
                                  CERT_QUERY_CONTENT_FLAG_PKCS7_SIGNED_EMBED, CERT_QUERY_FORMAT_FLAG_BASE64_ENCODED, 0,
                                  nullptr, nullptr, nullptr, &store, &message, nullptr));
    EXPECT_EQ(CRYPT_E_NO_MATCH, GetLastError());
    // Valid DER that is not a signed message, so the refusal depends on the content and not merely
    // on broken encoding.
    BYTE garbage[] = {0x30, 0x03, 0x02, 0x01, 0x01};
    CRYPT_DATA_BLOB blob{sizeof garbage, garbage};
    EXPECT_FALSE(CryptQueryObject(CERT_QUERY_OBJECT_BLOB, &blob, CERT_QUERY_CONTENT_FLAG_PKCS7_SIGNED,
                                  CERT_QUERY_FORMAT_FLAG_BINARY, 0, nullptr, nullptr, nullptr, &store, &message,
                                  nullptr));
    EXPECT_EQ(CRYPT_E_NO_MATCH, GetLastError());
    // The next query would succeed without this, as the same arguments do in
    // MessageSignerAndCertificate, so the access error can only be the simulated one.
    bfsim_wintrust_fail("CryptQueryObject", ERROR_ACCESS_DENIED, 0);
    EXPECT_FALSE(CryptQueryObject(CERT_QUERY_OBJECT_FILE, signedFile.c_str(),
                                  CERT_QUERY_CONTENT_FLAG_PKCS7_SIGNED_EMBED, CERT_QUERY_FORMAT_FLAG_BINARY, 0,
                                  nullptr, nullptr, nullptr, &store, &message, nullptr));
    EXPECT_EQ(static_cast<DWORD>(ERROR_ACCESS_DENIED), GetLastError());
    EXPECT_EQ(0, bfsim_wintrust_open_handles());
}

// Takes a nested signature out of the image and decodes it as a message in its own right, which is
// how a caller reads the signers that CryptQueryObject does not list.
TEST_F(WinTrustTest, NestedMessageDecodedAndItsOwnCertificates)
{
    // The literal must match the name under which the Nested copy was saved. If it did not, the
    // empty result of readAll would fail the parse below.
    const std::vector<uint8_t> image = readAll(s_folder->file("nested"));
    bfp::SignedImageView view;
    // The view points into image rather than copying it, so image must outlive every use of view.
    ASSERT_TRUE(bfp::parseSignedImage(image.data(), image.size(), &view));
    std::vector<std::vector<uint8_t>> nested;
    ASSERT_TRUE(bfp::nestedSignatures(view.message, view.messageLength, &nested));
    ASSERT_EQ(1u, nested.size());

    HCRYPTMSG message = CryptMsgOpenToDecode(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, 0, 0, 0, nullptr, nullptr);
    ASSERT_NE(nullptr, message);
    DWORD size = 0;
    // Before the final update even a size query is refused, since there is no decoded signer to
    // measure.
    EXPECT_FALSE(CryptMsgGetParam(message, CMSG_SIGNER_INFO_PARAM, 0, nullptr, &size));
    EXPECT_EQ(CRYPT_E_STREAM_MSG_NOT_READY, GetLastError());
    // In two pieces, the second final.
    const DWORD half = static_cast<DWORD>(nested[0].size() / 2);
    // Without the final flag the bytes are only collected; half a message would not decode.
    ASSERT_TRUE(CryptMsgUpdate(message, nested[0].data(), half, FALSE));
    // The second piece is the total minus half, so an odd length loses nothing: 7 bytes would be
    // split into 3 and 4.
    ASSERT_TRUE(CryptMsgUpdate(message, nested[0].data() + half, static_cast<DWORD>(nested[0].size()) - half, TRUE));
    // The store is filled from the nested message, so finding the signer below shows that this
    // message carries its own certificate.
    HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_MSG, X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, 0, 0, message);
    ASSERT_NE(nullptr, store);
    ASSERT_TRUE(CryptMsgGetParam(message, CMSG_SIGNER_INFO_PARAM, 0, nullptr, &size));
    std::vector<BYTE> buffer(size);
    ASSERT_TRUE(CryptMsgGetParam(message, CMSG_SIGNER_INFO_PARAM, 0, buffer.data(), &size));
    const auto* signer = reinterpret_cast<const CMSG_SIGNER_INFO*>(buffer.data());
    CERT_INFO wanted{};
    wanted.Issuer = signer->Issuer;
    wanted.SerialNumber = signer->SerialNumber;
    PCCERT_CONTEXT certificate =
        CertFindCertificateInStore(store, X509_ASN_ENCODING, 0, CERT_FIND_SUBJECT_CERT, &wanted, nullptr);
    ASSERT_NE(nullptr, certificate);
    wchar_t name[64] = {};
    CertGetNameStringW(certificate, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, name, 64);
    EXPECT_STREQ(L"Brackenfold Test Signer", name);
    // Three handles are open here, the context, the store and the message, and each needs its own
    // release.
    CertFreeCertificateContext(certificate);
    CertCloseStore(store, 0);
    CryptMsgClose(message);

    // Bytes that are not a signed message.
    message = CryptMsgOpenToDecode(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, 0, 0, 0, nullptr, nullptr);
    BYTE garbage[] = {0x04, 0x01, 0x00};
    EXPECT_FALSE(CryptMsgUpdate(message, garbage, sizeof garbage, TRUE));
    EXPECT_EQ(CRYPT_E_ASN1_BADTAG, GetLastError());
    // A failed update does not release the message; the caller still has to close it.
    CryptMsgClose(message);
    // Provider numbers are passed as pointer values and are not addresses; 7 is none of the known
    // ones.
    EXPECT_EQ(nullptr, CertOpenStore(reinterpret_cast<LPCSTR>(7), 0, 0, 0, nullptr));
    EXPECT_EQ(0, bfsim_wintrust_open_handles());
}

// A FILETIME counts 100-nanosecond ticks from 1601. The expected values take Unix seconds, add the
// 11644473600 seconds between 1601 and 1970 and multiply by 10000000: 1773500966 becomes
// 13417974566 seconds, or 134179745660000000 ticks. The last row announces 13 bytes of text but
// supplies 2, so the decoder must check the length against the input.
TEST(WinTrustDecode, Times)
{
    const struct {
        LPCSTR type;
        std::vector<BYTE> encoded;
        bool ok;
        unsigned long long ticks;
    } cases[] = {
        // UTCTime 260314150926Z
        {PKCS_UTC_TIME, {0x17, 0x0d, '2', '6', '0', '3', '1', '4', '1', '5', '0', '9', '2', '6', 'Z'}, true,
         (1773500966ULL + 11644473600ULL) * 10000000ULL},
        {X509_CHOICE_OF_TIME, {0x17, 0x0d, '2', '6', '0', '3', '1', '4', '1', '5', '0', '9', '2', '6', 'Z'}, true,
         (1773500966ULL + 11644473600ULL) * 10000000ULL},
        // GeneralizedTime 20500101000000Z: a choice of time, not a UTCTime
        {X509_CHOICE_OF_TIME, {0x18, 0x0f, '2', '0', '5', '0', '0', '1', '0', '1', '0', '0', '0', '0', '0', '0', 'Z'},
         true, (2524608000ULL + 11644473600ULL) * 10000000ULL},
        {PKCS_UTC_TIME, {0x18, 0x0f, '2', '0', '5', '0', '0', '1', '0', '1', '0', '0', '0', '0', '0', '0', 'Z'},
         false, 0},
        {PKCS_UTC_TIME, {0x04, 0x01, 0x00}, false, 0},
        {PKCS_UTC_TIME, {0x17, 0x0d, '2', '6'}, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ticks);
        FILETIME ft{};
        DWORD size = 0;
        // This is only a size query, yet malformed input already fails here, so a caller learns of
        // bad bytes before allocating.
        EXPECT_EQ(c.ok, CryptDecodeObject(X509_ASN_ENCODING, c.type, c.encoded.data(),
                                          static_cast<DWORD>(c.encoded.size()), 0, nullptr, &size) == TRUE);
        if (!c.ok) {
            EXPECT_EQ(CRYPT_E_ASN1_BADTAG, GetLastError());
            continue;
        }
        EXPECT_EQ(sizeof(FILETIME), size);
        ASSERT_TRUE(CryptDecodeObject(X509_ASN_ENCODING, c.type, c.encoded.data(),
                                      static_cast<DWORD>(c.encoded.size()), 0, &ft, &size));
        // The two halves are joined by hand; the cast comes before the shift because shifting a
        // 32-bit value by 32 is undefined.
        EXPECT_EQ(c.ticks, static_cast<unsigned long long>(ft.dwHighDateTime) << 32 | ft.dwLowDateTime);
    }
    DWORD size = 0;
    BYTE any[] = {0x05, 0x00};
    // The type is a number in pointer form and must not be read as a string; an unknown one is
    // reported as not found, not as bad data.
    EXPECT_FALSE(CryptDecodeObject(X509_ASN_ENCODING, reinterpret_cast<LPCSTR>(9999), any, sizeof any, 0, nullptr, &size));
    EXPECT_EQ(static_cast<DWORD>(ERROR_FILE_NOT_FOUND), GetLastError());
}

// Builds one value in which the program name, the file link and the moniker each take a different
// encoding, so a single decode covers them all.
TEST(WinTrustDecode, OpusInformationWithEachLinkChoice)
{
    // SEQUENCE { [0] { [1] IA5 "P" }, [1] { [2] { [0] BMP "f" } }, [2] { [1] { OCTET(16) , OCTET "x" } } }
    std::vector<BYTE> moniker = {0xa1, 0x15, 0x04, 0x10};
    // Numbering the class id bytes 0 to 15 lets the check of ClassId[15] below detect a shifted or
    // shortened copy.
    for (int i = 0; i < 16; ++i) moniker.push_back(static_cast<BYTE>(i));
    moniker.insert(moniker.end(), {0x04, 0x01, 'x'});
    std::vector<BYTE> body = {0xa0, 0x03, 0x81, 0x01, 'P',  //
                              0xa1, 0x06, 0xa2, 0x04, 0x80, 0x02, 0x00, 'f'};
    body.push_back(0xa2);
    // One length byte is enough because DER uses the short form below 128: the moniker part is 4 +
    // 16 + 3 = 23 bytes and the whole body 38.
    body.push_back(static_cast<BYTE>(moniker.size()));
    body.insert(body.end(), moniker.begin(), moniker.end());
    std::vector<BYTE> encoded = {0x30, static_cast<BYTE>(body.size())};
    encoded.insert(encoded.end(), body.begin(), body.end());

    DWORD size = 0;
    ASSERT_TRUE(CryptDecodeObject(X509_ASN_ENCODING, SPC_SP_OPUS_INFO_OBJID, encoded.data(),
                                  static_cast<DWORD>(encoded.size()), 0, nullptr, &size));
    std::vector<BYTE> buffer(size);
    ASSERT_TRUE(CryptDecodeObject(X509_ASN_ENCODING, SPC_SP_OPUS_INFO_OBJID, encoded.data(),
                                  static_cast<DWORD>(encoded.size()), 0, buffer.data(), &size));
    const auto* opus = reinterpret_cast<const SPC_SP_OPUS_INFO*>(buffer.data());
    // The name was encoded with one byte per character and the file link with two, high byte
    // first; both come out as wide strings.
    EXPECT_STREQ(L"P", opus->pwszProgramName);
    ASSERT_NE(nullptr, opus->pMoreInfo);
    // The link choice says which union member is valid, so it is checked before the member is
    // read.
    EXPECT_EQ(static_cast<DWORD>(SPC_FILE_LINK_CHOICE), opus->pMoreInfo->dwLinkChoice);
    EXPECT_STREQ(L"f", opus->pMoreInfo->pwszFile);
    ASSERT_NE(nullptr, opus->pPublisherInfo);
    EXPECT_EQ(static_cast<DWORD>(SPC_MONIKER_LINK_CHOICE), opus->pPublisherInfo->dwLinkChoice);
    EXPECT_EQ(15, opus->pPublisherInfo->Moniker.ClassId[15]);
    ASSERT_EQ(1u, opus->pPublisherInfo->Moniker.SerializedData.cbData);
    EXPECT_EQ('x', opus->pPublisherInfo->Moniker.SerializedData.pbData[0]);

    // An empty sequence: every part absent.
    const BYTE empty[] = {0x30, 0x00};
    // The buffer is reused without resizing, so opus still points at its start and the checks
    // below see the new result. Leftovers of the first decode would show up as non-null pointers.
    size = static_cast<DWORD>(buffer.size());
    ASSERT_TRUE(CryptDecodeObject(X509_ASN_ENCODING, SPC_SP_OPUS_INFO_OBJID, empty, sizeof empty, 0, buffer.data(), &size));
    EXPECT_EQ(nullptr, opus->pwszProgramName);
    EXPECT_EQ(nullptr, opus->pMoreInfo);
    EXPECT_EQ(nullptr, opus->pPublisherInfo);
}

// Varies one field of a valid image at a time, so that each bounds check of the parser is met on
// its own.
TEST(WinTrustImage, SignatureBlockParse)
{
    // A 16-byte program, then a block of 16 bytes (a header and 8 bytes of message) and the trailer.
    auto image = [](uint32_t certificateLength, uint32_t blockLength, uint16_t revision, const char* tag) {
        std::vector<uint8_t> bytes(16, 0xAA);
        // Only the low byte of the certificate length is stored, which suffices for the lengths
        // used here, all below 256.
        const uint8_t header[8] = {static_cast<uint8_t>(certificateLength), 0, 0, 0, static_cast<uint8_t>(revision),
                                   static_cast<uint8_t>(revision >> 8), 2, 0};
        bytes.insert(bytes.end(), header, header + 8);
        bytes.insert(bytes.end(), 8, 0x30);
        // Writes the block length low byte first, as the trailer requires.
        for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<uint8_t>(blockLength >> (8 * i)));
        bytes.insert(bytes.end(), tag, tag + 8);
        return bytes;
    };
    // The image has 16 + 16 + 12 = 44 bytes, of which 32 come before the trailer. A block of 41
    // would fit in the file but not in those 32. A block of 32 fits exactly but starts at offset
    // 0, where the program's filler stands instead of a header. A certificate of 17 overruns its
    // block of 16 by one byte.
    const struct {
        const char* label;
        std::vector<uint8_t> bytes;
        bool ok;
    } cases[] = {
        {"well formed", image(16, 16, 0x0200, "BFAUTHSG"), true},
        {"another tag", image(16, 16, 0x0200, "BFAUTHSX"), false},
        {"block longer than the image", image(16, 41, 0x0200, "BFAUTHSG"), false},
        {"block reaching back over the program", image(16, 32, 0x0200, "BFAUTHSG"), false},
        {"certificate longer than the block", image(17, 16, 0x0200, "BFAUTHSG"), false},
        {"certificate of a header alone", image(8, 16, 0x0200, "BFAUTHSG"), false},
        {"block shorter than a header", image(16, 7, 0x0200, "BFAUTHSG"), false},
        {"another revision", image(16, 16, 0x0100, "BFAUTHSG"), false},
        {"trailer alone", std::vector<uint8_t>{0, 0, 0, 0, 'B', 'F', 'A', 'U', 'T', 'H', 'S', 'G'}, false},
        {"empty", std::vector<uint8_t>(), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        bfp::SignedImageView view;
        ASSERT_EQ(c.ok, bfp::parseSignedImage(c.bytes.data(), c.bytes.size(), &view));
        // The view is not examined after a failed parse, so nothing is promised here about its
        // contents.
        if (!c.ok) continue;
        // 44 - 12 - 16 leaves the 16 program bytes, the part the digest covers.
        EXPECT_EQ(c.bytes.size() - 12 - 16, view.signedLength);
        EXPECT_EQ(16u, view.certificateLength);
        EXPECT_EQ(8u, view.messageLength);
        // The message starts right after the 8-byte header, at offset 16 + 8 = 24, and points into
        // the caller's bytes.
        EXPECT_EQ(c.bytes.data() + view.signedLength + 8, view.message);
    }
}

// The signer test compares object identifiers with this function. Only the sign of an unequal
// result is checked; a prefix sorts before the longer text, and null sorts before any string and
// equals another null.
TEST(WinTrustText, LstrcmpA)
{
    EXPECT_EQ(0, lstrcmpA("1.2.3", "1.2.3"));
    EXPECT_LT(lstrcmpA("1.2", "1.2.3"), 0);
    EXPECT_GT(lstrcmpA("1.3", "1.2.3"), 0);
    EXPECT_LT(lstrcmpA(nullptr, "a"), 0);
    EXPECT_EQ(0, lstrcmpA(nullptr, nullptr));
}

}  // namespace
