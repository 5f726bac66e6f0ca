// OpenSSL first: wintrust.h names a structure type PKCS7_SIGNER_INFO as OpenSSL names its own.
#include <dirent.h>

#include <openssl/asn1t.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/pkcs7.h>
#include <openssl/sha.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "platform/control.h"
#include "platform/errors.h"
#include "platform/module.h"
#include "platform/text.h"
#include "platform/wintrust_control.h"
#include "platform/wintrust.h"

namespace {
// Keeps the value that wintrust.h gives the macro before the #undef, after which PKCS7_SIGNER_INFO
// means the OpenSSL type again. CryptDecodeObject compares against this constant.
const LPCSTR kSignerInfoStruct = PKCS7_SIGNER_INFO;
}
#undef PKCS7_SIGNER_INFO

// The publisher's opus information, as Authenticode encodes it:
//   SpcSpOpusInfo ::= SEQUENCE { programName [0] EXPLICIT SpcString OPTIONAL,
//                                moreInfo [1] EXPLICIT SpcLink OPTIONAL,
//                                publisherInfo [2] EXPLICIT SpcLink OPTIONAL }
//   SpcString ::= CHOICE { unicode [0] IMPLICIT BMPString, ascii [1] IMPLICIT IA5String }
//   SpcLink ::= CHOICE { url [0] IMPLICIT IA5String, moniker [1] IMPLICIT SpcSerializedObject,
//                        file [2] EXPLICIT SpcString }
typedef struct {
    // Index of the alternative in use, in the order of the ASN1_CHOICE template: 0 for unicode, 1
    // for ascii. It decides which union member may be read.
    int type;
    union {
        ASN1_BMPSTRING* unicode;
        ASN1_IA5STRING* ascii;
    } value;
} BFP_SPC_STRING;

// Neither string is optional in the template, so both are set in a decoded object.
typedef struct {
    ASN1_OCTET_STRING* classId;
    ASN1_OCTET_STRING* serializedData;
} BFP_SPC_SERIALIZED_OBJECT;

typedef struct {
    // 0 for url, 1 for moniker, 2 for file; linkData adds one to get the Win32 choice value.
    int type;
    union {
        ASN1_IA5STRING* url;
        BFP_SPC_SERIALIZED_OBJECT* moniker;
        BFP_SPC_STRING* file;
    } value;
} BFP_SPC_LINK;

// A member is null when its optional field is absent. decodeOpusInfo keeps that apart from a field
// that is present but empty.
typedef struct {
    BFP_SPC_STRING* programName;
    BFP_SPC_LINK* moreInfo;
    BFP_SPC_LINK* publisherInfo;
} BFP_SPC_SP_OPUS_INFO;

// These templates drive OpenSSL's generic decoder. ASN1_IMP puts the context tag in place of the
// inner one, ASN1_EXP wraps the inner element in it, so exchanging the two would reject valid
// encodings. The order of the entries in a choice fixes the values of type.
ASN1_CHOICE(BFP_SPC_STRING) = {
    ASN1_IMP(BFP_SPC_STRING, value.unicode, ASN1_BMPSTRING, 0),
    ASN1_IMP(BFP_SPC_STRING, value.ascii, ASN1_IA5STRING, 1),
} static_ASN1_CHOICE_END(BFP_SPC_STRING)

ASN1_SEQUENCE(BFP_SPC_SERIALIZED_OBJECT) = {
    ASN1_SIMPLE(BFP_SPC_SERIALIZED_OBJECT, classId, ASN1_OCTET_STRING),
    ASN1_SIMPLE(BFP_SPC_SERIALIZED_OBJECT, serializedData, ASN1_OCTET_STRING),
} static_ASN1_SEQUENCE_END(BFP_SPC_SERIALIZED_OBJECT)

ASN1_CHOICE(BFP_SPC_LINK) = {
    ASN1_IMP(BFP_SPC_LINK, value.url, ASN1_IA5STRING, 0),
    ASN1_IMP(BFP_SPC_LINK, value.moniker, BFP_SPC_SERIALIZED_OBJECT, 1),
    ASN1_EXP(BFP_SPC_LINK, value.file, BFP_SPC_STRING, 2),
} static_ASN1_CHOICE_END(BFP_SPC_LINK)

ASN1_SEQUENCE(BFP_SPC_SP_OPUS_INFO) = {
    ASN1_EXP_OPT(BFP_SPC_SP_OPUS_INFO, programName, BFP_SPC_STRING, 0),
    ASN1_EXP_OPT(BFP_SPC_SP_OPUS_INFO, moreInfo, BFP_SPC_LINK, 1),
    ASN1_EXP_OPT(BFP_SPC_SP_OPUS_INFO, publisherInfo, BFP_SPC_LINK, 2),
} static_ASN1_SEQUENCE_END(BFP_SPC_SP_OPUS_INFO)

// Internal to this file (the library exports only the Win32 names); not every one is used.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
IMPLEMENT_STATIC_ASN1_ALLOC_FUNCTIONS(BFP_SPC_SP_OPUS_INFO)
IMPLEMENT_STATIC_ASN1_ENCODE_FUNCTIONS(BFP_SPC_SP_OPUS_INFO)
#pragma GCC diagnostic pop

