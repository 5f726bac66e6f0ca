/*
 * Makes signed copies of programs with test certificates, in deliberately good and bad variants.
 * The TestSigning constructor fills Keys from PEM files in the folder, or makes and saves new
 * ones, and the later calls only read them. makeCopy hashes the program with SHA-256, signDigest
 * wraps that digest in a PKCS #7 message, and blockFor frames the message as a block that is
 * appended after the program's bytes. Publisher information goes in as a signed attribute, while
 * time stamps and nested signatures are added after signing as unsigned ones. Check ok() before
 * asking for signatures.
 */
#include "tests/support/TestSigning.h"

#include <sys/stat.h>

#include <openssl/asn1t.h>
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/pkcs7.h>
#include <openssl/rand.h>
#include <openssl/sha.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <map>

// The publisher's opus information as Authenticode encodes it (written here on
// its own, so that the reader in the platform is checked against another coder).
typedef struct {
    // Index of the union member in use, counted in the order of the ASN1_CHOICE template below: 0
    // is unicode, 1 is ascii. It must be set together with the pointer, because both the encoder
    // and the free function choose the member by it.
    int type;
    union {
        ASN1_BMPSTRING* unicode;
        ASN1_IA5STRING* ascii;
    } value;
} BFT_SPC_STRING;

// Same scheme as BFT_SPC_STRING: type 0 is url, 1 is moniker, 2 is file.
typedef struct {
    int type;
    union {
        ASN1_IA5STRING* url;
        ASN1_OCTET_STRING* moniker;
        BFT_SPC_STRING* file;
    } value;
} BFT_SPC_LINK;

// Each field is optional: a null pointer is simply left out of the encoding.
typedef struct {
    BFT_SPC_STRING* programName;
    BFT_SPC_LINK* moreInfo;
    BFT_SPC_LINK* publisherInfo;
} BFT_SPC_SP_OPUS_INFO;

// These templates drive the generated new, free and i2d functions, so the order of alternatives
// and their tag numbers define the encoded bytes. The file alternative is tagged explicitly
// because it is itself a CHOICE, and ASN.1 does not allow implicit tagging of a CHOICE.
ASN1_CHOICE(BFT_SPC_STRING) = {
    ASN1_IMP(BFT_SPC_STRING, value.unicode, ASN1_BMPSTRING, 0),
    ASN1_IMP(BFT_SPC_STRING, value.ascii, ASN1_IA5STRING, 1),
} ASN1_CHOICE_END(BFT_SPC_STRING)

ASN1_CHOICE(BFT_SPC_LINK) = {
    ASN1_IMP(BFT_SPC_LINK, value.url, ASN1_IA5STRING, 0),
    ASN1_IMP(BFT_SPC_LINK, value.moniker, ASN1_OCTET_STRING, 1),
    ASN1_EXP(BFT_SPC_LINK, value.file, BFT_SPC_STRING, 2),
} ASN1_CHOICE_END(BFT_SPC_LINK)

ASN1_SEQUENCE(BFT_SPC_SP_OPUS_INFO) = {
    ASN1_EXP_OPT(BFT_SPC_SP_OPUS_INFO, programName, BFT_SPC_STRING, 0),
    ASN1_EXP_OPT(BFT_SPC_SP_OPUS_INFO, moreInfo, BFT_SPC_LINK, 1),
    ASN1_EXP_OPT(BFT_SPC_SP_OPUS_INFO, publisherInfo, BFT_SPC_LINK, 2),
} ASN1_SEQUENCE_END(BFT_SPC_SP_OPUS_INFO)

DECLARE_ASN1_FUNCTIONS(BFT_SPC_STRING)
IMPLEMENT_ASN1_FUNCTIONS(BFT_SPC_STRING)
DECLARE_ASN1_FUNCTIONS(BFT_SPC_LINK)
IMPLEMENT_ASN1_FUNCTIONS(BFT_SPC_LINK)
DECLARE_ASN1_FUNCTIONS(BFT_SPC_SP_OPUS_INFO)
IMPLEMENT_ASN1_FUNCTIONS(BFT_SPC_SP_OPUS_INFO)

