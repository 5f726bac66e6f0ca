// Authenticode signatures of executables, the CryptoAPI certificate and message
// calls that read them, and WinTrust's verdict (WinVerifyTrustEx, offered by the
// simulated "wintrust.dll"; look it up with LoadLibraryW and GetProcAddress).
//
// A signed image here is the program's bytes followed by its signature block:
// a WIN_CERTIFICATE (revision 2.0, PKCS #7 signed data, padded to 8 bytes)
// and a 12-byte trailer, the block's length (little-endian, 32 bits) and the
// tag "BFAUTHSG". The PKCS #7 message embeds the SHA-256 digest of the image
// without the block; its first signer may carry the publisher's opus
// information among its authenticated attributes and, among its
// unauthenticated ones, nested signatures ("1.3.6.1.4.1.311.2.4.1", each value
// a whole PKCS #7 message over the same digest) and a time-stamp
// counter-signature ("1.2.840.113549.1.9.6"). Trusted roots come from the test
// trust store (platform/wintrust_control.h).
//
// Handles (stores, messages, certificate contexts) are counted while open; the
// control API reports the count so a caller's clean-up can be checked.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/crypt.h"
#include "platform/files.h"
#include "platform/types.h"

typedef void* HCERTSTORE;
typedef void* HCRYPTMSG;
typedef ULONG_PTR HCRYPTPROV_LEGACY;

#define X509_ASN_ENCODING 0x00000001
#define PKCS_7_ASN_ENCODING 0x00010000

// CryptQueryObject
#define CERT_QUERY_OBJECT_FILE 0x00000001
#define CERT_QUERY_OBJECT_BLOB 0x00000002
#define CERT_QUERY_CONTENT_PKCS7_SIGNED 8
#define CERT_QUERY_CONTENT_PKCS7_SIGNED_EMBED 10
#define CERT_QUERY_CONTENT_FLAG_PKCS7_SIGNED (1 << CERT_QUERY_CONTENT_PKCS7_SIGNED)
#define CERT_QUERY_CONTENT_FLAG_PKCS7_SIGNED_EMBED (1 << CERT_QUERY_CONTENT_PKCS7_SIGNED_EMBED)
#define CERT_QUERY_FORMAT_BINARY 1
#define CERT_QUERY_FORMAT_BASE64_ENCODED 2
#define CERT_QUERY_FORMAT_FLAG_BINARY (1 << CERT_QUERY_FORMAT_BINARY)
#define CERT_QUERY_FORMAT_FLAG_BASE64_ENCODED (1 << CERT_QUERY_FORMAT_BASE64_ENCODED)

// CryptMsgGetParam
#define CMSG_SIGNER_COUNT_PARAM 5
#define CMSG_SIGNER_INFO_PARAM 6

// CertOpenStore providers
#define CERT_STORE_PROV_MSG ((LPCSTR)1)
#define CERT_STORE_PROV_MEMORY ((LPCSTR)2)

// CertFindCertificateInStore
#define CERT_COMPARE_SHIFT 16
#define CERT_COMPARE_SUBJECT_CERT 11
#define CERT_FIND_SUBJECT_CERT (CERT_COMPARE_SUBJECT_CERT << CERT_COMPARE_SHIFT)

// CertGetNameStringW
#define CERT_NAME_SIMPLE_DISPLAY_TYPE 4
#define CERT_NAME_ISSUER_FLAG 0x1

// CryptDecodeObject structure types
#define PKCS_UTC_TIME ((LPCSTR)17)
#define X509_CHOICE_OF_TIME ((LPCSTR)30)
#define PKCS7_SIGNER_INFO ((LPCSTR)500)
#define SPC_SP_OPUS_INFO_OBJID "1.3.6.1.4.1.311.2.1.12"
#define SPC_SP_OPUS_INFO_STRUCT ((LPCSTR)2007)
#define szOID_NESTED_SIGNATURE "1.3.6.1.4.1.311.2.4.1"
#define szOID_RSA_signingTime "1.2.840.113549.1.9.5"
#define szOID_RSA_counterSign "1.2.840.113549.1.9.6"