namespace {

// Has no terminator, so it must be compared by its size and not as a C string.
const char kBlockTag[8] = {'B', 'F', 'A', 'U', 'T', 'H', 'S', 'G'};
// A 4-byte little-endian block length, then the 8-byte tag.
const size_t kTrailerSize = 12;
// The fixed head of a WIN_CERTIFICATE: 4 bytes of length, 2 of revision, 2 of type.
const size_t kWinCertificateHeader = 8;
const GUID kGenericVerifyV2 = WINTRUST_ACTION_GENERIC_VERIFY_V2;

// A failure set for one call name. An error of 0 means none; skip counts the calls that are still
// let through first.
struct Failure {
    uint32_t error = 0;
    int skip = 0;
};

// What an HCERTSTORE points to. It holds one reference to each certificate, given back in
// CertCloseStore.
struct Store {
    std::vector<X509*> certificates;
};

// What an HCRYPTMSG points to. bytes gathers the pieces given to CryptMsgUpdate until the final
// one. The message owns p7, and CryptMsgClose frees it.
struct Message {
    std::vector<uint8_t> bytes;
    PKCS7* p7 = nullptr;  // set by the final update
};

// What a PCCERT_CONTEXT points into. context and info point at the vectors of the same object, so
// it must not be copied, nor the vectors changed, once newContext has filled it. x509 is a counted
// reference.
struct CertificateContext {
    CERT_CONTEXT context{};  // first: the handed-out pointer is this object's
    CERT_INFO info{};
    std::vector<BYTE> encoded, issuer, subject, serial;
    X509* x509 = nullptr;
};

// lock guards every member. The sets hold the addresses of live objects, so a handle that was
// closed or never given out can be refused without being dereferenced.
struct State {
    std::mutex lock;
    // Folder with PEM files of trusted roots; when it is empty no root is trusted.
    std::string trustStore;
    std::map<std::string, Failure> failures;
    std::set<void*> stores, messages, contexts, verifyStates;
    int verifyCount = 0;
    int lastStateAction = -1;
    int lastHadHandle = 0;
    int lastSpecific = 0;
    // -1 when the last verification carried no signature settings.
    int lastIndex = -1;
    int filesOpened = 0;
};

State& state()
{
    // Never deleted, so handles can still be closed while static objects are destroyed at exit.
    static State* s = new State;
    return *s;
}

// True (and the last error set) when the call is made to fail now.
bool failing(const char* call)
{
    State& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    // With skip 2 the first two calls pass, and the third and later ones fail until the entry is
    // replaced or a reset clears it. A size query and the fetch after it count as two calls, so
    // skip 1 lets the query pass and fails the fetch.
    auto it = s.failures.find(call);
    if (it == s.failures.end() || it->second.error == 0) return false;
    if (it->second.skip > 0) {
        --it->second.skip;
        return false;
    }
    SetLastError(it->second.error);
    return true;
}

bool fail(DWORD error)
{
    // The false converts to FALSE, so the helper serves the BOOL functions as well as the bool
    // ones.
    SetLastError(error);
    return false;
}

std::string oidText(const ASN1_OBJECT* object)
{
    char buffer[128];
    // The last argument asks for dotted numbers instead of a name. The result is the full text
    // length even when the buffer was too small, so a length of 128 or more means a cut text and
    // gives an empty string.
    int n = OBJ_obj2txt(buffer, sizeof buffer, object, 1);
    if (n <= 0 || static_cast<size_t>(n) >= sizeof buffer) return std::string();
    return std::string(buffer, static_cast<size_t>(n));
}

template <typename T, typename Encode>
std::vector<BYTE> encodeToBytes(T* value, Encode encode)
{
    // Works in two passes, as the i2d functions expect: a null output pointer only measures, the
    // second call writes. A null value or a failed measurement gives an empty vector.
    std::vector<BYTE> out;
    if (!value) return out;
    int n = encode(value, nullptr);
    if (n <= 0) return out;
    out.resize(static_cast<size_t>(n));
    // The encoder advances the pointer it is given, so it gets a separate variable.
    unsigned char* p = out.data();
    encode(value, &p);
    return out;
}

std::vector<BYTE> typeBytes(const ASN1_TYPE* value)
{
    // The result is the whole element with tag and length, not only its content.
    return encodeToBytes(const_cast<ASN1_TYPE*>(value), [](ASN1_TYPE* v, unsigned char** p) { return i2d_ASN1_TYPE(v, p); });
}

// CryptoAPI keeps integers little-endian: the content octets of the DER encoding reversed.
std::vector<BYTE> littleEndianInteger(const ASN1_INTEGER* value)
{
    std::vector<BYTE> der =
        encodeToBytes(const_cast<ASN1_INTEGER*>(value), [](ASN1_INTEGER* v, unsigned char** p) { return i2d_ASN1_INTEGER(v, p); });
    if (der.empty()) return der;
    const unsigned char* p = der.data();
    long length = 0;
    int tag = 0, cls = 0;
    // Reads the tag and length and leaves p at the content; bit 0x80 in the result reports a
    // malformed header.
    if (ASN1_get_object(&p, &length, &tag, &cls, static_cast<long>(der.size())) & 0x80) return {};
    std::vector<BYTE> out(p, p + length);
    // The integer 500 is encoded as 02 02 01 F4 and comes out as F4 01. A zero octet that DER puts
    // in front of a high bit is kept: 128 gives 80 00.
    return std::vector<BYTE>(out.rbegin(), out.rend());
}

std::vector<BYTE> nameBytes(const X509_NAME* name)
{
    return encodeToBytes(const_cast<X509_NAME*>(name), [](X509_NAME* v, unsigned char** p) { return i2d_X509_NAME(v, p); });
}

std::wstring asn1Text(const ASN1_STRING* text)
{
    // The conversion goes by the string's own type, so BMPString and IA5String both work. OpenSSL
    // allocates the UTF-8 buffer, which must go back through OPENSSL_free. A failed conversion
    // gives empty text, just as a null string does.
    if (!text) return std::wstring();
    unsigned char* utf8 = nullptr;
    int n = ASN1_STRING_to_UTF8(&utf8, text);
    if (n < 0) return std::wstring();
    std::string narrow(reinterpret_cast<char*>(utf8), static_cast<size_t>(n));
    OPENSSL_free(utf8);
    return bfp::utf8ToWide(narrow);
}

// ---- Blocks that hold a structure and the data it points to --------------

// Lays out a structure and its data in one block: a first pass without a base
// measures, a second one writes.
struct Packer {
    // Null during the measuring pass, in which nothing is written.
    BYTE* base = nullptr;
    size_t used = 0;