namespace bftest {
namespace {

// Type of the signed attribute that carries the opus information.
const char kOpusInfoOid[] = "1.3.6.1.4.1.311.2.1.12";
// Type of the unsigned attribute whose values are whole nested PKCS #7 messages.
const char kNestedOid[] = "1.3.6.1.4.1.311.2.4.1";
// Last eight bytes of a block. There is no terminating zero, so sizeof gives exactly the 8 bytes
// that blockFor writes.
const char kBlockTag[8] = {'B', 'F', 'A', 'U', 'T', 'H', 'S', 'G'};

// Owns one key and its certificate. Copying is deleted because two owners would free the same
// pointers; either pointer may be null, which the free functions accept.
struct Identity {
    EVP_PKEY* key = nullptr;
    X509* cert = nullptr;
    Identity() = default;
    Identity(const Identity&) = delete;
    Identity& operator=(const Identity&) = delete;
    ~Identity()
    {
        EVP_PKEY_free(key);
        X509_free(cert);
    }
};

bool writeFile(const std::string& path, const std::vector<uint8_t>& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

// An empty file counts as read and leaves bytes empty, so a caller that needs content must check
// for that itself.
bool readFile(const std::string& path, std::vector<uint8_t>& bytes)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}

// May leave only one of the two pointers set when it returns false; the constructor frees such
// leftovers before making new identities.
bool loadIdentity(const std::string& base, Identity& id)
{
    BIO* k = BIO_new_file((base + ".key").c_str(), "r");
    BIO* c = BIO_new_file((base + ".pem").c_str(), "r");
    if (k) id.key = PEM_read_bio_PrivateKey(k, nullptr, nullptr, nullptr);
    if (c) id.cert = PEM_read_bio_X509(c, nullptr, nullptr, nullptr);
    BIO_free(k);
    BIO_free(c);
    // Missing files are normal on first use, so their errors must not linger in OpenSSL's queue.
    ERR_clear_error();
    return id.key && id.cert;
}

bool saveIdentity(const std::string& base, const Identity& id)
{
    BIO* k = BIO_new_file((base + ".key").c_str(), "w");
    BIO* c = BIO_new_file((base + ".pem").c_str(), "w");
    // No cipher is given, so the key is stored unencrypted and loadIdentity needs no passphrase.
    bool ok = k && c && PEM_write_bio_PrivateKey(k, id.key, nullptr, nullptr, 0, nullptr, nullptr) == 1 &&
              PEM_write_bio_X509(c, id.cert) == 1;
    BIO_free(k);
    BIO_free(c);
    return ok;
}

// Adds one extension from its OpenSSL configuration text, such as "critical,CA:TRUE". Call it
// before X509_sign, as the signature covers the extensions.
bool addExtension(X509* cert, X509* issuer, int nid, const char* value)
{
    X509V3_CTX ctx;
    // The values used here are plain text, so no configuration database is needed.
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    if (!ext) return false;
    bool ok = X509_add_ext(cert, ext, -1) == 1;
    // X509_add_ext stores its own copy, so ext is released whether or not adding worked.
    X509_EXTENSION_free(ext);
    return ok;
}

// A new key and certificate named `commonName`; self-signed without an issuer.
bool makeIdentity(const std::string& commonName, const Identity* issuer, bool ca, Identity& id)
{
    id.key = EVP_EC_gen("P-256");
    id.cert = X509_new();
    if (!id.key || !id.cert) return false;
    // The field counts from zero: 2 means X.509 version 3, which extensions require.
    X509_set_version(id.cert, 2);
    BIGNUM* serial = BN_new();
    // PKCS #7 refers to a signer's certificate by issuer name and serial number, so certificates
    // from the same root need different serials.
    BN_rand(serial, 64, BN_RAND_TOP_ONE, BN_RAND_BOTTOM_ANY);
    BN_to_ASN1_INTEGER(serial, X509_get_serialNumber(id.cert));
    BN_free(serial);
    // Valid from a day before now, which tolerates clocks that run somewhat behind, until 3,650
    // days after now.
    X509_gmtime_adj(X509_getm_notBefore(id.cert), -24 * 3600L);
    X509_gmtime_adj(X509_getm_notAfter(id.cert), 10L * 365 * 24 * 3600);
    X509_NAME* name = X509_get_subject_name(id.cert);
    // UTF8String set directly: no length bound, so that a huge name can be made.
    X509_NAME_add_entry_by_txt(name, "CN", V_ASN1_UTF8STRING, reinterpret_cast<const unsigned char*>(commonName.data()),
                               static_cast<int>(commonName.size()), -1, 0);
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("Brackenfold Tests"), -1,
                               -1, 0);
    // Without an issuer the certificate names and signs itself. The subject must be filled in by
    // this point, since it is then also read as the issuer name.
    X509* issuerCert = issuer ? issuer->cert : id.cert;
    EVP_PKEY* issuerKey = issuer ? issuer->key : id.key;
    X509_set_issuer_name(id.cert, X509_get_subject_name(issuerCert));
    X509_set_pubkey(id.cert, id.key);
    if (ca) {
        if (!addExtension(id.cert, issuerCert, NID_basic_constraints, "critical,CA:TRUE")) return false;
        if (!addExtension(id.cert, issuerCert, NID_key_usage, "critical,keyCertSign,cRLSign")) return false;
    } else {
        if (!addExtension(id.cert, issuerCert, NID_basic_constraints, "CA:FALSE")) return false;
        if (!addExtension(id.cert, issuerCert, NID_key_usage, "critical,digitalSignature")) return false;
    }
    // Signing comes last because it covers every field set above. X509_sign returns the
    // signature's size, or 0 on failure.
    return X509_sign(id.cert, issuerKey, EVP_sha256()) > 0;
}

// Encodes in two passes, first to measure and then to write; an empty result means failure.
std::vector<uint8_t> toDer(PKCS7* p7)
{
    std::vector<uint8_t> out;
    int n = i2d_PKCS7(p7, nullptr);
    if (n <= 0) return out;
    out.resize(static_cast<size_t>(n));
    // i2d_PKCS7 moves the pointer it is given past the written bytes, so it gets a separate
    // variable.
    unsigned char* p = out.data();
    i2d_PKCS7(p7, &p);
    return out;
}

// Registers the OID on first use and finds that registration on later calls, since signDigest asks
// again for each signature.
int nidOf(const char* oid, const char* name)
{
    int nid = OBJ_txt2nid(oid);
    if (nid == NID_undef) nid = OBJ_create(oid, name, name);
    return nid;
}

// Builds the publisher information and returns its DER inside a plain ASN1_STRING, which the
// caller adds as a V_ASN1_SEQUENCE attribute so that the bytes go in as they are. Returns null
// when encoding fails.
ASN1_STRING* opusInfo()
{
    BFT_SPC_SP_OPUS_INFO* info = BFT_SPC_SP_OPUS_INFO_new();
    info->programName = BFT_SPC_STRING_new();
    info->programName->type = 0;
    info->programName->value.unicode = ASN1_BMPSTRING_new();
    // BMPString: UTF-16 big-endian.
    std::string bmp;
    // A zero byte before each character is enough for ASCII: "Br" becomes 00 42 00 72. A program
    // name with other characters would need a real conversion.
    for (const char* c = kTestProgramName; *c; ++c) {
        bmp.push_back('\0');
        bmp.push_back(*c);
    }
    ASN1_STRING_set(info->programName->value.unicode, bmp.data(), static_cast<int>(bmp.size()));
    info->moreInfo = BFT_SPC_LINK_new();
    info->moreInfo->type = 0;
    info->moreInfo->value.url = ASN1_IA5STRING_new();
    ASN1_STRING_set(info->moreInfo->value.url, kTestMoreInfoUrl, -1);
    info->publisherInfo = BFT_SPC_LINK_new();
    info->publisherInfo->type = 0;
    info->publisherInfo->value.url = ASN1_IA5STRING_new();
    ASN1_STRING_set(info->publisherInfo->value.url, kTestPublisherUrl, -1);
    unsigned char* der = nullptr;
    int n = i2d_BFT_SPC_SP_OPUS_INFO(info, &der);
    // Also frees the strings and links attached above, as info owns them.
    BFT_SPC_SP_OPUS_INFO_free(info);
    if (n <= 0) return nullptr;
    ASN1_STRING* out = ASN1_STRING_new();
    ASN1_STRING_set(out, der, n);
    OPENSSL_free(der);
    return out;
}

// A time-stamp counter-signature over the signer's encrypted digest.
bool addTimeStamp(PKCS7_SIGNER_INFO* si, const Identity& authority)
{
    PKCS7_SIGNER_INFO* cs = PKCS7_SIGNER_INFO_new();
    bool ok = PKCS7_SIGNER_INFO_set(cs, authority.cert, authority.key, EVP_sha256()) == 1;
    // A fixed time rather than the current one, so tests can compare against kTestTimeStampUnix.
    ASN1_UTCTIME* when = ASN1_UTCTIME_set(nullptr, static_cast<time_t>(kTestTimeStampUnix));
    ok = ok && when && PKCS7_add_signed_attribute(cs, NID_pkcs9_signingTime, V_ASN1_UTCTIME, when) == 1;
    // The signer info takes over the attribute value only when adding succeeds; otherwise it is
    // still ours to free.
    if (!ok) ASN1_UTCTIME_free(when);
    unsigned char md[SHA256_DIGEST_LENGTH];
    // The counter-signature vouches for the main signature's bytes, not for the program's digest,
    // so enc_digest must already be filled in by PKCS7_final.
    SHA256(ASN1_STRING_get0_data(si->enc_digest), static_cast<size_t>(ASN1_STRING_length(si->enc_digest)), md);
    ASN1_OCTET_STRING* digest = ASN1_OCTET_STRING_new();
    ASN1_OCTET_STRING_set(digest, md, sizeof md);
    // PKCS7_SIGNER_INFO_sign signs the attributes as they stand, so the message digest has to be
    // put in by hand first.
    ok = ok && PKCS7_add_signed_attribute(cs, NID_pkcs9_messageDigest, V_ASN1_OCTET_STRING, digest) == 1;
    ok = ok && PKCS7_SIGNER_INFO_sign(cs) == 1;
    unsigned char* der = nullptr;
    int n = ok ? i2d_PKCS7_SIGNER_INFO(cs, &der) : 0;
    PKCS7_SIGNER_INFO_free(cs);
    if (n <= 0) return false;
    ASN1_STRING* value = ASN1_STRING_new();
    ASN1_STRING_set(value, der, n);
    OPENSSL_free(der);
    // Goes into the unsigned attributes, which leaves the main signature valid.
    return PKCS7_add_attribute(si, NID_pkcs9_countersignature, V_ASN1_SEQUENCE, value) == 1;
}

// A signed message embedding the digest, by `id`; nested signatures as the values of one attribute.
std::vector<uint8_t> signDigest(const unsigned char* digest, const Identity& id, const Identity* timeStamp,
                                const std::vector<std::vector<uint8_t>>& nested)
{
    // Stays empty unless every step succeeds; callers take empty as failure.
    std::vector<uint8_t> out;
    // PKCS7_BINARY keeps the digest bytes from being altered by text line-ending conversion.
    const int flags = PKCS7_BINARY | PKCS7_NOSMIMECAP;
    BIO* in = BIO_new_mem_buf(digest, SHA256_DIGEST_LENGTH);
    // PKCS7_PARTIAL holds back the signing, so the signer and its attributes can be added before
    // PKCS7_final reads the content. Without PKCS7_DETACHED the 32 digest bytes are embedded in
    // the message.
    PKCS7* p7 = PKCS7_sign(nullptr, nullptr, nullptr, in, flags | PKCS7_PARTIAL);
    PKCS7_SIGNER_INFO* si = p7 ? PKCS7_sign_add_signer(p7, id.cert, id.key, EVP_sha256(), flags) : nullptr;
    bool ok = si != nullptr;
    if (ok) {
        ASN1_STRING* opus = opusInfo();
        // Must precede PKCS7_final, since signed attributes are part of what gets signed.
        ok = opus && PKCS7_add_signed_attribute(si, nidOf(kOpusInfoOid, "bftestOpusInfo"), V_ASN1_SEQUENCE, opus) == 1;
    }
    ok = ok && PKCS7_final(p7, in, flags) == 1;
    // From here on only unsigned attributes change, so the finished signature still holds.
    if (ok && timeStamp) ok = addTimeStamp(si, *timeStamp);
    if (ok && !nested.empty()) {
        ASN1_OBJECT* oid = OBJ_txt2obj(kNestedOid, 1);
        // Creates the attribute with the first nested message as its value; the loop below adds
        // the others to the same attribute instead of making new ones.
        X509_ATTRIBUTE* attribute = X509_ATTRIBUTE_create_by_OBJ(nullptr, oid, V_ASN1_SEQUENCE, nested[0].data(),
                                                                 static_cast<int>(nested[0].size()));
        ASN1_OBJECT_free(oid);
        ok = attribute != nullptr;
        for (size_t i = 1; ok && i < nested.size(); ++i)
            ok = X509_ATTRIBUTE_set1_data(attribute, V_ASN1_SEQUENCE, nested[i].data(),
                                          static_cast<int>(nested[i].size())) == 1;
        // The list already exists if a time stamp was added, and is created here otherwise.
        if (ok && !si->unauth_attr) si->unauth_attr = sk_X509_ATTRIBUTE_new_null();
        ok = ok && sk_X509_ATTRIBUTE_push(si->unauth_attr, attribute) > 0;
        // After a successful push the list owns the attribute; before that it must be freed here.
        if (!ok) X509_ATTRIBUTE_free(attribute);
    }
    if (ok) out = toDer(p7);
    PKCS7_free(p7);
    BIO_free(in);
    ERR_clear_error();
    return out;
}

// Frames a message as header, message, zero padding, block length and tag. For a 1,003-byte
// message the header length is 1,011, padding brings the block to 1,016, and the 12-byte trailer
// makes 1,028 in all.
std::vector<uint8_t> blockFor(const std::vector<uint8_t>& message)
{
    std::vector<uint8_t> block;
    // Counts the 8 header bytes and the message but not the padding, so a reader can find the
    // message's exact end.
    const uint32_t length = static_cast<uint32_t>(8 + message.size());
    // Little-endian, lowest byte first: 1,011 is written as F3 03 00 00.
    for (int i = 0; i < 4; ++i) block.push_back(static_cast<uint8_t>(length >> (8 * i)));
    block.push_back(0x00);  // revision 2.0
    block.push_back(0x02);
    block.push_back(0x02);  // PKCS #7 signed data
    block.push_back(0x00);
    block.insert(block.end(), message.begin(), message.end());
    while (block.size() % 8) block.push_back(0);
    // Taken after padding and before the trailer, so it covers neither itself nor the tag. A
    // reader starting at the end of the file can step back by it to the block's start.
    const uint32_t blockLength = static_cast<uint32_t>(block.size());
    for (int i = 0; i < 4; ++i) block.push_back(static_cast<uint8_t>(blockLength >> (8 * i)));
    block.insert(block.end(), kBlockTag, kBlockTag + sizeof kBlockTag);
    return block;
}

// The single table behind all three name functions. A new SignedKind needs an entry here, or
// signedKindName throws std::out_of_range and allSignedKinds leaves it out; it needs a case in
// makeCopy as well.
const std::map<SignedKind, const char*>& kindNames()
{
    static const std::map<SignedKind, const char*> names = {
        {SignedKind::Signed, "signed"},
        {SignedKind::OtherSigner, "other"},
        {SignedKind::Unsigned, "unsigned"},
        {SignedKind::Tampered, "tampered"},
        {SignedKind::Untrusted, "untrusted"},
        {SignedKind::Nested, "nested"},
        {SignedKind::NestedForged, "nested-forged"},
        {SignedKind::NestedTwo, "nested-two"},
        {SignedKind::NoTimeStamp, "no-timestamp"},
        {SignedKind::HugeName, "huge-name"},
    };
    return names;
}

}  // namespace

