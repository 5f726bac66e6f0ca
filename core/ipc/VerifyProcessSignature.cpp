/*
 * Decides whether a file carries a signature whose signer name matches one of the given regular
 * expressions and which Windows trusts. verify loads wintrust.dll on first use, opens the file
 * once and walks its signatures by index, 0 for the primary one and higher numbers for nested
 * ones. For each index checkCertificate reads the signer into m_evidence and verify searches the
 * name; at the first match verifyCertificate asks WinTrust about the same index through the same
 * handle. verify creates m_evidence, so the methods that need it give no result before the first
 * verify.
 */
#include "core/ipc/VerifyProcessSignature.h"

#include <cstring>
#include <regex>

#include "core/common/Logging.h"

namespace brackenfold {
namespace {

const char* const kTag = "BFREMOTE";
const DWORD kEncoding = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;

// Closes what a check obtained, on every path out of it.
struct FileCloser {
    // INVALID_HANDLE_VALUE, not null, is what CreateFileW returns on failure, so the destructor
    // tests for that. The closers here can be copied by the language's default rules, and a copy
    // would release its resource a second time: keep them as plain locals.
    HANDLE handle;
    ~FileCloser()
    {
        if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
    }
};
struct LocalBuffer {
    void* data = nullptr;
    ~LocalBuffer()
    {
        if (data) LocalFree(data);
    }
};
struct StoreCloser {
    HCERTSTORE store = nullptr;
    ~StoreCloser()
    {
        if (store) CertCloseStore(store, 0);
    }
};
struct MessageCloser {
    HCRYPTMSG message = nullptr;
    ~MessageCloser()
    {
        if (message) CryptMsgClose(message);
    }
};
struct CertificateFreer {
    PCCERT_CONTEXT context = nullptr;
    ~CertificateFreer()
    {
        if (context) CertFreeCertificateContext(context);
    }
};

// Sharing only reads means that nobody can open the file for writing or deletion while the handle
// is held, and that the open fails if a writer is already there. This keeps the content steady
// between the reading in checkCertificate and the judgement in verifyCertificate.
HANDLE openForReading(const wchar_t* path)
{
    return CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// Returns the first attribute with this identifier, or null. The pointer leads into the caller's
// decoded signer structure and is good only as long as that buffer lives.
const CRYPT_ATTRIBUTE* findAttribute(const CRYPT_ATTRIBUTES& attributes, const char* oid)
{
    for (DWORD i = 0; i < attributes.cAttr; ++i)
        if (attributes.rgAttr[i].pszObjId && lstrcmpA(attributes.rgAttr[i].pszObjId, oid) == 0)
            return &attributes.rgAttr[i];
    return nullptr;
}

// The k-th nested signature (from 1) in file order: every value of every
// nested-signature attribute, so that the trust call's index names the same one.
const CRYPT_ATTR_BLOB* nestedSignature(const CMSG_SIGNER_INFO& primary, int32_t k)
{
    // Counts values, not attributes: with one attribute of two values followed by another of one,
    // k = 3 passes both values of the first and returns the second attribute's only value. A k
    // above the total gives null, which is how the walk over signatures finds its end.
    int32_t seen = 0;
    for (DWORD i = 0; i < primary.UnauthAttrs.cAttr; ++i) {
        const CRYPT_ATTRIBUTE& a = primary.UnauthAttrs.rgAttr[i];
        if (!a.pszObjId || lstrcmpA(a.pszObjId, szOID_NESTED_SIGNATURE) != 0) continue;
        for (DWORD v = 0; v < a.cValue; ++v)
            if (++seen == k) return &a.rgValue[v];
    }
    return nullptr;
}

// The first signer of a message, in a LocalAlloc buffer.
bool readSignerInfo(HCRYPTMSG message, LocalBuffer& buffer, const char* function)
{
    // The first call passes no buffer and only learns the size; the second fills it. The
    // structure's inner pointers refer to bytes in the same allocation, so the buffer has to
    // outlive every use of the signer info. It belongs to the caller's LocalBuffer even if the
    // second call fails.
    DWORD size = 0;
    if (!CryptMsgGetParam(message, CMSG_SIGNER_INFO_PARAM, 0, nullptr, &size)) {
        bfremote_log_fmt(LOG_LEVEL_ERROR, kTag, "%s() CryptMsgGetParam failed with %x.", function, GetLastError());
        return false;
    }
    buffer.data = LocalAlloc(LPTR, size);
    if (!buffer.data) {
        bfremote_log_fmt(LOG_LEVEL_ERROR, kTag, "%s() Unable to allocate memory for Signer Info.", function);
        return false;
    }
    if (!CryptMsgGetParam(message, CMSG_SIGNER_INFO_PARAM, 0, buffer.data, &size)) {
        bfremote_log_fmt(LOG_LEVEL_ERROR, kTag, "%s() CryptMsgGetParam failed with %x.", function, GetLastError());
        return false;
    }
    return true;
}

std::wstring linkText(const SPC_LINK* link)
{
    // The link structure is a union: URL and file name share one pointer slot, so reading pwszUrl
    // serves both choices. Another choice, a null link or a null string gives an empty text.
    if (!link) return std::wstring();
    if ((link->dwLinkChoice == SPC_URL_LINK_CHOICE || link->dwLinkChoice == SPC_FILE_LINK_CHOICE) && link->pwszUrl)
        return link->pwszUrl;
    return std::wstring();
}

}  // namespace

VerifyProcessSignature::VerifyProcessSignature()
{
    ScopeTrace trace("brackenfold::VerifyProcessSignature::VerifyProcessSignature");
}

VerifyProcessSignature::~VerifyProcessSignature()
{
    ScopeTrace trace("brackenfold::VerifyProcessSignature::~VerifyProcessSignature");
    m_evidence.reset();
    uninitializeWinTrustDll();
}

bool VerifyProcessSignature::verify(const std::wstring& filePath, const std::wstring& signerNames,
                                    const std::wstring& delimiter)
{
    static const char kFunction[] = "brackenfold::VerifyProcessSignature::verify";
    ScopeTrace trace(kFunction);
    try {
        // A failed load returns before m_evidence is replaced. After a successful one the function
        // pointer stays set, and later calls go straight on.
        if (!m_winVerifyTrustEx && !initializeWinTrustDll()) return false;
        // A new record for each call, so that nothing of the previous file shows through. It is
        // set before the path is tested, so getFileEvidence can report a refused path too.
        m_evidence.reset(new FileEvidence);
        m_evidence->filePath = filePath;

        // A path that fills a MAX_PATH buffer may have been cut and name another
        // file; a NUL would do the same. Neither is checked.
        if (filePath.size() > kMaxSearchedPathLength || filePath.find(L'\0') != std::wstring::npos) {
            bfremote_log_fmt(LOG_LEVEL_WARNING, kTag, "%s() path of %zu characters refused: %ls.", kFunction,
                             filePath.size(), filePath.c_str());
            return false;
        }

        std::vector<std::wstring> expressions;
        if (!signerNames.empty()) Split(signerNames, delimiter, expressions);

        FileCloser file{openForReading(filePath.c_str())};
        if (file.handle == INVALID_HANDLE_VALUE) {
            bfremote_log_fmt(LOG_LEVEL_ERROR, kTag, "%s() CreateFileW failed with %x.", kFunction, GetLastError());
        } else {
            // A false from checkCertificate ends the walk, whether the index is past the last
            // signature or the reading failed. A file with a primary and two nested signatures is
            // read at 0, 1 and 2 and stops at 3. With no expressions the walk only fills
            // m_evidence, and verify returns false.
            for (int32_t index = 0; checkCertificate(file.handle, index); ++index) {
                const std::wstring& signer = m_evidence->signerName;
                if (expressions.empty()) continue;
                // The library's search recurses per character: a name past the
                // bound could exhaust the stack.
                if (signer.size() > kMaxSearchedSignerName) {
                    bfremote_log_fmt(LOG_LEVEL_WARNING, kTag, "%s() signer name of %zu characters not searched.",
                                     kFunction, signer.size());
                    continue;
                }
                for (const std::wstring& expression : expressions) {
                    try {
                        // Case is ignored and the search accepts a match anywhere in the name: abc
                        // is found in xABCy. An expression that must cover the whole name needs ^
                        // and $. The inner try covers compiling and searching, so one bad
                        // expression is skipped while the others still get their turn.
                        const std::wregex pattern(expression, std::regex::ECMAScript | std::regex::icase);
                        if (!std::regex_search(signer, pattern)) continue;
                    } catch (const std::regex_error& e) {
                        bfremote_log_fmt(LOG_LEVEL_DEBUG, kTag, "%s() regext error: %s.", kFunction, e.what());
                        continue;
                    }
                    // The first match settles the result: if WinTrust rejects this signature,
                    // verify returns false without trying further expressions or indexes.
                    bfremote_log_fmt(LOG_LEVEL_DEBUG, kTag, "%s() found signer name.", kFunction);
                    // The signature whose signer matched is the one verified:
                    // anyone can append a nested signature to a signed file.
                    return verifyCertificate(file.handle, index);
                }
            }
        }
        bfremote_log_fmt(LOG_LEVEL_DEBUG, kTag, "%s() File %ls doesn't have or has invalid certificate.", kFunction,
                         filePath.c_str());
    } catch (const std::exception& e) {
        bfremote_log_fmt(LOG_LEVEL_ERROR, kTag, "%s() failed: %s.", kFunction, e.what());
    } catch (...) {
        bfremote_log_fmt(LOG_LEVEL_ERROR, kTag, "%s() failed.", kFunction);
    }
    return false;
}

bool VerifyProcessSignature::getFileEvidence(FileEvidence& evidence) const
{
    ScopeTrace trace("brackenfold::VerifyProcessSignature::getFileEvidence");
    // True says only that verify has got as far as creating a record, not that the file passed;
    // the flags in the copy tell that.
    if (!m_evidence) return false;
    evidence = *m_evidence;
    return true;
}

void VerifyProcessSignature::Split(const std::wstring& text, const std::wstring& delimiter,
                                   std::vector<std::wstring>& out)
{
    ScopeTrace trace("brackenfold::VerifyProcessSignature::Split");
    out.clear();
    if (delimiter.empty()) {
        out.push_back(text.substr(0, text.find(L'\0')));
        return;
    }
    size_t position = 0;
    while (true) {
        const size_t found = text.find(delimiter, position);
        if (found == std::wstring::npos) {
            out.push_back(text.substr(position));
            return;
        }
        // Empty pieces are dropped: with delimiter ; the text ;A;;B; gives A and B. The test after
        // the step past the delimiter ends the loop at a trailing one, which would otherwise add
        // an empty last piece, and an empty expression matches every name.
        if (found > position) out.push_back(text.substr(position, found - position));
        position = found + delimiter.size();
        if (position >= text.size()) return;
    }
}

bool VerifyProcessSignature::checkCertificate(const wchar_t* filePath, int32_t index)
{
    ScopeTrace trace("brackenfold::VerifyProcessSignature::checkCertificate");
    if (!m_evidence || !filePath) {
        bfremote_log_fmt(LOG_LEVEL_WARNING, kTag, "%s() can't check cert, evidence:%p, filepath:%p.",
                         "brackenfold::VerifyProcessSignature::checkCertificate",
                         static_cast<const void*>(m_evidence.get()), static_cast<const void*>(filePath));
        return false;
    }
    try {
        FileCloser file{openForReading(filePath)};
        if (file.handle == INVALID_HANDLE_VALUE) {
            bfremote_log_fmt(LOG_LEVEL_ERROR, kTag, "%s() CryptQueryObject failed with %x.",
                             "brackenfold::VerifyProcessSignature::checkCertificate", GetLastError());
            return false;
        }
        return checkCertificate(file.handle, index);
    } catch (...) {
        return false;
    }
}

// Reads signature number index, from 0, into m_evidence. True means that it could be parsed and
// its certificate found; whether Windows trusts it is left to verifyCertificate.
bool VerifyProcessSignature::checkCertificate(HANDLE file, int32_t index)
{
    static const char kFunction[] = "brackenfold::VerifyProcessSignature::checkCertificate";
    ScopeTrace trace(kFunction);
    if (!m_evidence || file == INVALID_HANDLE_VALUE || index < 0) {
        bfremote_log_fmt(LOG_LEVEL_WARNING, kTag, "%s() can't check cert, evidence:%p, filepath:%p.", kFunction,
                         static_cast<const void*>(m_evidence.get()), static_cast<const void*>(file));
        return false;
    }
    FileEvidence& evidence = *m_evidence;
    // Cleared first and set again as the last step, so a return in between leaves it false. That
    // includes the call one past the last signature, with which an unmatched walk ends.
    evidence.isSigned = false;

    // The signature block, read through the handle the caller opened.
    DWORD length = 0;
    // The size query is meant to fail: with no buffer, ERROR_INSUFFICIENT_BUFFER is the answer
    // that delivers a length. Success or another error, as for a file without certificate data,
    // means that there is nothing to read.
    if (ImageGetCertificateData(file, 0, nullptr, &length) || GetLastError() != ERROR_INSUFFICIENT_BUFFER) {
        bfremote_log_fmt(LOG_LEVEL_ERROR, kTag, "%s() CryptQueryObject failed with %x.", kFunction, GetLastError());
        return false;
    }
    // At least one full header is allocated, so that dwLength can be read below however small the
    // reported length.
    std::vector<BYTE> block(length < sizeof(WIN_CERTIFICATE) ? sizeof(WIN_CERTIFICATE) : length);
    auto* certificate = reinterpret_cast<LPWIN_CERTIFICATE>(block.data());
    if (!ImageGetCertificateData(file, 0, certificate, &length) || certificate->dwLength < 8) {
        bfremote_log_fmt(LOG_LEVEL_ERROR, kTag, "%s() CryptQueryObject failed with %x.", kFunction, GetLastError());
        return false;
    }
    // The signed message starts after the 8 header bytes: a dwLength of 1008 leaves 1000. The test
    // for less than 8 above keeps this unsigned subtraction from wrapping.
    CRYPT_DATA_BLOB message{certificate->dwLength - 8, certificate->bCertificate};
    DWORD encoding = 0, contentType = 0, formatType = 0;
    StoreCloser store;
    MessageCloser primary;
    if (!CryptQueryObject(CERT_QUERY_OBJECT_BLOB, &message, CERT_QUERY_CONTENT_FLAG_PKCS7_SIGNED,
                          CERT_QUERY_FORMAT_FLAG_BINARY, 0, &encoding, &contentType, &formatType, &store.store,
                          &primary.message, nullptr)) {
        bfremote_log_fmt(LOG_LEVEL_ERROR, kTag, "%s() CryptQueryObject failed with %x.", kFunction, GetLastError());
        return false;
    }

    LocalBuffer primaryInfo;
    if (!readSignerInfo(primary.message, primaryInfo, kFunction)) return false;
    const auto* signer = static_cast<const CMSG_SIGNER_INFO*>(primaryInfo.data);
    HCERTSTORE signerStore = store.store;

    // Destruction runs in reverse order: the signer info goes first, then the store, then the
    // message the store was opened on. Keep the store declared after the message.
    MessageCloser nested;
    StoreCloser nestedStore;
    LocalBuffer nestedInfo;
    // Index 0 skips this block and keeps the primary signer and its store. For a nested one,
    // signer and signerStore have to be switched together, as the certificate search below pairs
    // them.
    if (index > 0) {
        const CRYPT_ATTR_BLOB* value = nestedSignature(*signer, index);
        if (!value) return false;
        nested.message = CryptMsgOpenToDecode(kEncoding, 0, 0, 0, nullptr, nullptr);
        if (!nested.message || !CryptMsgUpdate(nested.message, value->pbData, value->cbData, TRUE)) {
            bfremote_log_fmt(LOG_LEVEL_ERROR, kTag, "%s() CryptMsgUpdate failed with %x.", kFunction, GetLastError());
            return false;
        }
        if (!readSignerInfo(nested.message, nestedInfo, kFunction)) return false;
        signer = static_cast<const CMSG_SIGNER_INFO*>(nestedInfo.data);
        // A nested signer's certificate travels in its own message.
        nestedStore.store = CertOpenStore(CERT_STORE_PROV_MSG, kEncoding, 0, 0, nested.message);
        if (!nestedStore.store) {
            bfremote_log_fmt(LOG_LEVEL_ERROR, kTag, "%s() CertOpenStore failed with %x.", kFunction, GetLastError());
            return false;
        }
        signerStore = nestedStore.store;
    }

    // The fields describe one signer: nothing is kept from the signature read before.
    evidence.signerName.clear();
    evidence.issuerName.clear();
    evidence.programName.clear();
    evidence.moreInfoLink.clear();
    evidence.publisherLink.clear();
    evidence.timeStamp = SYSTEMTIME{};

    getProgAndPublisherInfo(signer);

    // Issuer and serial number together identify a certificate; CERT_FIND_SUBJECT_CERT compares
    // just these two fields, so the rest of the structure can stay zero.
    CERT_INFO wanted{};
    wanted.Issuer = signer->Issuer;
    wanted.SerialNumber = signer->SerialNumber;
    CertificateFreer found;
    found.context = CertFindCertificateInStore(signerStore, kEncoding, 0, CERT_FIND_SUBJECT_CERT, &wanted, nullptr);
    if (!found.context) {
        bfremote_log_fmt(LOG_LEVEL_ERROR, kTag, "%s() CertFindCertificateInStore failed with %x", kFunction,
                         GetLastError());
        return false;
    }

    bfremote_log_fmt(LOG_LEVEL_DEBUG, kTag, "%s() Signer Certificate:", kFunction);
    // A name that can't be read doesn't fail the check: the result stays true, so that verify goes
    // on to the next index instead of ending its walk.
    if (getCertificateInfo(found.context))
        bfremote_log_fmt(LOG_LEVEL_DEBUG, kTag, "%s() Issuer Name: %ls\nSubject (signer) Name: %ls.", kFunction,
                         evidence.issuerName.c_str(), evidence.signerName.c_str());

    CMSG_SIGNER_INFO* counterSigner = nullptr;
    if (getTimeStampSignerInfo(signer, &counterSigner)) getDateOfTimeStamp(counterSigner);
    // Freed outside the condition because getTimeStampSignerInfo can return false and still hand
    // over an allocated buffer.
    if (counterSigner) LocalFree(counterSigner);

    evidence.isSigned = true;
    return true;
}

void VerifyProcessSignature::getProgAndPublisherInfo(const CMSG_SIGNER_INFO* signerInfo)
{
    static const char kFunction[] = "brackenfold::VerifyProcessSignature::getProgAndPublisherInfo";
    ScopeTrace trace(kFunction);
    if (!signerInfo || !m_evidence) return;
    // The program name and links come from the authenticated attributes, which the signer's
    // signature covers; the counter signature is looked up among the unauthenticated ones, since
    // it is added afterwards.
    const CRYPT_ATTRIBUTE* attribute = findAttribute(signerInfo->AuthAttrs, SPC_SP_OPUS_INFO_OBJID);
    if (!attribute || attribute->cValue == 0) return;
    const CRYPT_ATTR_BLOB& value = attribute->rgValue[0];
    DWORD size = 0;
    if (!CryptDecodeObject(kEncoding, SPC_SP_OPUS_INFO_OBJID, value.pbData, value.cbData, 0, nullptr, &size)) {
        bfremote_log_fmt(LOG_LEVEL_ERROR, kTag, "%s() CryptDecodeObject failed with %x.", kFunction, GetLastError());
        return;
    }
    LocalBuffer buffer;
    buffer.data = LocalAlloc(LPTR, size);
    if (!buffer.data) {
        bfremote_log_fmt(LOG_LEVEL_ERROR, kTag, "%s() Unable to allocate memory for Publisher Info.", kFunction);
        return;
    }
    if (!CryptDecodeObject(kEncoding, SPC_SP_OPUS_INFO_OBJID, value.pbData, value.cbData, 0, buffer.data, &size)) {
        bfremote_log_fmt(LOG_LEVEL_ERROR, kTag, "%s() CryptDecodeObject failed with %x.", kFunction, GetLastError());
        return;
    }
    const auto* opus = static_cast<const SPC_SP_OPUS_INFO*>(buffer.data);
    // The decoded strings lie in buffer, which is freed on return, so they are copied into the
    // record; null pointers become empty text.
    m_evidence->programName = opus->pwszProgramName ? opus->pwszProgramName : L"";
    m_evidence->publisherLink = linkText(opus->pPublisherInfo);
    m_evidence->moreInfoLink = linkText(opus->pMoreInfo);
    bfremote_log_fmt(LOG_LEVEL_DEBUG, kTag, "%s() Program Name : %ls\nPublisher Link : %ls\nMoreInfo Link : %ls.",
                     kFunction, m_evidence->programName.c_str(), m_evidence->publisherLink.c_str(),
                     m_evidence->moreInfoLink.c_str());
}

bool VerifyProcessSignature::getCertificateInfo(PCCERT_CONTEXT certificate)
{
    static const char kFunction[] = "brackenfold::VerifyProcessSignature::getCertificateInfo";
    ScopeTrace trace(kFunction);
    if (!certificate || !m_evidence) return false;

    // The returned length counts the closing NUL: a 12-character name gives 13, which is 26 bytes
    // with a two-byte wchar_t. CERT_NAME_ISSUER_FLAG selects the issuer; the same calls with 0
    // further down select the subject.
    DWORD length = CertGetNameStringW(certificate, CERT_NAME_SIMPLE_DISPLAY_TYPE, CERT_NAME_ISSUER_FLAG, nullptr,
                                      nullptr, 0);
    if (length == 0) {
        bfremote_log_fmt(LOG_LEVEL_DEBUG, kTag, "%s() CertGetNameString failed.", kFunction);
        return false;
    }
    LocalBuffer issuer;
    issuer.data = LocalAlloc(LPTR, length * sizeof(wchar_t));
    if (!issuer.data) {
        bfremote_log_fmt(LOG_LEVEL_ERROR, kTag, "%s() Unable to allocate memory for issuer name.", kFunction);
        return false;
    }
    if (!CertGetNameStringW(certificate, CERT_NAME_SIMPLE_DISPLAY_TYPE, CERT_NAME_ISSUER_FLAG, nullptr,
                            static_cast<LPWSTR>(issuer.data), length)) {
        bfremote_log_fmt(LOG_LEVEL_ERROR, kTag, "%s() CertGetNameString failed.", kFunction);
        return false;
    }
    m_evidence->issuerName = static_cast<const wchar_t*>(issuer.data);

    length = CertGetNameStringW(certificate, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, nullptr, 0);
    if (length == 0) {
        bfremote_log_fmt(LOG_LEVEL_ERROR, kTag, "%s() CertGetNameString failed.", kFunction);
        return false;
    }
    LocalBuffer subject;
    subject.data = LocalAlloc(LPTR, length * sizeof(wchar_t));
    if (!subject.data) {
        bfremote_log_fmt(LOG_LEVEL_ERROR, kTag, "%s() Unable to allocate memory for subject name.", kFunction);
        return false;
    }
    if (!CertGetNameStringW(certificate, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, static_cast<LPWSTR>(subject.data),
                            length)) {
        bfremote_log_fmt(LOG_LEVEL_ERROR, kTag, "%s() CertGetNameString failed.", kFunction);
        return false;
    }
    m_evidence->signerName = static_cast<const wchar_t*>(subject.data);
    return true;
}

bool VerifyProcessSignature::getTimeStampSignerInfo(const CMSG_SIGNER_INFO* signerInfo,
                                                    CMSG_SIGNER_INFO** counterSignerInfo)
{
    static const char kFunction[] = "brackenfold::VerifyProcessSignature::getTimeStampSignerInfo";
    ScopeTrace trace(kFunction);
    if (!counterSignerInfo) return false;
    *counterSignerInfo = nullptr;
    // The output is nulled before this test and the later ones, which lets the caller free it
    // whenever it is non-null.
    if (!signerInfo) return false;
    const CRYPT_ATTRIBUTE* attribute = findAttribute(signerInfo->UnauthAttrs, szOID_RSA_counterSign);
    // A missing attribute is ordinary, not an error: nothing is logged, and the timeStamp that
    // checkCertificate cleared stays zero.
    if (!attribute || attribute->cValue == 0) return false;
    const CRYPT_ATTR_BLOB& value = attribute->rgValue[0];
    DWORD size = 0;
    if (!CryptDecodeObject(kEncoding, PKCS7_SIGNER_INFO, value.pbData, value.cbData, 0, nullptr, &size)) {
        bfremote_log_fmt(LOG_LEVEL_ERROR, kTag,
                         "%s() CryptDecodeObject: get size of CMSG_SIGNER_INFO structure failed with %x.", kFunction,
                         GetLastError());
        return false;
    }
    *counterSignerInfo = static_cast<CMSG_SIGNER_INFO*>(LocalAlloc(LPTR, size));
    if (!*counterSignerInfo) {
        bfremote_log_fmt(LOG_LEVEL_ERROR, kTag, "%s() CryptDecodeObject: Unable to allocate memory for timestamp info.",
                         kFunction);
        return false;
    }
    if (!CryptDecodeObject(kEncoding, PKCS7_SIGNER_INFO, value.pbData, value.cbData, 0, *counterSignerInfo, &size)) {
        bfremote_log_fmt(LOG_LEVEL_ERROR, kTag,
                         "%s() CryptDecodeObject: decoding and getting CMSG_SIGNER_INFO structure for timestamp "
                         "certificate failed with %x.",
                         kFunction, GetLastError());
        return false;  // the buffer stays with the caller, who frees it
    }
    return true;
}

bool VerifyProcessSignature::getDateOfTimeStamp(const CMSG_SIGNER_INFO* counterSignerInfo)
{
    static const char kFunction[] = "brackenfold::VerifyProcessSignature::getDateOfTimeStamp";
    ScopeTrace trace(kFunction);
    if (!counterSignerInfo || !m_evidence) return false;
    const CRYPT_ATTRIBUTE* attribute = findAttribute(counterSignerInfo->AuthAttrs, szOID_RSA_signingTime);
    if (!attribute || attribute->cValue == 0) return false;
    FILETIME utc{}, local{};
    DWORD size = sizeof utc;
    if (!CryptDecodeObject(kEncoding, PKCS_UTC_TIME, attribute->rgValue[0].pbData, attribute->rgValue[0].cbData, 0,
                           &utc, &size)) {
        bfremote_log_fmt(LOG_LEVEL_DEBUG, kTag, "%s() CryptDecodeObject failed with %x.", kFunction, GetLastError());
        return false;
    }
    SYSTEMTIME when{};
    // The decoded time is UTC; the record gets local time, and only after both conversions worked.
    if (!FileTimeToLocalFileTime(&utc, &local) || !FileTimeToSystemTime(&local, &when)) return false;
    m_evidence->timeStamp = when;
    bfremote_log_fmt(LOG_LEVEL_DEBUG, kTag, "%s() Date of TimeStamp : %02u/%02u/%04u %02u:%02u", kFunction,
                     static_cast<unsigned>(when.wMonth), static_cast<unsigned>(when.wDay),
                     static_cast<unsigned>(when.wYear), static_cast<unsigned>(when.wHour),
                     static_cast<unsigned>(when.wMinute));
    return true;
}

bool VerifyProcessSignature::verifyCertificate(const wchar_t* filePath)
{
    ScopeTrace trace("brackenfold::VerifyProcessSignature::verifyCertificate");
    if (!m_evidence || !filePath || !m_winVerifyTrustEx) return false;
    try {
        FileCloser file{openForReading(filePath)};
        return verifyCertificate(file.handle, 0);
    } catch (...) {
        return false;
    }
}

bool VerifyProcessSignature::verifyCertificate(HANDLE file, int32_t index)
{
    static const char kFunction[] = "brackenfold::VerifyProcessSignature::verifyCertificate";
    ScopeTrace trace(kFunction);
    if (!m_evidence || !m_winVerifyTrustEx) return false;
    FileEvidence& evidence = *m_evidence;

    WINTRUST_FILE_INFO fileInfo{};
    fileInfo.cbStruct = sizeof fileInfo;
    fileInfo.pcwszFilePath = evidence.filePath.c_str();
    // An invalid handle becomes null, which makes WinTrust open the file by pcwszFilePath instead.
    fileInfo.hFile = file == INVALID_HANDLE_VALUE ? nullptr : file;
    WINTRUST_SIGNATURE_SETTINGS settings{};
    settings.cbStruct = sizeof settings;
    // WSS_VERIFY_SPECIFIC makes dwIndex count; its numbering, 0 for the primary and from 1 for
    // nested signatures, is the one nestedSignature follows.
    settings.dwIndex = static_cast<DWORD>(index);
    settings.dwFlags = WSS_VERIFY_SPECIFIC;
    WINTRUST_DATA data{};
    data.cbStruct = sizeof data;
    data.dwUIChoice = WTD_UI_NONE;
    data.fdwRevocationChecks = WTD_REVOKE_NONE;
    data.dwUnionChoice = WTD_CHOICE_FILE;
    data.pFile = &fileInfo;
    data.dwStateAction = WTD_STATEACTION_VERIFY;
    data.dwProvFlags = WTD_REVOCATION_CHECK_CHAIN_EXCLUDE_ROOT | WTD_USE_DEFAULT_OSVER_CHECK |
                       WTD_CACHE_ONLY_URL_RETRIEVAL;
    data.pSignatureSettings = &settings;
    GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;

    // INVALID_HANDLE_VALUE as the window tells WinTrust that there is no interactive user. The
    // status is kept here because the closing call returns a value of its own.
    const uint32_t status =
        static_cast<uint32_t>(m_winVerifyTrustEx(reinterpret_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data));
    evidence.trustStatus = status;
    // These two codes mean that no usable signature was found, so isSigned is taken back. Another
    // non-zero code, such as the one for altered content, leaves it as checkCertificate set it:
    // signed but not verified.
    if (status == TRUST_E_SUBJECT_FORM_UNKNOWN || status == TRUST_E_NOSIGNATURE) {
        evidence.isSigned = false;
        evidence.verified = false;
        bfremote_log_fmt(LOG_LEVEL_DEBUG, kTag, "%s() The file %ls is not signed. (%ls)", kFunction,
                         evidence.filePath.c_str(),
                         status == TRUST_E_NOSIGNATURE ? L"TRUST_E_NOSIGNATURE" : L"TRUST_E_SUBJECT_FORM_UNKNOWN");
    } else if (status != 0) {
        evidence.verified = false;
        bfremote_log_fmt(LOG_LEVEL_ERROR, kTag, "%s() An error (0x%x) occurred trying to verify the signature of the file %ls.",
                         kFunction, status, evidence.filePath.c_str());
    } else {
        evidence.verified = true;
        bfremote_log_fmt(LOG_LEVEL_DEBUG, kTag, "%s() The file %ls is signed and the signature was verified.", kFunction,
                         evidence.filePath.c_str());
    }

    // The verify call leaves state attached to data; the same structure has to go back with the
    // close action on every outcome, or that state leaks.
    data.dwStateAction = WTD_STATEACTION_CLOSE;
    m_winVerifyTrustEx(reinterpret_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);
    return status == 0;
}

bool VerifyProcessSignature::initializeWinTrustDll()
{
    ScopeTrace trace("brackenfold::VerifyProcessSignature::initializeWinTrustDll");
    if (m_winVerifyTrustEx) return true;
    wchar_t folder[MAX_PATH] = {};
    const UINT length = GetSystemDirectoryW(folder, MAX_PATH);
    // On success the length excludes the NUL, 19 for C:\Windows\System32; when the buffer is too
    // small it is the size needed, so MAX_PATH or more means that folder holds no usable path.
    if (length == 0 || length >= MAX_PATH) return false;
    // The full path: never a library of that name found elsewhere.
    const std::wstring path = std::wstring(folder, length) + L"\\wintrust.dll";
    m_winTrust = LoadLibraryW(path.c_str());
    if (!m_winTrust) return false;
    m_winVerifyTrustEx =
        reinterpret_cast<WinVerifyTrustExFn>(reinterpret_cast<void (*)()>(GetProcAddress(m_winTrust, "WinVerifyTrustEx")));
    // Library handle and function pointer leave this method both set or both null. The other
    // methods test only the pointer, so a library without the function is let go at once.
    if (!m_winVerifyTrustEx) {
        FreeLibrary(m_winTrust);
        m_winTrust = nullptr;
    }
    return m_winVerifyTrustEx != nullptr;
}

void VerifyProcessSignature::uninitializeWinTrustDll()
{
    ScopeTrace trace("brackenfold::VerifyProcessSignature::uninitializeWinTrustDll");
    // The pointer stands for both members, so a call without a loaded library, or a second call,
    // does nothing. Clearing both lets initializeWinTrustDll load again.
    if (!m_winVerifyTrustEx) return;
    FreeLibrary(m_winTrust);
    m_winTrust = nullptr;
    m_winVerifyTrustEx = nullptr;
}

}  // namespace brackenfold