    // Rounds used up to the alignment and reserves the bytes there: with 13 bytes used and an
    // alignment of 8, the offset is 16. Both passes must make the same calls with the same sizes,
    // or the measured size would not fit what is written.
    size_t take(size_t bytes, size_t align = 8)
    {
        used = (used + align - 1) / align * align;
        size_t offset = used;
        used += bytes;
        return offset;
    }
    // Gives null while measuring. The structures built from it are then incomplete, which does no
    // harm because put discards them.
    BYTE* at(size_t offset) const { return base ? base + offset : nullptr; }
    template <typename T>
    void put(size_t offset, const T& value) const
    {
        if (base) std::memcpy(base + offset, &value, sizeof value);
    }
    BYTE* bytes(const std::vector<BYTE>& data)
    {
        // Empty data takes no room and has a null pointer, in step with a cbData of 0.
        if (data.empty()) return nullptr;
        size_t offset = take(data.size(), 1);
        if (base) std::memcpy(base + offset, data.data(), data.size());
        return at(offset);
    }
    LPSTR text(const std::string& data)
    {
        // The terminator is counted, so even an empty text takes one byte and has an address of
        // its own in the writing pass.
        size_t offset = take(data.size() + 1, 1);
        if (base) std::memcpy(base + offset, data.c_str(), data.size() + 1);
        return reinterpret_cast<LPSTR>(at(offset));
    }
    LPWSTR wideText(const std::wstring& data)
    {
        // Text and blobs before it may end at any offset, so the wide characters need their own
        // alignment.
        size_t offset = take((data.size() + 1) * sizeof(wchar_t), alignof(wchar_t));
        if (base) std::memcpy(base + offset, data.c_str(), (data.size() + 1) * sizeof(wchar_t));
        return reinterpret_cast<LPWSTR>(at(offset));
    }
};

template <typename Fill>
BOOL packOut(Fill fill, void* out, DWORD* outSize)
{
    // Follows the Win32 size protocol: a null out asks for the size and succeeds, a short buffer
    // gets the size with ERROR_MORE_DATA, and success reports the bytes used. fill runs once or
    // twice, so it must not consume its data.
    if (!outSize) return fail(ERROR_INVALID_PARAMETER);
    Packer measure;
    fill(measure);
    const size_t needed = measure.used;
    // The size is reported as a DWORD, so a larger one could not be passed on.
    if (needed > 0xFFFFFFFFu) return fail(ERROR_NOT_ENOUGH_MEMORY);
    if (!out) {
        *outSize = static_cast<DWORD>(needed);
        return TRUE;
    }
    if (*outSize < needed) {
        *outSize = static_cast<DWORD>(needed);
        return fail(ERROR_MORE_DATA);
    }
    // Clears the alignment gaps, which fill never writes.
    std::memset(out, 0, needed);
    Packer write;
    write.base = static_cast<BYTE*>(out);
    fill(write);
    *outSize = static_cast<DWORD>(needed);
    return TRUE;
}

// Each value is a complete DER element, as typeBytes returns it.
struct AttributeData {
    std::string oid;
    std::vector<std::vector<BYTE>> values;
};

struct AlgorithmData {
    std::string oid;
    std::vector<BYTE> parameters;
};

// Signer information copied out of OpenSSL's objects, so that it can be packed after they are
// freed. Integers are already little-endian and names are DER.
struct SignerData {
    DWORD version = 0;
    std::vector<BYTE> issuer, serial, encryptedHash;
    AlgorithmData hash, hashEncryption;
    std::vector<AttributeData> authenticated, unauthenticated;
};

AlgorithmData algorithmData(const X509_ALGOR* algorithm)
{
    AlgorithmData out;
    if (!algorithm) return out;
    out.oid = oidText(algorithm->algorithm);
    if (algorithm->parameter) out.parameters = typeBytes(algorithm->parameter);
    return out;
}

std::vector<AttributeData> attributeData(const STACK_OF(X509_ATTRIBUTE) * attributes)
{
    std::vector<AttributeData> out;
    // A signer without such attributes has a null stack. Its count is -1, so the loop does not
    // run.
    for (int i = 0; i < sk_X509_ATTRIBUTE_num(attributes); ++i) {
        X509_ATTRIBUTE* attribute = sk_X509_ATTRIBUTE_value(attributes, i);
        AttributeData a;
        a.oid = oidText(X509_ATTRIBUTE_get0_object(attribute));
        for (int k = 0; k < X509_ATTRIBUTE_count(attribute); ++k)
            a.values.push_back(typeBytes(X509_ATTRIBUTE_get0_type(attribute, k)));
        out.push_back(std::move(a));
    }
    return out;
}

SignerData signerData(const PKCS7_SIGNER_INFO* si)
{
    SignerData d;
    d.version = static_cast<DWORD>(ASN1_INTEGER_get(si->version));
    // Without issuer and serial number both vectors stay empty and become null blobs when packed.
    if (si->issuer_and_serial) {
        d.issuer = nameBytes(si->issuer_and_serial->issuer);
        d.serial = littleEndianInteger(si->issuer_and_serial->serial);
    }
    d.hash = algorithmData(si->digest_alg);
    d.hashEncryption = algorithmData(si->digest_enc_alg);
    if (si->enc_digest)
        d.encryptedHash.assign(ASN1_STRING_get0_data(si->enc_digest),
                               ASN1_STRING_get0_data(si->enc_digest) + ASN1_STRING_length(si->enc_digest));
    d.authenticated = attributeData(si->auth_attr);
    d.unauthenticated = attributeData(si->unauth_attr);
    return d;
}

CRYPT_DATA_BLOB packBlob(Packer& p, const std::vector<BYTE>& data)
{
    // Only the data gets room in the block. The returned structure is a value that the caller must
    // place itself, inside a larger structure or with put.
    CRYPT_DATA_BLOB blob{};
    blob.cbData = static_cast<DWORD>(data.size());
    blob.pbData = p.bytes(data);
    return blob;
}

CRYPT_ALGORITHM_IDENTIFIER packAlgorithm(Packer& p, const AlgorithmData& a)
{
    CRYPT_ALGORITHM_IDENTIFIER out{};
    out.pszObjId = p.text(a.oid);
    out.Parameters = packBlob(p, a.parameters);
    return out;
}

CRYPT_ATTRIBUTES packAttributes(Packer& p, const std::vector<AttributeData>& attributes)
{
    CRYPT_ATTRIBUTES out{};
    out.cAttr = static_cast<DWORD>(attributes.size());
    if (attributes.empty()) return out;
    // The table is reserved as one piece before any entry's data, because the entries must lie
    // next to each other to be read as an array.
    size_t table = p.take(attributes.size() * sizeof(CRYPT_ATTRIBUTE));
    out.rgAttr = reinterpret_cast<PCRYPT_ATTRIBUTE>(p.at(table));
    for (size_t i = 0; i < attributes.size(); ++i) {
        CRYPT_ATTRIBUTE a{};
        a.pszObjId = p.text(attributes[i].oid);
        a.cValue = static_cast<DWORD>(attributes[i].values.size());
        if (!attributes[i].values.empty()) {
            // The same pattern one level down: first the array of blobs, then the bytes each blob
            // points to.
            size_t values = p.take(attributes[i].values.size() * sizeof(CRYPT_ATTR_BLOB));
            a.rgValue = reinterpret_cast<PCRYPT_ATTR_BLOB>(p.at(values));
            for (size_t k = 0; k < attributes[i].values.size(); ++k)
                p.put(values + k * sizeof(CRYPT_ATTR_BLOB), packBlob(p, attributes[i].values[k]));
        }
        // Written last, since the entry's pointers are known only once its text and values have
        // their places.
        p.put(table + i * sizeof(CRYPT_ATTRIBUTE), a);
    }
    return out;
}

BOOL packSignerInfo(const SignerData& d, void* out, DWORD* outSize)
{
    return packOut(
        [&d](Packer& p) {
            // Must be the first reservation: it gets offset 0, and the caller reads the start of
            // its buffer as the CMSG_SIGNER_INFO. The structure is written at the end, when its
            // pointers are complete.
            size_t head = p.take(sizeof(CMSG_SIGNER_INFO));
            CMSG_SIGNER_INFO si{};
            si.dwVersion = d.version;
            si.Issuer = packBlob(p, d.issuer);
            si.SerialNumber = packBlob(p, d.serial);
            si.HashAlgorithm = packAlgorithm(p, d.hash);
            si.HashEncryptionAlgorithm = packAlgorithm(p, d.hashEncryption);
            si.EncryptedHash = packBlob(p, d.encryptedHash);
            si.AuthAttrs = packAttributes(p, d.authenticated);
            si.UnauthAttrs = packAttributes(p, d.unauthenticated);
            p.put(head, si);
        },
        out, outSize);
}

// ---- The opus information -------------------------------------------------

struct LinkData {
    // The Win32 choice value; it tells whether text or the two byte vectors carry the link.
    DWORD choice = 0;
    std::wstring text;  // url or file
    std::vector<BYTE> classId, serialized;
};

std::wstring spcString(const BFP_SPC_STRING* s)
{
    if (!s) return std::wstring();
    // type 0 is the BMPString and anything else is read as the IA5String.
    return asn1Text(s->type == 0 ? s->value.unicode : s->value.ascii);
}

LinkData linkData(const BFP_SPC_LINK* link)
{
    LinkData d;
    // Type 0 (url) becomes 1, type 1 (moniker) becomes 2 and type 2 (file) becomes 3.
    d.choice = static_cast<DWORD>(link->type + 1);
    if (link->type == 0) {
        d.text = asn1Text(link->value.url);
    } else if (link->type == 1) {
        const ASN1_OCTET_STRING* id = link->value.moniker->classId;
        const ASN1_OCTET_STRING* data = link->value.moniker->serializedData;
        d.classId.assign(ASN1_STRING_get0_data(id), ASN1_STRING_get0_data(id) + ASN1_STRING_length(id));
        d.serialized.assign(ASN1_STRING_get0_data(data), ASN1_STRING_get0_data(data) + ASN1_STRING_length(data));
    } else {
        d.text = spcString(link->value.file);
    }
    return d;
}

PSPC_LINK packLink(Packer& p, const LinkData& d)
{
    // Unlike packBlob, this gives the structure itself room in the block, because the opus
    // structure refers to it by pointer.
    size_t head = p.take(sizeof(SPC_LINK));
    SPC_LINK link{};
    link.dwLinkChoice = d.choice;
    if (d.choice == SPC_MONIKER_LINK_CHOICE) {
        // A shorter class id leaves the remaining bytes zero; a longer one is cut to 16.
        std::memcpy(link.Moniker.ClassId, d.classId.data(), std::min<size_t>(16, d.classId.size()));
        link.Moniker.SerializedData = packBlob(p, d.serialized);
    } else {
        // The url and the file text both go in through this member; dwLinkChoice tells the reader
        // which of the two it is.
        link.pwszUrl = p.wideText(d.text);
    }
    p.put(head, link);
    return reinterpret_cast<PSPC_LINK>(p.at(head));
}

BOOL decodeOpusInfo(const BYTE* encoded, DWORD size, void* out, DWORD* outSize)
{
    const unsigned char* p = encoded;
    BFP_SPC_SP_OPUS_INFO* info = d2i_BFP_SPC_SP_OPUS_INFO(nullptr, &p, size);
    if (!info) return fail(CRYPT_E_ASN1_BADTAG);
    // Everything needed is copied before the decoded object is freed, because packOut runs the
    // lambda later and up to twice. The flags keep an absent field as a null pointer, while an
    // empty one gets a pointer to an empty string.
    const bool hasProgram = info->programName != nullptr;
    const std::wstring program = spcString(info->programName);
    const bool hasMore = info->moreInfo != nullptr, hasPublisher = info->publisherInfo != nullptr;
    const LinkData more = hasMore ? linkData(info->moreInfo) : LinkData();
    const LinkData publisher = hasPublisher ? linkData(info->publisherInfo) : LinkData();
    BFP_SPC_SP_OPUS_INFO_free(info);
    return packOut(
        [&](Packer& pk) {
            // Reserved first so that the structure lies at the start of the caller's buffer.
            size_t head = pk.take(sizeof(SPC_SP_OPUS_INFO));
            SPC_SP_OPUS_INFO o{};
            if (hasProgram) o.pwszProgramName = pk.wideText(program);
            if (hasMore) o.pMoreInfo = packLink(pk, more);
            if (hasPublisher) o.pPublisherInfo = packLink(pk, publisher);
            pk.put(head, o);
        },
        out, outSize);
}

BOOL decodeTime(const BYTE* encoded, DWORD size, bool utcOnly, void* out, DWORD* outSize)
{
    const unsigned char* p = encoded;
    ASN1_TIME* t = d2i_ASN1_TIME(nullptr, &p, size);
    if (!t) return fail(CRYPT_E_ASN1_BADTAG);
    struct tm parts {};
    // ASN1_TIME covers both UTCTime and GeneralizedTime. With utcOnly set a GeneralizedTime is
    // refused, even though it was decoded.
    const bool ok = (!utcOnly || ASN1_STRING_type(t) == V_ASN1_UTCTIME) && ASN1_TIME_to_tm(t, &parts) == 1;
    ASN1_TIME_free(t);
    if (!ok) return fail(CRYPT_E_ASN1_BADTAG);
    const long long seconds = static_cast<long long>(::timegm(&parts));
    // A FILETIME counts units of 100 ns from the start of 1601, which lies 11644473600 seconds
    // before the Unix epoch. Unix time 0 gives 116444736000000000.
    const long long ticks = (seconds + 11644473600LL) * 10000000LL;
    // An earlier time would give a negative count, which the unsigned FILETIME cannot hold.
    if (seconds < -11644473600LL) return fail(CRYPT_E_ASN1_BADTAG);
    if (!outSize) return fail(ERROR_INVALID_PARAMETER);
    if (!out) {
        *outSize = sizeof(FILETIME);
        return TRUE;
    }
    if (*outSize < sizeof(FILETIME)) {
        *outSize = sizeof(FILETIME);
        return fail(ERROR_MORE_DATA);
    }
    FILETIME ft;
    // The 64-bit count is split into halves: 0x019DB1DED53E8000, the Unix epoch, gives low
    // 0xD53E8000 and high 0x019DB1DE.
    ft.dwLowDateTime = static_cast<DWORD>(static_cast<ULONGLONG>(ticks));
    ft.dwHighDateTime = static_cast<DWORD>(static_cast<ULONGLONG>(ticks) >> 32);
    std::memcpy(out, &ft, sizeof ft);
    *outSize = sizeof(FILETIME);
    return TRUE;
}

// ---- Images and messages ---------------------------------------------------

PKCS7* decodeSignedMessage(const uint8_t* data, size_t size)
{
    // The upper limit keeps the length within a signed 32-bit value before it is converted to
    // long. The caller owns the returned object and frees it with PKCS7_free.
    if (size == 0 || size > 0x7FFFFFFF) return nullptr;
    const unsigned char* p = data;
    PKCS7* p7 = d2i_PKCS7(nullptr, &p, static_cast<long>(size));
    if (!p7) return nullptr;
    // Other PKCS #7 types are dropped here, so code that gets a message from this function may
    // read d.sign without testing it again.
    if (!PKCS7_type_is_signed(p7) || !p7->d.sign) {
        PKCS7_free(p7);
        return nullptr;
    }
    return p7;
}

PKCS7_SIGNER_INFO* firstSigner(PKCS7* p7)
{
    STACK_OF(PKCS7_SIGNER_INFO)* signers = PKCS7_get_signer_info(p7);
    // The result belongs to p7 and must not be freed. A missing signer list counts as -1 and gives
    // null as well.
    return sk_PKCS7_SIGNER_INFO_num(signers) > 0 ? sk_PKCS7_SIGNER_INFO_value(signers, 0) : nullptr;
}

std::vector<std::vector<uint8_t>> nestedOf(PKCS7* p7)
{
    std::vector<std::vector<uint8_t>> out;
    // Only the first signer's unauthenticated attributes are searched. Each value keeps its own
    // tag and length, so it can be passed to decodeSignedMessage as a message of its own.
    PKCS7_SIGNER_INFO* si = firstSigner(p7);
    if (!si) return out;
    for (const AttributeData& a : attributeData(si->unauth_attr))
        if (a.oid == szOID_NESTED_SIGNATURE)
            for (const auto& v : a.values) out.push_back(v);
    return out;
}

// Reads a whole file through its handle from the start.
bool readThroughHandle(HANDLE file, std::vector<uint8_t>& data)
{
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(file, &size)) return false;
    // Files above 2 GiB are refused, because the whole content is held in memory.
    if (size.QuadPart < 0 || size.QuadPart > (1LL << 31)) return fail(ERROR_NOT_ENOUGH_MEMORY);
    LARGE_INTEGER zero{};
    // The caller may already have read from the handle. Its position is moved to the start and not
    // restored afterwards.
    if (!SetFilePointerEx(file, zero, nullptr, FILE_BEGIN)) return false;
    data.resize(static_cast<size_t>(size.QuadPart));
    size_t done = 0;
    while (done < data.size()) {
        DWORD got = 0;
        // Reads at most 1 MiB at a time, which also keeps the count within a DWORD.
        DWORD want = static_cast<DWORD>(std::min<size_t>(data.size() - done, 1u << 20));
        if (!ReadFile(file, data.data() + done, want, &got, nullptr)) return false;
        // The file ended sooner than its size said; the data is then cut to what was read.
        if (got == 0) break;
        done += got;
    }
    data.resize(done);
    return true;
}