const char* signedKindName(SignedKind kind) { return kindNames().at(kind); }

// Matches the whole name, case included, and leaves *kind untouched when nothing matches.
bool signedKindFromName(const std::string& name, SignedKind* kind)
{
    for (const auto& entry : kindNames())
        if (name == entry.second) {
            *kind = entry.first;
            return true;
        }
    return false;
}

// The map is sorted by key, so kinds come in the order the enum declares them.
std::vector<SignedKind> allSignedKinds()
{
    std::vector<SignedKind> kinds;
    for (const auto& entry : kindNames()) kinds.push_back(entry.first);
    return kinds;
}

struct TestSigning::Keys {
    Identity root, signer, other, strayRoot, stray, huge, timeStamp;
    // Stays false until the constructor has loaded or made the complete set.
    bool ok = false;
};

// Loads all seven identities or, if any is missing, makes all seven anew: certificates signed by
// an old root would not chain to a new one. The mkdir results are ignored because the folders may
// already exist; a folder that cannot be made shows up when saving fails. Only the last path level
// is created, so the parent must exist.
TestSigning::TestSigning(const std::string& folder) : m_keys(new Keys), m_folder(folder)
{
    Keys& k = *m_keys;
    ::mkdir(folder.c_str(), 0700);
    ::mkdir((folder + "/trusted").c_str(), 0700);
    const std::string base = folder + "/";
    struct Entry {
        const char* file;
        Identity* id;
        std::string name;
        Identity* issuer;
        bool ca;
    };
    // Issuers must stand before the certificates they sign, because makeIdentity uses the issuer's
    // key and name. The stray entry deliberately carries the test signer's name, so only its chain
    // tells the two apart. The huge name is 23 + 4,000 = 4,023 characters.
    const Entry entries[] = {
        {"root", &k.root, kTestRoot, nullptr, true},
        {"signer", &k.signer, kTestSigner, &k.root, false},
        {"other", &k.other, kTestOtherSigner, &k.root, false},
        {"stray-root", &k.strayRoot, kTestStrayRoot, nullptr, true},
        {"stray", &k.stray, kTestSigner, &k.strayRoot, false},
        {"huge", &k.huge, std::string(kTestSigner) + std::string(4000, 'x'), &k.root, false},
        {"timestamp", &k.timeStamp, "Brackenfold Test Time Stamping", &k.root, false},
    };
    bool loaded = true;
    for (const Entry& e : entries) loaded = loaded && loadIdentity(base + e.file, *e.id);
    if (!loaded) {
        bool made = true;
        // makeIdentity overwrites the pointers without freeing them, so whatever was loaded before
        // the first miss is released here.
        for (const Entry& e : entries) {
            EVP_PKEY_free(e.id->key);
            X509_free(e.id->cert);
            e.id->key = nullptr;
            e.id->cert = nullptr;
        }
        for (const Entry& e : entries)
            made = made && makeIdentity(e.name, e.issuer, e.ca, *e.id) && saveIdentity(base + e.file, *e.id);
        // Only this root enters the trusted folder. Putting the stray root there too would make
        // the Untrusted and NestedForged copies pass as genuine.
        BIO* trusted = made ? BIO_new_file((folder + "/trusted/root.pem").c_str(), "w") : nullptr;
        made = trusted && PEM_write_bio_X509(trusted, k.root.cert) == 1;
        BIO_free(trusted);
        loaded = made;
    }
    k.ok = loaded;
    ERR_clear_error();
}

