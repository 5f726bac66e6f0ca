/*
 * Checks the package family name query through its control call: the unpackaged default, the
 * buffer and length rules, the reset and the rejected arguments. The name is process-wide state,
 * so what one test sets is not local to it.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/control.h"
#include "platform/windows.h"

namespace {

TEST(PackageIdentity, UnpackagedProcessHasNoPackage)
{
    WCHAR name[PACKAGE_FAMILY_NAME_MAX_LENGTH] = {};
    UINT32 length = PACKAGE_FAMILY_NAME_MAX_LENGTH;
    EXPECT_EQ(GetPackageFamilyName(GetCurrentProcess(), &length, name), APPMODEL_ERROR_NO_PACKAGE);
    // The failed call must leave the caller's buffer untouched.
    EXPECT_EQ(name[0], L'\0');
}

TEST(PackageIdentity, FamilyNameFromTheControlWithWindowsBufferRules)
{
    bfsim_appmodel_set_package_family_name("Quarn.Corvel_8wekyb3d8bbwe");
    const std::wstring expected = L"Quarn.Corvel_8wekyb3d8bbwe";
    // The name has 26 characters, so 27 with its terminator.
    const UINT32 needed = static_cast<UINT32>(expected.size() + 1);

    // Length 0 with a null buffer is the size query: it fails but reports the 27 characters
    // needed.
    UINT32 length = 0;
    EXPECT_EQ(GetPackageFamilyName(GetCurrentProcess(), &length, nullptr), ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(length, needed);

    // A real buffer of 8 characters is refused in the same way, with the needed length written
    // over the 8.
    WCHAR small[8] = {};
    length = 8;
    EXPECT_EQ(GetPackageFamilyName(GetCurrentProcess(), &length, small), ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(length, needed);

    WCHAR name[PACKAGE_FAMILY_NAME_MAX_LENGTH] = {};
    length = PACKAGE_FAMILY_NAME_MAX_LENGTH;
    EXPECT_EQ(GetPackageFamilyName(GetCurrentProcess(), &length, name), ERROR_SUCCESS);
    EXPECT_EQ(std::wstring(name), expected);
    EXPECT_EQ(length, needed);

    length = needed;  // exactly enough, NUL included
    EXPECT_EQ(GetPackageFamilyName(GetCurrentProcess(), &length, name), ERROR_SUCCESS);

    // The general reset must reach the package name too, making the process unpackaged again.
    bfsim_reset_all();
    length = PACKAGE_FAMILY_NAME_MAX_LENGTH;
    EXPECT_EQ(GetPackageFamilyName(GetCurrentProcess(), &length, name), APPMODEL_ERROR_NO_PACKAGE);
}

TEST(PackageIdentity, BadArguments)
{
    bfsim_appmodel_set_package_family_name("Fam_1");
    WCHAR name[PACKAGE_FAMILY_NAME_MAX_LENGTH] = {};
    UINT32 length = PACKAGE_FAMILY_NAME_MAX_LENGTH;
    EXPECT_EQ(GetPackageFamilyName(GetCurrentProcess(), nullptr, name), ERROR_INVALID_PARAMETER);
    // A null buffer is an error here because the length is still 64; with length 0 it would be a
    // size query.
    EXPECT_EQ(GetPackageFamilyName(GetCurrentProcess(), &length, nullptr), ERROR_INVALID_PARAMETER);
    // Length and buffer are valid this time, so the foreign handle alone causes the error.
    EXPECT_EQ(GetPackageFamilyName(reinterpret_cast<HANDLE>(0x1234), &length, name), ERROR_INVALID_HANDLE);
}

}  // namespace