bool readByPath(LPCWSTR path, std::vector<uint8_t>& data)
{
    if (!path) return fail(ERROR_INVALID_PARAMETER);
    {
        State& s = state();
        std::lock_guard<std::mutex> guard(s.lock);
        // Counted before the open, so attempts that fail are included. The inner scope lets go of
        // the lock before the file is touched.
        ++s.filesOpened;
    }
    HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    bool ok = readThroughHandle(file, data);
    // Saved because CloseHandle may change the last error, and the caller reports the one from
    // reading.
    DWORD error = GetLastError();
    CloseHandle(file);
    SetLastError(error);
    return ok;
}

HCRYPTMSG newMessage(PKCS7* p7)
{
    // Takes over p7, which may be null for a message that is still to be filled by CryptMsgUpdate.
    auto* m = new Message;
    m->p7 = p7;
    State& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    s.messages.insert(m);
    return m;
}

Message* liveMessage(HCRYPTMSG handle)
{
    State& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    // The handle is only looked up as an address, never dereferenced before it is known. The lock
    // is released on return, so a caller must not close a handle while another call still uses it.
    return s.messages.count(handle) ? static_cast<Message*>(handle) : nullptr;
}

HCERTSTORE newStore(PKCS7* p7)
{
    // Takes a reference of its own to each certificate, so the store outlives the message it was
    // built from. p7 stays with the caller; null or an unsigned message gives an empty store.
    auto* store = new Store;
    if (p7 && PKCS7_type_is_signed(p7) && p7->d.sign) {
        STACK_OF(X509)* certs = p7->d.sign->cert;
        for (int i = 0; i < sk_X509_num(certs); ++i) {
            X509* x = sk_X509_value(certs, i);
            X509_up_ref(x);
            store->certificates.push_back(x);
        }
    }
    State& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    s.stores.insert(store);
    return store;
}

Store* liveStore(HCERTSTORE handle)
{
    State& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    return s.stores.count(handle) ? static_cast<Store*>(handle) : nullptr;
}

CertificateContext* liveContext(PCCERT_CONTEXT handle)
{
    State& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    // The set holds CertificateContext addresses. They equal the handed-out pointers because
    // context is the first member, which also makes the cast back valid.
    void* key = const_cast<CERT_CONTEXT*>(handle);
    return s.contexts.count(key) ? reinterpret_cast<CertificateContext*>(key) : nullptr;
}

FILETIME fileTimeOf(const ASN1_TIME* t)
{
    // A missing or unreadable time gives a zero FILETIME instead of an error.
    FILETIME ft{};
    struct tm parts {};
    if (t && ASN1_TIME_to_tm(t, &parts) == 1) {
        const long long ticks = (static_cast<long long>(::timegm(&parts)) + 11644473600LL) * 10000000LL;
        ft.dwLowDateTime = static_cast<DWORD>(static_cast<ULONGLONG>(ticks));
        ft.dwHighDateTime = static_cast<DWORD>(static_cast<ULONGLONG>(ticks) >> 32);
    }
    return ft;
}

PCCERT_CONTEXT newContext(X509* x, HCERTSTORE store)
{
    auto* c = new CertificateContext;
    // The context keeps the certificate alive by itself, so it stays usable after its store is
    // closed.
    X509_up_ref(x);
    c->x509 = x;
    c->encoded = encodeToBytes(x, [](X509* v, unsigned char** p) { return i2d_X509(v, p); });
    c->issuer = nameBytes(X509_get_issuer_name(x));
    c->subject = nameBytes(X509_get_subject_name(x));
    c->serial = littleEndianInteger(X509_get0_serialNumber(x));
    // The number as encoded, which starts at zero: a version 3 certificate gives 2.
    c->info.dwVersion = static_cast<DWORD>(X509_get_version(x));
    // The vectors have their final content by now; changing one later would leave these pointers
    // dangling.
    c->info.SerialNumber = {static_cast<DWORD>(c->serial.size()), c->serial.data()};
    c->info.Issuer = {static_cast<DWORD>(c->issuer.size()), c->issuer.data()};
    c->info.Subject = {static_cast<DWORD>(c->subject.size()), c->subject.data()};
    c->info.NotBefore = fileTimeOf(X509_get0_notBefore(x));
    c->info.NotAfter = fileTimeOf(X509_get0_notAfter(x));
    c->context.dwCertEncodingType = X509_ASN_ENCODING;
    c->context.pbCertEncoded = c->encoded.data();
    c->context.cbCertEncoded = static_cast<DWORD>(c->encoded.size());
    c->context.pCertInfo = &c->info;
    // Just the handle as information; the context does not keep the store open.
    c->context.hCertStore = store;
    State& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    s.contexts.insert(c);
    return &c->context;
}