// Errors (HRESULT values, also set as the last error by the CryptoAPI calls)
#define CRYPT_E_INVALID_INDEX 0x80091008u
#define CRYPT_E_NOT_FOUND 0x80092004u
#define CRYPT_E_NO_MATCH 0x80092009u
#define CRYPT_E_BAD_MSG 0x8009200Du
#define CRYPT_E_INVALID_MSG_TYPE 0x80091004u
#define CRYPT_E_STREAM_MSG_NOT_READY 0x80091010u
#define CRYPT_E_ASN1_BADTAG 0x8009310Bu
#define CRYPT_E_UNKNOWN_ASN1_TYPE 0x80093130u
#define TRUST_E_PROVIDER_UNKNOWN 0x800B0001u
#define TRUST_E_ACTION_UNKNOWN 0x800B0002u
#define TRUST_E_SUBJECT_FORM_UNKNOWN 0x800B0003u
#define TRUST_E_NOSIGNATURE 0x800B0100u
#define CERT_E_EXPIRED 0x800B0101u
#define CERT_E_UNTRUSTEDROOT 0x800B0109u
#define CERT_E_CHAINING 0x800B010Au
#define TRUST_E_BAD_DIGEST 0x80096010u

typedef struct _CRYPT_ALGORITHM_IDENTIFIER {
    LPSTR pszObjId;
    CRYPT_OBJID_BLOB Parameters;
} CRYPT_ALGORITHM_IDENTIFIER, *PCRYPT_ALGORITHM_IDENTIFIER;

typedef struct _CRYPT_ATTRIBUTE {
    LPSTR pszObjId;
    DWORD cValue;
    PCRYPT_ATTR_BLOB rgValue;  // each value as encoded, tag and length included
} CRYPT_ATTRIBUTE, *PCRYPT_ATTRIBUTE;

typedef struct _CRYPT_ATTRIBUTES {
    DWORD cAttr;
    PCRYPT_ATTRIBUTE rgAttr;
} CRYPT_ATTRIBUTES, *PCRYPT_ATTRIBUTES;

// Issuer is the encoded name; SerialNumber is little-endian, as CryptoAPI keeps it.
typedef struct _CMSG_SIGNER_INFO {
    DWORD dwVersion;
    CERT_NAME_BLOB Issuer;
    CRYPT_INTEGER_BLOB SerialNumber;
    CRYPT_ALGORITHM_IDENTIFIER HashAlgorithm;
    CRYPT_ALGORITHM_IDENTIFIER HashEncryptionAlgorithm;
    CRYPT_DATA_BLOB EncryptedHash;
    CRYPT_ATTRIBUTES AuthAttrs;
    CRYPT_ATTRIBUTES UnauthAttrs;
} CMSG_SIGNER_INFO, *PCMSG_SIGNER_INFO;

typedef struct _CRYPT_BIT_BLOB {
    DWORD cbData;
    BYTE* pbData;
    DWORD cUnusedBits;
} CRYPT_BIT_BLOB, *PCRYPT_BIT_BLOB;

typedef struct _CERT_PUBLIC_KEY_INFO {
    CRYPT_ALGORITHM_IDENTIFIER Algorithm;
    CRYPT_BIT_BLOB PublicKey;
} CERT_PUBLIC_KEY_INFO, *PCERT_PUBLIC_KEY_INFO;

typedef struct _CERT_EXTENSION {
    LPSTR pszObjId;
    BOOL fCritical;
    CRYPT_OBJID_BLOB Value;
} CERT_EXTENSION, *PCERT_EXTENSION;

// In a certificate context only dwVersion, SerialNumber, Issuer, NotBefore,
// NotAfter and Subject are filled; the rest is zero.
typedef struct _CERT_INFO {
    DWORD dwVersion;
    CRYPT_INTEGER_BLOB SerialNumber;
    CRYPT_ALGORITHM_IDENTIFIER SignatureAlgorithm;
    CERT_NAME_BLOB Issuer;
    FILETIME NotBefore;
    FILETIME NotAfter;
    CERT_NAME_BLOB Subject;
    CERT_PUBLIC_KEY_INFO SubjectPublicKeyInfo;
    CRYPT_BIT_BLOB IssuerUniqueId;
    CRYPT_BIT_BLOB SubjectUniqueId;
    DWORD cExtension;
    PCERT_EXTENSION rgExtension;
} CERT_INFO, *PCERT_INFO;

