// Decides whether an executable is signed by an expected publisher: the file's
// signatures (the primary one, then the nested ones in file order) are searched
// for a signer whose simple display name matches one of a list of
// case-insensitive regular expressions; the first match has WinTrust verify that
// very signature, its digest and its chain. WinTrust is loaded at the first
// check from the system folder by its full path.
//
// One object checks one file at a time (no locks); separate objects may check
// in parallel.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/windows.h"

namespace brackenfold {

// The record of the last check.
struct FileEvidence {
    std::wstring filePath;       // the file verify was asked about
    bool isSigned = false;       // a signer certificate was found and read
    bool verified = false;       // WinTrust verified the signature
    uint32_t trustStatus = 0x800B0100;  // WinVerifyTrustEx's answer; TRUST_E_NOSIGNATURE when none yet
    std::wstring signerName;     // simple display name of the signer certificate's subject
    std::wstring issuerName;     // the same of its issuer
    std::wstring programName;    // from the signer's publisher information
    std::wstring moreInfoLink;
    std::wstring publisherLink;
    SYSTEMTIME timeStamp{};      // local signing time of the time stamp, zero when none
};

class VerifyProcessSignature {
public:
    // Loads nothing.
    VerifyProcessSignature();
    // Frees the evidence and unloads WinTrust.
    virtual ~VerifyProcessSignature();
    VerifyProcessSignature(const VerifyProcessSignature&) = delete;
    VerifyProcessSignature& operator=(const VerifyProcessSignature&) = delete;

    // True when a signer of the file matches one of the names (split at the
    // delimiter; an empty delimiter makes the whole text one expression) and
    // WinTrust verifies the signature of that signer. Empty names never match.
    // A path of 259 characters or more (what a 260-character buffer holds when
    // it cut a longer one) or with a NUL in it is refused; a signer name longer
    // than kMaxSearchedSignerName is not searched. The file is opened once: the
    // signatures are read and WinTrust verifies through that one handle. Never throws.
    virtual bool verify(const std::wstring& filePath, const std::wstring& signerNames, const std::wstring& delimiter);

    static constexpr size_t kMaxSearchedPathLength = 258;
    static constexpr size_t kMaxSearchedSignerName = 1024;

    // Copies the record of the last check; false when no check has run yet.
    bool getFileEvidence(FileEvidence& evidence) const;

    // Splits text at the delimiter, dropping empty pieces; an empty delimiter
    // gives the text (up to its first NUL) as the only element.
    static void Split(const std::wstring& text, const std::wstring& delimiter, std::vector<std::wstring>& out);

    // Reads the signer of signature `index` (0 the primary, 1 and up the nested
    // ones in file order: every value of every nested-signature attribute) into
    // the evidence; false when there is none or no check has begun.
    bool checkCertificate(const wchar_t* filePath, int32_t index);
    // WinTrust's verdict on the primary signature of the file (opened by path).
    bool verifyCertificate(const wchar_t* filePath);

    // True when WinVerifyTrustEx is available.
    bool initializeWinTrustDll();
    void uninitializeWinTrustDll();

private:
    bool checkCertificate(HANDLE file, int32_t index);
    bool verifyCertificate(HANDLE file, int32_t index);
    void getProgAndPublisherInfo(const CMSG_SIGNER_INFO* signerInfo);
    bool getCertificateInfo(PCCERT_CONTEXT certificate);
    bool getTimeStampSignerInfo(const CMSG_SIGNER_INFO* signerInfo, CMSG_SIGNER_INFO** counterSignerInfo);
    bool getDateOfTimeStamp(const CMSG_SIGNER_INFO* counterSignerInfo);

    typedef LONG(WINAPI* WinVerifyTrustExFn)(HWND window, GUID* action, WINTRUST_DATA* data);

    HMODULE m_winTrust = nullptr;
    WinVerifyTrustExFn m_winVerifyTrustEx = nullptr;
    std::unique_ptr<FileEvidence> m_evidence;
};

}  // namespace brackenfold