// ---- WinTrust ----------------------------------------------------------------

struct X509StoreDeleter {
    void operator()(X509_STORE* s) const { X509_STORE_free(s); }
};

std::unique_ptr<X509_STORE, X509StoreDeleter> trustedRoots()
{
    std::string folder;
    {
        State& s = state();
        std::lock_guard<std::mutex> guard(s.lock);
        // Copied under the lock so that no file is read while it is held. The roots are loaded
        // anew for each signature, so a changed folder counts from the next verification on.
        folder = s.trustStore;
    }
    std::unique_ptr<X509_STORE, X509StoreDeleter> store(X509_STORE_new());
    // Without a folder the store is empty but valid, and a chain then finds no trusted root.
    if (!store || folder.empty()) return store;
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return store;
    while (dirent* entry = ::readdir(dir)) {
        // Skips "." and ".." and with them the hidden files.
        if (entry->d_name[0] == '.') continue;
        const std::string path = folder + "/" + entry->d_name;
        BIO* bio = BIO_new_file(path.c_str(), "r");
        if (!bio) continue;
        // One file may hold several certificates. Adding takes a reference, so the local one is
        // freed each time.
        while (X509* x = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
            X509_STORE_add_cert(store.get(), x);
            X509_free(x);
        }
        // Reading past the last certificate leaves an error in OpenSSL's queue, which would
        // otherwise show up in later calls.
        ERR_clear_error();
        BIO_free(bio);
    }
    ::closedir(dir);
    return store;
}

// The verdict on one signature over the image's digest.
uint32_t verifySignature(PKCS7* p7, const uint8_t* image, size_t signedLength)
{
    PKCS7* content = p7->d.sign->contents;
    // The signed content must be plain data holding the SHA-256 digest of the image. Any other
    // content type is reported as a bad digest.
    if (!content || !PKCS7_type_is_data(content) || !content->d.data) return TRUST_E_BAD_DIGEST;
    unsigned char digest[SHA256_DIGEST_LENGTH];
    // Covers only the bytes before the certificate block, since the block could not contain a
    // digest of itself.
    SHA256(image, signedLength, digest);
    const ASN1_OCTET_STRING* signedDigest = content->d.data;
    if (ASN1_STRING_length(signedDigest) != SHA256_DIGEST_LENGTH ||
        std::memcmp(ASN1_STRING_get0_data(signedDigest), digest, SHA256_DIGEST_LENGTH) != 0)
        return TRUST_E_BAD_DIGEST;

    auto roots = trustedRoots();
    if (!roots) return TRUST_E_BAD_DIGEST;
    // The signature itself (over the embedded digest and the authenticated attributes).
    if (PKCS7_verify(p7, nullptr, roots.get(), nullptr, nullptr, PKCS7_NOVERIFY | PKCS7_BINARY) != 1) {
        ERR_clear_error();
        return TRUST_E_BAD_DIGEST;
    }
    // The signer's chain up to a trusted root.
    STACK_OF(X509)* signers = PKCS7_get0_signers(p7, nullptr, 0);
    // The list is a new stack but the certificates in it are borrowed, so only the stack is freed,
    // here and at the end.
    if (!signers || sk_X509_num(signers) < 1) {
        sk_X509_free(signers);
        ERR_clear_error();
        return TRUST_E_NOSIGNATURE;
    }
    X509* signer = sk_X509_value(signers, 0);
    X509_STORE_CTX* ctx = X509_STORE_CTX_new();
    uint32_t result = CERT_E_CHAINING;
    // The certificates in the message serve only to build the chain; trust comes from roots alone.
    // PKCS7_verify was told not to check the chain, so that its failures can be told apart here.
    if (ctx && X509_STORE_CTX_init(ctx, roots.get(), signer, p7->d.sign->cert) == 1) {
        if (X509_verify_cert(ctx) == 1) {
            result = 0;
        } else {
            // Validity dates and a missing or untrusted root have their own results; any other
            // chain error becomes CERT_E_CHAINING.
            switch (X509_STORE_CTX_get_error(ctx)) {
            case X509_V_ERR_CERT_HAS_EXPIRED:
            case X509_V_ERR_CERT_NOT_YET_VALID:
                result = CERT_E_EXPIRED;
                break;
            case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
            case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
            case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
            case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
                result = CERT_E_UNTRUSTEDROOT;
                break;
            default:
                result = CERT_E_CHAINING;
            }
        }
    }
    X509_STORE_CTX_free(ctx);
    sk_X509_free(signers);
    ERR_clear_error();
    return result;
}

uint32_t verifyImage(const std::vector<uint8_t>& image, PWINTRUST_SIGNATURE_SETTINGS settings)
{
    // An empty file is not a known kind of subject, whereas a file without a certificate block
    // merely has no signature.
    if (image.empty()) return TRUST_E_SUBJECT_FORM_UNKNOWN;
    bfp::SignedImageView view;
    if (!bfp::parseSignedImage(image.data(), image.size(), &view)) return TRUST_E_NOSIGNATURE;
    PKCS7* primary = decodeSignedMessage(view.message, view.messageLength);
    if (!primary) return TRUST_E_NOSIGNATURE;
    const auto nested = nestedOf(primary);
    DWORD index = 0;
    if (settings) {
        // Filled in before any verification, so the caller learns the count even when the verdict
        // is an error.
        if (settings->dwFlags & WSS_GET_SECONDARY_SIG_COUNT) settings->cSecondarySigs = static_cast<DWORD>(nested.size());
        // Index 0 is the primary signature and index n is nested[n - 1]. Without the flag the
        // primary one is verified.
        if (settings->dwFlags & WSS_VERIFY_SPECIFIC) index = settings->dwIndex;
    }
    // Stays in place when the index is past the last nested signature or the nested bytes do not
    // decode.
    uint32_t result = TRUST_E_NOSIGNATURE;
    if (index == 0) {
        result = verifySignature(primary, image.data(), view.signedLength);
    } else if (index <= nested.size()) {
        PKCS7* chosen = decodeSignedMessage(nested[index - 1].data(), nested[index - 1].size());
        if (chosen) {
            // A nested signature is checked against the same image bytes as the primary one.
            result = verifySignature(chosen, image.data(), view.signedLength);
            PKCS7_free(chosen);
        }
    }
    if (settings) settings->dwVerifiedSigIndex = index;
    PKCS7_free(primary);
    return result;
}