typedef struct _CERT_CONTEXT {
    DWORD dwCertEncodingType;
    BYTE* pbCertEncoded;
    DWORD cbCertEncoded;
    PCERT_INFO pCertInfo;
    HCERTSTORE hCertStore;  // the store it was found in; not kept open by the context
} CERT_CONTEXT, *PCERT_CONTEXT;
typedef const CERT_CONTEXT* PCCERT_CONTEXT;

// The decoded publisher's opus information (SPC_SP_OPUS_INFO_OBJID).
#define SPC_URL_LINK_CHOICE 1
#define SPC_MONIKER_LINK_CHOICE 2
#define SPC_FILE_LINK_CHOICE 3

typedef struct _SPC_SERIALIZED_OBJECT {
    BYTE ClassId[16];
    CRYPT_DATA_BLOB SerializedData;
} SPC_SERIALIZED_OBJECT, *PSPC_SERIALIZED_OBJECT;

typedef struct _SPC_LINK {
    DWORD dwLinkChoice;
    union {
        LPWSTR pwszUrl;
        SPC_SERIALIZED_OBJECT Moniker;
        LPWSTR pwszFile;
    };
} SPC_LINK, *PSPC_LINK;

typedef struct _SPC_SP_OPUS_INFO {
    LPCWSTR pwszProgramName;  // null when absent
    PSPC_LINK pMoreInfo;      // null when absent
    PSPC_LINK pPublisherInfo; // null when absent
} SPC_SP_OPUS_INFO, *PSPC_SP_OPUS_INFO;

// The image's signature table entry (ImageGetCertificateData).
#define WIN_CERT_REVISION_2_0 0x0200
#define WIN_CERT_TYPE_PKCS_SIGNED_DATA 0x0002

typedef struct _WIN_CERTIFICATE {
    DWORD dwLength;  // header and certificate, not the padding
    WORD wRevision;
    WORD wCertificateType;
    BYTE bCertificate[1];
} WIN_CERTIFICATE, *LPWIN_CERTIFICATE;

// WinVerifyTrustEx
#define WTD_UI_ALL 1
#define WTD_UI_NONE 2
#define WTD_REVOKE_NONE 0x00000000
#define WTD_REVOKE_WHOLECHAIN 0x00000001
#define WTD_CHOICE_FILE 1
#define WTD_STATEACTION_IGNORE 0x00000000
#define WTD_STATEACTION_VERIFY 0x00000001
#define WTD_STATEACTION_CLOSE 0x00000002
#define WTD_REVOCATION_CHECK_CHAIN_EXCLUDE_ROOT 0x00000080
#define WTD_USE_DEFAULT_OSVER_CHECK 0x00000400
#define WTD_CACHE_ONLY_URL_RETRIEVAL 0x00001000
#define WSS_VERIFY_SPECIFIC 0x00000001
#define WSS_GET_SECONDARY_SIG_COUNT 0x00000002

// {00AAC56B-CD44-11D0-8CC2-00C04FC295EE}
#define WINTRUST_ACTION_GENERIC_VERIFY_V2 \
    { 0x00aac56b, 0xcd44, 0x11d0, { 0x8c, 0xc2, 0x00, 0xc0, 0x4f, 0xc2, 0x95, 0xee } }

typedef struct WINTRUST_FILE_INFO_ {
    DWORD cbStruct;
    LPCWSTR pcwszFilePath;
    HANDLE hFile;  // when set, the file is read through it and the path is only its name
    GUID* pgKnownSubject;
} WINTRUST_FILE_INFO, *PWINTRUST_FILE_INFO;