// Defined here, where Keys is complete; the unique_ptr could not delete it from the header.
TestSigning::~TestSigning() = default;

bool TestSigning::ok() const { return m_keys->ok; }

std::string TestSigning::trustStore() const { return m_folder + "/trusted"; }

// Returns just the block, without changing or including the image; empty when signing fails.
std::vector<uint8_t> TestSigning::signatureBlock(const std::vector<uint8_t>& image)
{
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(image.data(), image.size(), digest);
    std::vector<uint8_t> message = signDigest(digest, m_keys->signer, &m_keys->timeStamp, {});
    return message.empty() ? message : blockFor(message);
}

// Hashes the whole program as read, signs the digest as the kind asks, and writes the program
// followed by the block. Nothing is written if reading or signing fails.
bool TestSigning::makeCopy(SignedKind kind, const std::string& program, const std::string& output)
{
    if (!ok()) return false;
    std::vector<uint8_t> image;
    if (!readFile(program, image) || image.empty()) return false;
    if (kind == SignedKind::Unsigned) return writeFile(output, image);
    Keys& k = *m_keys;
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(image.data(), image.size(), digest);
    std::vector<uint8_t> message;
    switch (kind) {
    case SignedKind::Signed:
    case SignedKind::Tampered:
        message = signDigest(digest, k.signer, &k.timeStamp, {});
        break;
    case SignedKind::OtherSigner:
        message = signDigest(digest, k.other, &k.timeStamp, {});
        break;
    case SignedKind::Untrusted:
        message = signDigest(digest, k.stray, &k.timeStamp, {});
        break;
    case SignedKind::Nested:
        // Both signatures cover the same digest; the inner one is a complete message with its own
        // time stamp.
        message = signDigest(digest, k.other, &k.timeStamp, {signDigest(digest, k.signer, &k.timeStamp, {})});
        break;
    case SignedKind::NestedForged:
        message = signDigest(digest, k.other, &k.timeStamp, {signDigest(digest, k.stray, &k.timeStamp, {})});
        break;
    case SignedKind::NestedTwo:
        // Neither inner signature is time-stamped; only the primary one is.
        message = signDigest(digest, k.other, &k.timeStamp,
                             {signDigest(digest, k.other, nullptr, {}), signDigest(digest, k.signer, nullptr, {})});
        break;
    case SignedKind::NoTimeStamp:
        message = signDigest(digest, k.signer, nullptr, {});
        break;
    case SignedKind::HugeName:
        message = signDigest(digest, k.huge, &k.timeStamp, {});
        break;
    // Already handled above; listed so that the switch names every kind.
    case SignedKind::Unsigned:
        break;
    }
    if (message.empty()) return false;
    // The flip comes after hashing, so the digest no longer matches, and before the block is
    // appended, so the middle byte belongs to the program and the signature itself stays intact.
    // In a 1,001-byte program it hits offset 500.
    if (kind == SignedKind::Tampered) image[image.size() / 2] ^= 0x01;
    const std::vector<uint8_t> block = blockFor(message);
    image.insert(image.end(), block.begin(), block.end());
    return writeFile(output, image);
}

}  // namespace bftest