LONG WINAPI WinVerifyTrustEx(HWND, GUID* action, WINTRUST_DATA* data)
{
    // The shorter structure that ends before pSignatureSettings is accepted too; the settings are
    // then taken as null and never read.
    if (!data || data->cbStruct < offsetof(WINTRUST_DATA, pSignatureSettings)) return static_cast<LONG>(E_INVALIDARG);
    PWINTRUST_SIGNATURE_SETTINGS settings =
        data->cbStruct >= sizeof(WINTRUST_DATA) ? data->pSignatureSettings : nullptr;
    State& s = state();
    {
        std::lock_guard<std::mutex> guard(s.lock);
        // Recorded before the action is checked, so refused calls and closing calls are counted as
        // well.
        ++s.verifyCount;
        s.lastStateAction = static_cast<int>(data->dwStateAction);
        s.lastHadHandle = (data->dwUnionChoice == WTD_CHOICE_FILE && data->pFile && data->pFile->hFile &&
                           data->pFile->hFile != INVALID_HANDLE_VALUE)
                              ? 1
                              : 0;
        s.lastSpecific = settings && (settings->dwFlags & WSS_VERIFY_SPECIFIC) ? 1 : 0;
        s.lastIndex = settings ? static_cast<int>(settings->dwIndex) : -1;
    }
    if (!action || *action != kGenericVerifyV2) return static_cast<LONG>(TRUST_E_PROVIDER_UNKNOWN);
    if (data->dwStateAction == WTD_STATEACTION_CLOSE) {
        std::lock_guard<std::mutex> guard(s.lock);
        // Closing without a state succeeds. A token is erased from the set before it is deleted,
        // so a second close with the same value is refused instead of freeing it twice.
        if (data->hWVTStateData) {
            if (!s.verifyStates.erase(data->hWVTStateData)) return static_cast<LONG>(E_INVALIDARG);
            delete static_cast<int*>(data->hWVTStateData);
            data->hWVTStateData = nullptr;
        }
        return 0;
    }
    if (data->dwUnionChoice != WTD_CHOICE_FILE || !data->pFile ||
        data->pFile->cbStruct < sizeof(WINTRUST_FILE_INFO))
        return static_cast<LONG>(TRUST_E_SUBJECT_FORM_UNKNOWN);
    std::vector<uint8_t> image;
    // An open handle takes precedence over the path, and then no file is opened and filesOpened
    // does not change.
    const bool read = (data->pFile->hFile && data->pFile->hFile != INVALID_HANDLE_VALUE)
                          ? readThroughHandle(data->pFile->hFile, image)
                          : readByPath(data->pFile->pcwszFilePath, image);
    uint32_t result = read ? verifyImage(image, settings) : static_cast<uint32_t>(HRESULT_FROM_WIN32(GetLastError()));
    // The token is handed out whatever the verdict was, so a failed verification needs its
    // WTD_STATEACTION_CLOSE too. Other actions get none.
    if (data->dwStateAction == WTD_STATEACTION_VERIFY) {
        std::lock_guard<std::mutex> guard(s.lock);
        int* token = new int(0);
        s.verifyStates.insert(token);
        data->hWVTStateData = token;
    }
    return static_cast<LONG>(result);
}

void registerWinTrust()
{
    // The function has internal linkage, so callers reach it through this module entry and not by
    // linking. The cast goes through a plain function pointer type on its way to FARPROC.
    bfp::registerSimulatedModule(L"wintrust.dll", {{"WinVerifyTrustEx", reinterpret_cast<FARPROC>(reinterpret_cast<void (*)()>(&WinVerifyTrustEx))}});
}

// Both constants exist only to run their registrations during static initialisation.
[[maybe_unused]] const bool g_registered = (registerWinTrust(), true);
[[maybe_unused]] const bool g_resetRegistered = (bfsim::registerReset(&bfsim_wintrust_reset), true);

}  // namespace

namespace bfp {

bool parseSignedImage(const uint8_t* data, size_t size, SignedImageView* view)
{
    // An image is the signed bytes, then the certificate block, then the 12-byte trailer. The
    // shortest size accepted is 20, a trailer and a bare certificate header, so the reads below
    // stay inside the data.
    if (!data || !view || size < kTrailerSize + kWinCertificateHeader) return false;
    const uint8_t* trailer = data + size - kTrailerSize;
    if (std::memcmp(trailer + 4, kBlockTag, sizeof kBlockTag) != 0) return false;
    const uint32_t blockLength = static_cast<uint32_t>(trailer[0]) | static_cast<uint32_t>(trailer[1]) << 8 |
                                 static_cast<uint32_t>(trailer[2]) << 16 | static_cast<uint32_t>(trailer[3]) << 24;
    // Checked before the block's address is computed, which would otherwise lie in front of the
    // data.
    if (blockLength < kWinCertificateHeader || blockLength > size - kTrailerSize) return false;
    // With 1000 bytes and a block length of 200 the trailer starts at 988 and the block at 788, so
    // 788 bytes are signed.
    const uint8_t* block = trailer - blockLength;
    const uint32_t certificateLength = static_cast<uint32_t>(block[0]) | static_cast<uint32_t>(block[1]) << 8 |
                                       static_cast<uint32_t>(block[2]) << 16 | static_cast<uint32_t>(block[3]) << 24;
    const uint16_t revision = static_cast<uint16_t>(block[4] | block[5] << 8);
    const uint16_t type = static_cast<uint16_t>(block[6] | block[7] << 8);
    if (revision != WIN_CERT_REVISION_2_0 || type != WIN_CERT_TYPE_PKCS_SIGNED_DATA) return false;
    // The certificate may be shorter than its block, which leaves room for padding. A length equal
    // to the header would mean an empty message.
    if (certificateLength <= kWinCertificateHeader || certificateLength > blockLength) return false;
    // The view points into the caller's data and copies nothing, so it is valid only as long as
    // that data is.
    view->signedLength = static_cast<size_t>(block - data);
    view->certificate = block;
    view->certificateLength = certificateLength;
    view->message = block + kWinCertificateHeader;
    view->messageLength = certificateLength - kWinCertificateHeader;
    return true;
}

bool nestedSignatures(const uint8_t* message, size_t size, std::vector<std::vector<uint8_t>>* nested)
{
    if (!nested) return false;
    // Cleared first, so a false result leaves an empty list. A message without nested signatures
    // gives true and an empty list.
    nested->clear();
    PKCS7* p7 = decodeSignedMessage(message, size);
    if (!p7) {
        ERR_clear_error();
        return false;
    }
    *nested = nestedOf(p7);
    PKCS7_free(p7);
    return true;
}

}  // namespace bfp

// ---- The Win32 surface ---------------------------------------------------------

BOOL ImageGetCertificateData(HANDLE FileHandle, DWORD CertificateIndex, LPWIN_CERTIFICATE Certificate,
                             PDWORD RequiredLength)
{
    if (!RequiredLength) return fail(ERROR_INVALID_PARAMETER);
    if (failing("ImageGetCertificateData")) return FALSE;
    std::vector<uint8_t> image;
    if (!readThroughHandle(FileHandle, image)) return FALSE;
    bfp::SignedImageView view;
    // There is one certificate per image, so any index but 0 is past the end, just like index 0 of
    // an unsigned image.
    if (CertificateIndex != 0 || !bfp::parseSignedImage(image.data(), image.size(), &view))
        return fail(ERROR_NO_MORE_ITEMS);
    // A null buffer is an error here and not a successful size query, but the needed length is
    // stored in both cases.
    if (!Certificate || *RequiredLength < view.certificateLength) {
        *RequiredLength = static_cast<DWORD>(view.certificateLength);
        return fail(ERROR_INSUFFICIENT_BUFFER);
    }
    std::memcpy(Certificate, view.certificate, view.certificateLength);
    *RequiredLength = static_cast<DWORD>(view.certificateLength);
    return TRUE;
}