typedef struct WINTRUST_SIGNATURE_SETTINGS_ {
    DWORD cbStruct;
    DWORD dwIndex;             // with WSS_VERIFY_SPECIFIC: 0 the primary, k the k-th nested signature
    DWORD dwFlags;
    DWORD cSecondarySigs;      // out with WSS_GET_SECONDARY_SIG_COUNT: the nested signatures
    DWORD dwVerifiedSigIndex;  // out: the signature verified
    void* pCryptoPolicy;
} WINTRUST_SIGNATURE_SETTINGS, *PWINTRUST_SIGNATURE_SETTINGS;

typedef struct _WINTRUST_DATA {
    DWORD cbStruct;
    LPVOID pPolicyCallbackData;
    LPVOID pSIPClientData;
    DWORD dwUIChoice;
    DWORD fdwRevocationChecks;
    DWORD dwUnionChoice;
    union {
        struct WINTRUST_FILE_INFO_* pFile;
        void* pCatalog;
        void* pBlob;
        void* pSgnr;
        void* pCert;
    };
    DWORD dwStateAction;
    HANDLE hWVTStateData;
    LPWSTR pwszURLReference;
    DWORD dwProvFlags;
    DWORD dwUIContext;
    struct WINTRUST_SIGNATURE_SETTINGS_* pSignatureSettings;
} WINTRUST_DATA, *PWINTRUST_DATA;

