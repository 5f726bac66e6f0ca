#include "core/ipc/VerifyProcessSignature.h"

namespace brackenfold {

VerifyProcessSignature::VerifyProcessSignature() = default;

VerifyProcessSignature::~VerifyProcessSignature() = default;

bool VerifyProcessSignature::verify(const std::wstring&, const std::wstring&, const std::wstring&) { return false; }

bool VerifyProcessSignature::getFileEvidence(FileEvidence& evidence) const
{
    if (!m_evidence) return false;
    evidence = *m_evidence;
    return true;
}

void VerifyProcessSignature::Split(const std::wstring& text, const std::wstring&, std::vector<std::wstring>& out)
{
    out.clear();
    out.push_back(text);
}

bool VerifyProcessSignature::checkCertificate(const wchar_t*, int32_t) { return false; }
bool VerifyProcessSignature::verifyCertificate(const wchar_t*) { return false; }
bool VerifyProcessSignature::initializeWinTrustDll() { return false; }
void VerifyProcessSignature::uninitializeWinTrustDll() {}

}  // namespace brackenfold
