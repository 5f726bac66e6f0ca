/*
 * Answers package identity queries from one family name kept in process-wide state behind a mutex.
 * The control call sets the name and the registered reset clears it; an empty name means the
 * process is unpackaged.
 */
#include "platform/appmodel.h"

#include <cwchar>
#include <mutex>
#include <string>

#include "platform/control.h"
#include "platform/appmodel_control.h"
#include "platform/errors.h"
#include "platform/process.h"
#include "platform/text.h"

namespace {

struct PackageState {
    std::mutex lock;
    std::wstring familyName;
};

PackageState& state()
{
    // Deliberately never deleted, so the state stays usable while other static objects are being
    // destroyed.
    static PackageState* s = new PackageState;
    return *s;
}

void resetPackage()
{
    PackageState& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    s.familyName.clear();
}

// The comma expression registers the reset during static initialization, before any call needs it.
const bool g_registered = (bfsim::registerReset(resetPackage), true);

}  // namespace

LONG GetPackageFamilyName(HANDLE hProcess, UINT32* packageFamilyNameLength, PWSTR packageFamilyName)
{
    if (!packageFamilyNameLength || (!packageFamilyName && *packageFamilyNameLength != 0))
        return ERROR_INVALID_PARAMETER;
    if (hProcess != GetCurrentProcess()) return ERROR_INVALID_HANDLE;
    std::wstring name;
    {
        PackageState& s = state();
        std::lock_guard<std::mutex> guard(s.lock);
        // Copied under the lock, so the size check and the copy below see one and the same name
        // even if the control changes it meanwhile.
        name = s.familyName;
    }
    if (name.empty()) {
        *packageFamilyNameLength = 0;
        return APPMODEL_ERROR_NO_PACKAGE;
    }
    auto needed = static_cast<UINT32>(name.size() + 1);
    // A size query with a null buffer and length 0 ends here, since needed is at least 2 for a
    // non-empty name; the copy below therefore has a real buffer.
    if (*packageFamilyNameLength < needed) {
        *packageFamilyNameLength = needed;
        return ERROR_INSUFFICIENT_BUFFER;
    }
    std::wmemcpy(packageFamilyName, name.c_str(), needed);
    *packageFamilyNameLength = needed;
    return ERROR_SUCCESS;
}

extern "C" void bfsim_appmodel_set_package_family_name(const char* utf8)
{
    PackageState& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    s.familyName = utf8 ? bfp::utf8ToWide(utf8) : std::wstring();
}
