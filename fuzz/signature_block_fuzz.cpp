// The signature block of an executable and everything read from it: the
// block's place in the image, the PKCS #7 message, its signer and attributes
// (opus information, counter-signature, signing time), the nested messages and
// the certificates they carry. The first byte chooses whether the rest is an
// image or a bare message. Every call stays inside its buffers and releases
// every handle.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "platform/control.h"
#include "platform/windows.h"

namespace {

const DWORD kEncoding = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;

// Runs the two-step size protocol on one decoder: ask for the size, then decode. A refused size
// query ends the check quietly, but once a size was given the decode into a buffer of that size
// must succeed.
template <typename Decode>
void sized(Decode decode)
{
    DWORD size = 0;
    // Sizes over 16 MiB (1 << 24) are skipped to bound the allocation.
    if (!decode(nullptr, &size) || size == 0 || size > (1u << 24)) return;
    std::vector<uint8_t> buffer(size);
    DWORD small = size - 1;
    if (decode(buffer.data(), &small)) std::abort();  // a buffer one byte short must be refused
    if (!decode(buffer.data(), &size)) std::abort();
}

// Tries the value as each of the four structures whatever its attribute's identifier says, so the
// decoders also meet data of the wrong kind and have to refuse it.
void decodeValue(const CRYPT_ATTR_BLOB& value)
{
    for (LPCSTR type : {static_cast<LPCSTR>(SPC_SP_OPUS_INFO_OBJID), PKCS7_SIGNER_INFO, PKCS_UTC_TIME, X509_CHOICE_OF_TIME})
        sized([&](void* out, DWORD* size) {
            return CryptDecodeObject(kEncoding, type, value.pbData, value.cbData, 0, out, size) == TRUE;
        });
}

// Walks the signer's attributes and looks up its certificate, calling itself for nested
// signatures. depth is the number of nested levels still allowed; with 2 at the top, a message
// inside a message inside the outer one is the last one read.
void readMessage(HCRYPTMSG message, HCERTSTORE store, int depth)
{
    DWORD size = 0;
    if (!CryptMsgGetParam(message, CMSG_SIGNER_INFO_PARAM, 0, nullptr, &size) || size > (1u << 24)) return;
    std::vector<uint8_t> buffer(size);
    if (!CryptMsgGetParam(message, CMSG_SIGNER_INFO_PARAM, 0, buffer.data(), &size)) std::abort();
    // The signer's blobs and attribute arrays are reached through pointers in this structure, so
    // buffer has to stay alive and unchanged until the certificate lookup below.
    const auto* signer = reinterpret_cast<const CMSG_SIGNER_INFO*>(buffer.data());
    for (const CRYPT_ATTRIBUTES* attributes : {&signer->AuthAttrs, &signer->UnauthAttrs}) {
        for (DWORD i = 0; i < attributes->cAttr; ++i) {
            const CRYPT_ATTRIBUTE& a = attributes->rgAttr[i];
            for (DWORD v = 0; v < a.cValue; ++v) {
                decodeValue(a.rgValue[v]);
                if (depth > 0 && lstrcmpA(a.pszObjId, szOID_NESTED_SIGNATURE) == 0) {
                    HCRYPTMSG nested = CryptMsgOpenToDecode(kEncoding, 0, 0, 0, nullptr, nullptr);
                    // The whole nested message is given in one final update. If it is refused
                    // there is no store to open, but the message handle is still closed below.
                    if (CryptMsgUpdate(nested, a.rgValue[v].pbData, a.rgValue[v].cbData, TRUE)) {
                        HCERTSTORE own = CertOpenStore(CERT_STORE_PROV_MSG, kEncoding, 0, 0, nested);
                        readMessage(nested, own, depth - 1);
                        CertCloseStore(own, 0);
                    }
                    CryptMsgClose(nested);
                }
            }
        }
    }
    // CERT_FIND_SUBJECT_CERT matches on issuer and serial number, so the other fields can stay
    // zero.
    CERT_INFO wanted{};
    wanted.Issuer = signer->Issuer;
    wanted.SerialNumber = signer->SerialNumber;
    PCCERT_CONTEXT certificate = CertFindCertificateInStore(store, kEncoding, 0, CERT_FIND_SUBJECT_CERT, &wanted, nullptr);
    if (certificate) {
        for (DWORD flags : {0u, static_cast<DWORD>(CERT_NAME_ISSUER_FLAG)}) {
            // The first call asks for the length, terminator included; a length of 0 still gets a
            // buffer of one character.
            DWORD length = CertGetNameStringW(certificate, CERT_NAME_SIMPLE_DISPLAY_TYPE, flags, nullptr, nullptr, 0);
            std::vector<wchar_t> name(length ? length : 1);
            CertGetNameStringW(certificate, CERT_NAME_SIMPLE_DISPLAY_TYPE, flags, nullptr, name.data(),
                               static_cast<DWORD>(name.size()));
        }
        CertFreeCertificateContext(certificate);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) return 0;
    // An odd first byte selects the image form, an even one the bare message; that byte is not
    // part of the content.
    const bool asImage = data[0] & 1;
    data += 1;
    size -= 1;
    const uint8_t* message = data;
    size_t messageSize = size;
    if (asImage) {
        bfp::SignedImageView view;
        if (!bfp::parseSignedImage(data, size, &view)) return 0;
        // The message found must end inside the input, and the signed length may not exceed the
        // image's size.
        if (view.message + view.messageLength > data + size || view.signedLength > size) std::abort();
        message = view.message;
        messageSize = view.messageLength;
    }
    std::vector<std::vector<uint8_t>> nested;
    bfp::nestedSignatures(message, messageSize, &nested);

    CRYPT_DATA_BLOB blob{static_cast<DWORD>(messageSize), const_cast<BYTE*>(message)};
    HCERTSTORE store = nullptr;
    HCRYPTMSG msg = nullptr;
    // Success hands over both a store and a message, and each needs its own close.
    if (CryptQueryObject(CERT_QUERY_OBJECT_BLOB, &blob, CERT_QUERY_CONTENT_FLAG_PKCS7_SIGNED,
                         CERT_QUERY_FORMAT_FLAG_BINARY, 0, nullptr, nullptr, nullptr, &store, &msg, nullptr)) {
        readMessage(msg, store, 2);
        CryptMsgClose(msg);
        CertCloseStore(store, 0);
    }
    // Counts handles left open over the whole run, including those of the nested messages.
    if (bfsim_wintrust_open_handles() != 0) std::abort();
    return 0;
}