BOOL CryptQueryObject(DWORD dwObjectType, const void* pvObject, DWORD dwExpectedContentTypeFlags,
                      DWORD dwExpectedFormatTypeFlags, DWORD, DWORD* pdwMsgAndCertEncodingType,
                      DWORD* pdwContentType, DWORD* pdwFormatType, HCERTSTORE* phCertStore, HCRYPTMSG* phMsg,
                      const void** ppvContext)
{
    // The outputs are cleared before the first check, so a caller can close whatever it got after
    // any failure.
    if (phCertStore) *phCertStore = nullptr;
    if (phMsg) *phMsg = nullptr;
    if (ppvContext) *ppvContext = nullptr;
    if (!pvObject) return fail(static_cast<DWORD>(E_INVALIDARG));
    if (failing("CryptQueryObject")) return FALSE;
    if (!(dwExpectedFormatTypeFlags & CERT_QUERY_FORMAT_FLAG_BINARY)) return fail(CRYPT_E_NO_MATCH);
    PKCS7* p7 = nullptr;
    DWORD contentType = 0;
    if (dwObjectType == CERT_QUERY_OBJECT_FILE) {
        // The caller names the content it accepts. An image file counts as an embedded signature
        // and a memory blob as a bare signed message; if the matching flag is missing the answer
        // is CRYPT_E_NO_MATCH.
        if (!(dwExpectedContentTypeFlags & CERT_QUERY_CONTENT_FLAG_PKCS7_SIGNED_EMBED)) return fail(CRYPT_E_NO_MATCH);
        std::vector<uint8_t> image;
        if (!readByPath(static_cast<LPCWSTR>(pvObject), image)) return FALSE;
        bfp::SignedImageView view;
        if (!bfp::parseSignedImage(image.data(), image.size(), &view)) return fail(CRYPT_E_NO_MATCH);
        p7 = decodeSignedMessage(view.message, view.messageLength);
        contentType = CERT_QUERY_CONTENT_PKCS7_SIGNED_EMBED;
    } else if (dwObjectType == CERT_QUERY_OBJECT_BLOB) {
        if (!(dwExpectedContentTypeFlags & CERT_QUERY_CONTENT_FLAG_PKCS7_SIGNED)) return fail(CRYPT_E_NO_MATCH);
        const auto* blob = static_cast<const CRYPT_DATA_BLOB*>(pvObject);
        if (!blob->pbData && blob->cbData) return fail(static_cast<DWORD>(E_INVALIDARG));
        p7 = decodeSignedMessage(blob->pbData, blob->cbData);
        contentType = CERT_QUERY_CONTENT_PKCS7_SIGNED;
    } else {
        return fail(static_cast<DWORD>(E_INVALIDARG));
    }
    if (!p7) {
        ERR_clear_error();
        return fail(CRYPT_E_NO_MATCH);
    }
    if (pdwMsgAndCertEncodingType) *pdwMsgAndCertEncodingType = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;
    if (pdwContentType) *pdwContentType = contentType;
    if (pdwFormatType) *pdwFormatType = CERT_QUERY_FORMAT_BINARY;
    // The store must be made while p7 is still at hand. After that p7 goes to the new message or
    // is freed; the store's own references keep the certificates alive.
    if (phCertStore) *phCertStore = newStore(p7);
    if (phMsg) {
        *phMsg = newMessage(p7);
    } else {
        PKCS7_free(p7);
    }
    return TRUE;
}

HCRYPTMSG CryptMsgOpenToDecode(DWORD dwMsgEncodingType, DWORD, DWORD dwMsgType, HCRYPTPROV_LEGACY, void*, void*)
{
    // Only message types 0 and 2 are accepted. The new message is empty and waits for
    // CryptMsgUpdate.
    if (!(dwMsgEncodingType & PKCS_7_ASN_ENCODING) || (dwMsgType != 0 && dwMsgType != 2)) {
        SetLastError(static_cast<DWORD>(E_INVALIDARG));
        return nullptr;
    }
    return newMessage(nullptr);
}

BOOL CryptMsgUpdate(HCRYPTMSG hCryptMsg, const BYTE* pbData, DWORD cbData, BOOL fFinal)
{
    Message* m = liveMessage(hCryptMsg);
    if (!m || (!pbData && cbData)) return fail(static_cast<DWORD>(E_INVALIDARG));
    // A message that has been decoded takes no more data.
    if (m->p7) return fail(CRYPT_E_BAD_MSG);
    if (cbData) m->bytes.insert(m->bytes.end(), pbData, pbData + cbData);
    if (fFinal) {
        m->p7 = decodeSignedMessage(m->bytes.data(), m->bytes.size());
        // Dropped whether or not decoding worked. After a failure p7 is still null, so the message
        // can be filled again from the beginning.
        m->bytes.clear();
        if (!m->p7) {
            ERR_clear_error();
            return fail(CRYPT_E_ASN1_BADTAG);
        }
    }
    return TRUE;
}

BOOL CryptMsgGetParam(HCRYPTMSG hCryptMsg, DWORD dwParamType, DWORD dwIndex, void* pvData, DWORD* pcbData)
{
    Message* m = liveMessage(hCryptMsg);
    if (!m || !pcbData) return fail(static_cast<DWORD>(E_INVALIDARG));
    if (failing("CryptMsgGetParam")) return FALSE;
    // Data was opened for decoding but the final update has not succeeded yet.
    if (!m->p7) return fail(CRYPT_E_STREAM_MSG_NOT_READY);
    STACK_OF(PKCS7_SIGNER_INFO)* signers = PKCS7_get_signer_info(m->p7);
    const int count = sk_PKCS7_SIGNER_INFO_num(signers);
    if (dwParamType == CMSG_SIGNER_COUNT_PARAM) {
        // A missing signer list has a count of -1, which is reported as no signers.
        DWORD value = static_cast<DWORD>(count < 0 ? 0 : count);
        if (!pvData) {
            *pcbData = sizeof value;
            return TRUE;
        }
        if (*pcbData < sizeof value) {
            *pcbData = sizeof value;
            return fail(ERROR_MORE_DATA);
        }
        std::memcpy(pvData, &value, sizeof value);
        *pcbData = sizeof value;
        return TRUE;
    }
    if (dwParamType != CMSG_SIGNER_INFO_PARAM) return fail(CRYPT_E_INVALID_MSG_TYPE);
    // The negative count is tested first, because as a DWORD it would turn into a huge limit.
    if (count < 0 || dwIndex >= static_cast<DWORD>(count)) return fail(CRYPT_E_INVALID_INDEX);
    return packSignerInfo(signerData(sk_PKCS7_SIGNER_INFO_value(signers, static_cast<int>(dwIndex))), pvData, pcbData);
}

BOOL CryptMsgClose(HCRYPTMSG hCryptMsg)
{
    if (!hCryptMsg) return TRUE;
    State& s = state();
    {
        std::lock_guard<std::mutex> guard(s.lock);
        // Erasing under the lock decides which caller frees the message; a second close finds
        // nothing and gets ERROR_INVALID_HANDLE.
        if (!s.messages.erase(hCryptMsg)) return fail(ERROR_INVALID_HANDLE);
    }
    auto* m = static_cast<Message*>(hCryptMsg);
    PKCS7_free(m->p7);
    delete m;
    return TRUE;
}

HCERTSTORE CertOpenStore(LPCSTR lpszStoreProvider, DWORD, HCRYPTPROV_LEGACY, DWORD, const void* pvPara)
{
    // The provider is a small number dressed as a string pointer, so it is compared as a pointer
    // and never read as text.
    if (lpszStoreProvider == CERT_STORE_PROV_MEMORY) return newStore(nullptr);
    if (lpszStoreProvider == CERT_STORE_PROV_MSG) {
        Message* m = liveMessage(const_cast<void*>(pvPara));
        if (!m || !m->p7) {
            SetLastError(static_cast<DWORD>(E_INVALIDARG));
            return nullptr;
        }
        // The message stays open and remains the caller's to close.
        return newStore(m->p7);
    }
    SetLastError(ERROR_FILE_NOT_FOUND);
    return nullptr;
}

BOOL CertCloseStore(HCERTSTORE hCertStore, DWORD)
{
    if (!hCertStore) return TRUE;
    State& s = state();
    {
        std::lock_guard<std::mutex> guard(s.lock);
        if (!s.stores.erase(hCertStore)) return fail(ERROR_INVALID_HANDLE);
    }
    auto* store = static_cast<Store*>(hCertStore);
    // Gives back the store's references. Contexts found in this store hold their own and stay
    // valid.
    for (X509* x : store->certificates) X509_free(x);
    delete store;
    return TRUE;
}

BOOL CertFreeCertificateContext(PCCERT_CONTEXT pCertContext)
{
    if (!pCertContext) return TRUE;
    State& s = state();
    void* key = const_cast<CERT_CONTEXT*>(pCertContext);
    {
        std::lock_guard<std::mutex> guard(s.lock);
        // Only pointers handed out by newContext are in the set, so a caller's own CERT_CONTEXT is
        // refused.
        if (!s.contexts.erase(key)) return fail(ERROR_INVALID_HANDLE);
    }
    auto* c = reinterpret_cast<CertificateContext*>(key);
    X509_free(c->x509);
    delete c;
    return TRUE;
}

