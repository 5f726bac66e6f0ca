/*
 * Checks the version calls through the running executable, first without a version block and then
 * with one given by the control API. Both tests rely on the table holding nothing for the
 * executable at the start, so the second ends with a reset.
 */
#include <gtest/gtest.h>

#include <vector>

#include "platform/control.h"
#include "platform/windows.h"

namespace {

// Builds the string from the returned length.
std::wstring executable()
{
    wchar_t path[4096];
    DWORD n = GetModuleFileNameW(nullptr, path, 4096);
    return std::wstring(path, n);
}

TEST(FileVersion, AFileWithoutABlockAndAMissingFileFailTheSizeQueryDifferently)
{
    // Starts at a non-zero value so that the later check proves the call wrote 0.
    DWORD handle = 5;
    SetLastError(0);
    EXPECT_EQ(GetFileVersionInfoSizeW(executable().c_str(), &handle), 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_RESOURCE_TYPE_NOT_FOUND));
    EXPECT_EQ(handle, 0u);
    EXPECT_EQ(GetFileVersionInfoSizeW(L"/no/such/file.exe", nullptr), 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

TEST(FileVersion, TheControlApiGivesTheExecutableAVersionThatTheRootBlockAnswers)
{
    // 65535 fills its 16 bits completely, which shows that it does not spill into its neighbour:
    // the low half becomes 0xFFFF0004.
    bfsim_version_set(nullptr, 1, 2, 65535, 4);
    DWORD handle = 0;
    DWORD size = GetFileVersionInfoSizeW(executable().c_str(), &handle);
    ASSERT_GT(size, sizeof(VS_FIXEDFILEINFO));
    std::vector<BYTE> block(size);
    ASSERT_TRUE(GetFileVersionInfoW(executable().c_str(), handle, size, block.data()));
    VS_FIXEDFILEINFO* info = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueW(block.data(), L"\\", reinterpret_cast<LPVOID*>(&info), &length));
    EXPECT_EQ(length, sizeof(VS_FIXEDFILEINFO));
    EXPECT_EQ(info->dwSignature, VS_FFI_SIGNATURE);
    EXPECT_EQ(info->dwFileVersionMS, 0x00010002u);
    EXPECT_EQ(info->dwFileVersionLS, 0xFFFF0004u);
    LPVOID other = nullptr;
    // A string path fails even though the block itself is valid, because only the root is
    // answered.
    EXPECT_FALSE(VerQueryValueW(block.data(), L"\\StringFileInfo\\040904b0\\FileVersion", &other, &length));

    bfsim_reset_all();  // the reset takes the version away again
    EXPECT_EQ(GetFileVersionInfoSizeW(executable().c_str(), nullptr), 0u);
}

}  // namespace