extern "C" {

// Reads the signature block of an image through its handle (read from the
// start; the file pointer is left at the end). With a null Certificate or a
// *RequiredLength too small: FALSE, *RequiredLength the size needed and
// ERROR_INSUFFICIENT_BUFFER. Only index 0 exists: another index, or an image
// without a block, gives ERROR_NO_MORE_ITEMS; a bad handle ERROR_INVALID_HANDLE;
// a read failure its error.
BOOL ImageGetCertificateData(HANDLE FileHandle, DWORD CertificateIndex, LPWIN_CERTIFICATE Certificate,
                             PDWORD RequiredLength);

// A file (pvObject a wide path; content flag PKCS7_SIGNED_EMBED) or a blob
// (pvObject a CRYPT_DATA_BLOB* holding a PKCS #7 message; flag PKCS7_SIGNED),
// binary format only. Gives the message's certificates as a store and the
// message. Fails with the file's error, CRYPT_E_NO_MATCH (no signature block,
// not a signed message, a content type or format not asked for) or
// E_INVALIDARG. Simulated failure: bfsim_wintrust_fail("CryptQueryObject", e).
BOOL CryptQueryObject(DWORD dwObjectType, const void* pvObject, DWORD dwExpectedContentTypeFlags,
                      DWORD dwExpectedFormatTypeFlags, DWORD dwFlags, DWORD* pdwMsgAndCertEncodingType,
                      DWORD* pdwContentType, DWORD* pdwFormatType, HCERTSTORE* phCertStore, HCRYPTMSG* phMsg,
                      const void** ppvContext);

// A message to decode (only signed data is understood; dwMsgType 0 or 2).
// E_INVALIDARG for an encoding without PKCS_7_ASN_ENCODING.
HCRYPTMSG CryptMsgOpenToDecode(DWORD dwMsgEncodingType, DWORD dwFlags, DWORD dwMsgType, HCRYPTPROV_LEGACY hCryptProv,
                               void* pRecipientInfo, void* pStreamInfo);
// Takes encoded bytes; with fFinal the message is decoded (CRYPT_E_ASN1_BADTAG
// for bytes that are not a signed message). E_INVALIDARG for a bad handle.
BOOL CryptMsgUpdate(HCRYPTMSG hCryptMsg, const BYTE* pbData, DWORD cbData, BOOL fFinal);
// CMSG_SIGNER_COUNT_PARAM (a DWORD) or CMSG_SIGNER_INFO_PARAM (CMSG_SIGNER_INFO
// and its data in one block). A null pvData or a *pcbData too small: the size
// in *pcbData (FALSE with ERROR_MORE_DATA when too small). CRYPT_E_INVALID_INDEX
// for a signer that is not there, CRYPT_E_STREAM_MSG_NOT_READY before the final
// update, CRYPT_E_INVALID_MSG_TYPE for another parameter. Simulated failure:
// bfsim_wintrust_fail("CryptMsgGetParam", e).
BOOL CryptMsgGetParam(HCRYPTMSG hCryptMsg, DWORD dwParamType, DWORD dwIndex, void* pvData, DWORD* pcbData);
BOOL CryptMsgClose(HCRYPTMSG hCryptMsg);

// CERT_STORE_PROV_MSG (pvPara the message: its certificates) or
// CERT_STORE_PROV_MEMORY (empty). Another provider: null, ERROR_FILE_NOT_FOUND.
HCERTSTORE CertOpenStore(LPCSTR lpszStoreProvider, DWORD dwEncodingType, HCRYPTPROV_LEGACY hCryptProv,
                         DWORD dwFlags, const void* pvPara);
BOOL CertCloseStore(HCERTSTORE hCertStore, DWORD dwFlags);

// CERT_FIND_SUBJECT_CERT: pvFindPara a CERT_INFO whose Issuer and SerialNumber
// name the certificate. Null with CRYPT_E_NOT_FOUND when no (further)
// certificate matches; the previous context, when given, is freed. Simulated
// failure: bfsim_wintrust_fail("CertFindCertificateInStore", e).
PCCERT_CONTEXT CertFindCertificateInStore(HCERTSTORE hCertStore, DWORD dwCertEncodingType, DWORD dwFindFlags,
                                          DWORD dwFindType, const void* pvFindPara, PCCERT_CONTEXT pPrevCertContext);
BOOL CertFreeCertificateContext(PCCERT_CONTEXT pCertContext);

// CERT_NAME_SIMPLE_DISPLAY_TYPE: the subject's (CERT_NAME_ISSUER_FLAG: the
// issuer's) common name, else its organisational unit, organisation or e-mail
// address, else empty. Returns the characters with the NUL (1 for an empty
// name); with a null buffer or cchNameString 0, the size needed; a small buffer
// gets the cut name. 0 for another type or no certificate. Simulated failure
// (answers 0): bfsim_wintrust_fail("CertGetNameStringW", 1).
DWORD CertGetNameStringW(PCCERT_CONTEXT pCertContext, DWORD dwType, DWORD dwFlags, void* pvTypePara,
                         LPWSTR pszNameString, DWORD cchNameString);

// PKCS7_SIGNER_INFO (into CMSG_SIGNER_INFO), SPC_SP_OPUS_INFO_OBJID or
// SPC_SP_OPUS_INFO_STRUCT (into SPC_SP_OPUS_INFO), PKCS_UTC_TIME and
// X509_CHOICE_OF_TIME (into FILETIME). Sizes as CryptMsgGetParam. Bytes of
// another form: CRYPT_E_ASN1_BADTAG; an unknown type: ERROR_FILE_NOT_FOUND.
// Simulated failure: bfsim_wintrust_fail("CryptDecodeObject", e).
BOOL CryptDecodeObject(DWORD dwCertEncodingType, LPCSTR lpszStructType, const BYTE* pbEncoded, DWORD cbEncoded,
                       DWORD dwFlags, void* pvStructInfo, DWORD* pcbStructInfo);

}  // extern "C"

namespace bfp {

// Where the signature block of an image lies. A plain parse of outside bytes.
struct SignedImageView {
    size_t signedLength = 0;              // bytes the digest covers: the image without the block
    const uint8_t* certificate = nullptr; // the WIN_CERTIFICATE
    size_t certificateLength = 0;         // its dwLength
    const uint8_t* message = nullptr;     // the PKCS #7 message inside it
    size_t messageLength = 0;
};
// False for an image without a (well-formed) block.
bool parseSignedImage(const uint8_t* data, size_t size, SignedImageView* view);

// The encoded nested signatures of a PKCS #7 signed message, in file order:
// every value of every nested-signature attribute of its first signer. False
// when the bytes are not a signed message.
bool nestedSignatures(const uint8_t* message, size_t size, std::vector<std::vector<uint8_t>>* nested);

}  // namespace bfp