PCCERT_CONTEXT CertFindCertificateInStore(HCERTSTORE hCertStore, DWORD, DWORD, DWORD dwFindType,
                                          const void* pvFindPara, PCCERT_CONTEXT pPrevCertContext)
{
    Store* store = liveStore(hCertStore);
    CertificateContext* previous = pPrevCertContext ? liveContext(pPrevCertContext) : nullptr;
    size_t start = 0;
    if (store && previous) {
        // The search goes on behind the previous hit. Contexts and store share the same X509
        // object, so comparing pointers is enough. A previous context that is unknown or from
        // elsewhere leaves the start at 0.
        for (size_t i = 0; i < store->certificates.size(); ++i)
            if (store->certificates[i] == previous->x509) start = i + 1;
    }
    // The previous context is used up even when the call then fails, so the caller must not free
    // it again.
    if (pPrevCertContext) CertFreeCertificateContext(pPrevCertContext);
    if (!store || !pvFindPara || dwFindType != CERT_FIND_SUBJECT_CERT) {
        SetLastError(static_cast<DWORD>(E_INVALIDARG));
        return nullptr;
    }
    if (failing("CertFindCertificateInStore")) return nullptr;
    // Only issuer and serial number count. They are compared in the form that signerData and
    // newContext produce, DER and little-endian, so both can be copied straight from a
    // CMSG_SIGNER_INFO.
    const auto* wanted = static_cast<const CERT_INFO*>(pvFindPara);
    const std::vector<BYTE> issuer(wanted->Issuer.pbData, wanted->Issuer.pbData + wanted->Issuer.cbData);
    const std::vector<BYTE> serial(wanted->SerialNumber.pbData,
                                   wanted->SerialNumber.pbData + wanted->SerialNumber.cbData);
    for (size_t i = start; i < store->certificates.size(); ++i) {
        X509* x = store->certificates[i];
        if (nameBytes(X509_get_issuer_name(x)) == issuer && littleEndianInteger(X509_get0_serialNumber(x)) == serial)
            return newContext(x, hCertStore);
    }
    SetLastError(CRYPT_E_NOT_FOUND);
    return nullptr;
}

DWORD CertGetNameStringW(PCCERT_CONTEXT pCertContext, DWORD dwType, DWORD dwFlags, void*, LPWSTR pszNameString,
                         DWORD cchNameString)
{
    CertificateContext* c = pCertContext ? liveContext(pCertContext) : nullptr;
    if (!c || dwType != CERT_NAME_SIMPLE_DISPLAY_TYPE) {
        SetLastError(static_cast<DWORD>(E_INVALIDARG));
        return 0;
    }
    if (failing("CertGetNameStringW")) return 0;
    const X509_NAME* name = (dwFlags & CERT_NAME_ISSUER_FLAG) ? X509_get_issuer_name(c->x509) : X509_get_subject_name(c->x509);
    std::wstring text;
    // The first kind of name that is present wins, in this order, even if its text is empty.
    for (int nid : {NID_commonName, NID_organizationalUnitName, NID_organizationName, NID_pkcs9_emailAddress}) {
        int at = X509_NAME_get_index_by_NID(const_cast<X509_NAME*>(name), nid, -1);
        if (at >= 0) {
            text = asn1Text(X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, at)));
            break;
        }
    }
    // Counted in characters with the terminator, so a certificate without any of these names gives
    // 1, while 0 is kept for errors.
    const DWORD needed = static_cast<DWORD>(text.size() + 1);
    if (!pszNameString || cchNameString == 0) return needed;
    // A long name is cut and still terminated: seven characters into room for four gives three and
    // the terminator, and the result is 4.
    const DWORD copied = std::min<DWORD>(cchNameString - 1, static_cast<DWORD>(text.size()));
    std::memcpy(pszNameString, text.data(), copied * sizeof(wchar_t));
    pszNameString[copied] = L'\0';
    return copied + 1;
}

BOOL CryptDecodeObject(DWORD dwCertEncodingType, LPCSTR lpszStructType, const BYTE* pbEncoded, DWORD cbEncoded,
                       DWORD, void* pvStructInfo, DWORD* pcbStructInfo)
{
    if (!lpszStructType || !pcbStructInfo || (!pbEncoded && cbEncoded) ||
        !(dwCertEncodingType & (X509_ASN_ENCODING | PKCS_7_ASN_ENCODING)))
        return fail(static_cast<DWORD>(E_INVALIDARG));
    if (failing("CryptDecodeObject")) return FALSE;
    // The structure type is either a small number or a pointer to an OID text, so it is first
    // compared as a number.
    const uintptr_t id = reinterpret_cast<uintptr_t>(lpszStructType);
    if (id == reinterpret_cast<uintptr_t>(kSignerInfoStruct)) {
        const unsigned char* p = pbEncoded;
        PKCS7_SIGNER_INFO* si = d2i_PKCS7_SIGNER_INFO(nullptr, &p, cbEncoded);
        if (!si) {
            ERR_clear_error();
            return fail(CRYPT_E_ASN1_BADTAG);
        }
        // Copied out so that the OpenSSL object can be freed before the result is packed.
        const SignerData d = signerData(si);
        PKCS7_SIGNER_INFO_free(si);
        return packSignerInfo(d, pvStructInfo, pcbStructInfo);
    }
    if (id == reinterpret_cast<uintptr_t>(PKCS_UTC_TIME) || id == reinterpret_cast<uintptr_t>(X509_CHOICE_OF_TIME)) {
        // PKCS_UTC_TIME admits only the UTCTime form; X509_CHOICE_OF_TIME takes both.
        BOOL ok = decodeTime(pbEncoded, cbEncoded, id == reinterpret_cast<uintptr_t>(PKCS_UTC_TIME), pvStructInfo,
                             pcbStructInfo);
        ERR_clear_error();
        return ok;
    }
    // Values up to 0xFFFF are numbers and not addresses, so the text comparison must not touch
    // them.
    if (id == reinterpret_cast<uintptr_t>(SPC_SP_OPUS_INFO_STRUCT) ||
        (id > 0xFFFF && std::strcmp(lpszStructType, SPC_SP_OPUS_INFO_OBJID) == 0)) {
        BOOL ok = decodeOpusInfo(pbEncoded, cbEncoded, pvStructInfo, pcbStructInfo);
        ERR_clear_error();
        return ok;
    }
    return fail(ERROR_FILE_NOT_FOUND);
}

// ---- Control -------------------------------------------------------------------

extern "C" {

void bfsim_wintrust_reset(void)
{
    State& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    // Read again at each reset, so the variable decides the folder until
    // bfsim_wintrust_set_trust_store replaces it.
    const char* env = std::getenv("BFSIM_TRUST_STORE");
    s.trustStore = env ? env : "";
    // Open stores, messages, contexts and verify states are left alone, because their owners may
    // still close them. The open counts therefore carry over a reset.
    s.failures.clear();
    s.verifyCount = 0;
    s.lastStateAction = -1;
    s.lastHadHandle = 0;
    s.lastSpecific = 0;
    s.lastIndex = -1;
    s.filesOpened = 0;
}

void bfsim_wintrust_set_trust_store(const char* folder)
{
    State& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    // Null means no folder, which leaves every chain without a trusted root.
    s.trustStore = folder ? folder : "";
}

// Makes one locked getter per counter, so a test can read the values while other threads verify.
#define BFSIM_WINTRUST_READ(name, field)      \
    int name(void)                            \
    {                                         \
        State& s = state();                   \
        std::lock_guard<std::mutex> g(s.lock); \
        return s.field;                       \
    }
BFSIM_WINTRUST_READ(bfsim_wintrust_verify_count, verifyCount)
BFSIM_WINTRUST_READ(bfsim_wintrust_last_state_action, lastStateAction)
BFSIM_WINTRUST_READ(bfsim_wintrust_last_had_handle, lastHadHandle)
BFSIM_WINTRUST_READ(bfsim_wintrust_last_specific, lastSpecific)
BFSIM_WINTRUST_READ(bfsim_wintrust_last_index, lastIndex)
BFSIM_WINTRUST_READ(bfsim_wintrust_files_opened, filesOpened)
#undef BFSIM_WINTRUST_READ

int bfsim_wintrust_open_states(void)
{
    // Tokens handed out by WTD_STATEACTION_VERIFY and not yet returned by WTD_STATEACTION_CLOSE.
    State& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    return static_cast<int>(s.verifyStates.size());
}

int bfsim_wintrust_open_handles(void)
{
    // Stores, messages and certificate contexts together; a test that compares the value before
    // and after can find a handle left open.
    State& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    return static_cast<int>(s.stores.size() + s.messages.size() + s.contexts.size());
}

void bfsim_wintrust_fail(const char* call, uint32_t error, int skip)
{
    if (!call) return;
    State& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    // Replaces an earlier setting for the same name, and an error of 0 switches it off. The name
    // must match the text the function passes to failing, such as "CryptDecodeObject".
    s.failures[call] = Failure{error, skip < 0 ? 0 : skip};
}

}  // extern "C"
