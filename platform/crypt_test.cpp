/*
 * Checks CryptProtectData and CryptUnprotectData from the outside, through one helper that seals a
 * string and one that opens a blob or turns the failure into comparable text. The KeyFolders tests
 * point both key folders into a temporary folder, which lets them see which key file a call
 * creates and play another user or machine by switching folders. The DataProtection tests set up
 * their own surroundings: the environment variable, bad arguments, a folder that cannot be
 * written.
 */
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/control.h"
#include "platform/windows.h"
#include "tests/support/TempFolder.h"

using bftest::TempFolder;

namespace {

// A failed call is recorded but does not stop the test, since EXPECT_TRUE is not fatal. The blob
// is copied into the string before LocalFree releases the output.
std::string protect(const std::string& plain, DWORD flags = 0, const std::string* entropy = nullptr)
{
    DATA_BLOB in{static_cast<DWORD>(plain.size()), reinterpret_cast<BYTE*>(const_cast<char*>(plain.data()))};
    DATA_BLOB extra{0, nullptr};
    // Without entropy the call gets a null pointer, not an empty blob.
    if (entropy) extra = {static_cast<DWORD>(entropy->size()), reinterpret_cast<BYTE*>(const_cast<char*>(entropy->data()))};
    DATA_BLOB out{0, nullptr};
    EXPECT_TRUE(CryptProtectData(&in, nullptr, entropy ? &extra : nullptr, nullptr, nullptr, flags, &out))
        << GetLastError();
    std::string blob(reinterpret_cast<char*>(out.pbData), out.cbData);
    LocalFree(out.pbData);
    return blob;
}

// The plain text, or the last error as "error N".
std::string unprotect(const std::string& blob, const std::string* entropy = nullptr)
{
    DATA_BLOB in{static_cast<DWORD>(blob.size()), reinterpret_cast<BYTE*>(const_cast<char*>(blob.data()))};
    DATA_BLOB extra{0, nullptr};
    if (entropy) extra = {static_cast<DWORD>(entropy->size()), reinterpret_cast<BYTE*>(const_cast<char*>(entropy->data()))};
    // The output starts with recognisable values, a length of 77 and the address of marker, so a
    // failing call that wrote to it would be noticed.
    BYTE marker = 0;
    DATA_BLOB out{77, &marker};
    if (!CryptUnprotectData(&in, nullptr, entropy ? &extra : nullptr, nullptr, nullptr, 0, &out)) {
        EXPECT_EQ(out.cbData, 77u);  // nothing handed out
        EXPECT_EQ(out.pbData, &marker);
        return "error " + std::to_string(GetLastError());
    }
    std::string plain(reinterpret_cast<char*>(out.pbData), out.cbData);
    LocalFree(out.pbData);
    return plain;
}

const std::string kInvalidData = "error " + std::to_string(ERROR_INVALID_DATA);
// The cast makes the number unsigned, as GetLastError returns it; a signed value would print with
// a minus sign and never match.
const std::string kBadKeyState = "error " + std::to_string(static_cast<DWORD>(NTE_BAD_KEY_STATE));

// GoogleTest builds a new fixture for each test, so each one starts with an empty folder and no
// keys.
struct KeyFolders : ::testing::Test {
    void SetUp() override
    {
        // Only the paths are set here. The subfolders do not exist yet, which lets the tests
        // observe the moment a key is first needed.
        bfsim_crypt_set_user_key_folder(dir.file("user").c_str());
        bfsim_crypt_set_machine_key_folder(dir.file("machine").c_str());
    }
    TempFolder dir;
};

}  // namespace

TEST_F(KeyFolders, RoundTripWithAPrivateKeyFileMadeOnFirstUse)
{
    EXPECT_FALSE(std::filesystem::exists(dir.file("user")));
    // The explicit length keeps the embedded NUL: 4 + 1 + 4 = 9 bytes. Built from the literal
    // alone, the string would end at "pass".
    std::string secret("pass\0word", 9);
    std::string blob = protect(secret);
    EXPECT_EQ(blob.find("pass"), std::string::npos);
    EXPECT_EQ(unprotect(blob), secret);
    EXPECT_EQ(unprotect(protect("")), "");
    EXPECT_NE(protect(secret), blob);  // a fresh nonce each time

    struct stat st;
    ASSERT_EQ(::stat(dir.file("user/dpapi-user.key").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(dir.file("user").c_str(), &st), 0);
    // No permission bit for group or others may be set on the folder either.
    EXPECT_EQ(st.st_mode & 0077, 0u);
    EXPECT_FALSE(std::filesystem::exists(dir.file("machine")));  // the user scope never touches it

    std::string salt = "salt";
    std::string salted = protect(secret, 0, &salt);
    EXPECT_EQ(unprotect(salted, &salt), secret);
    std::string otherSalt = "pepper";
    // Wrong or absent entropy counts as damage, not as a foreign key: the key is the right one,
    // but the check of the blob fails.
    EXPECT_EQ(unprotect(salted, &otherSalt), kInvalidData);
    EXPECT_EQ(unprotect(salted), kInvalidData);
}

TEST_F(KeyFolders, AlteredOrForeignBlobsFailWithoutOutput)
{
    std::string blob = protect("some secret text");
    // Flips the lowest bit of one byte at a time, so each byte of the blob is shown to be covered
    // by some check.
    for (size_t i = 0; i < blob.size(); ++i) {
        std::string altered = blob;
        altered[i] = static_cast<char>(altered[i] ^ 0x01);
        SCOPED_TRACE(i);
        std::string result = unprotect(altered);
        // The key-id bytes (8..15) name another key; every other change is damage.
        EXPECT_EQ(result, (i >= 8 && i < 16) ? kBadKeyState : kInvalidData);
    }
    // One byte too few and one too many: the length must fit exactly.
    EXPECT_EQ(unprotect(blob.substr(0, blob.size() - 1)), kInvalidData);
    EXPECT_EQ(unprotect(blob + "x"), kInvalidData);
    EXPECT_EQ(unprotect("plain bytes that are not a protected blob at all"), kInvalidData);
    EXPECT_EQ(unprotect(""), kInvalidData);

    // Another user: another key folder with a key of its own.
    bfsim_crypt_set_user_key_folder(dir.file("other-user").c_str());
    EXPECT_EQ(unprotect(blob), kBadKeyState);  // no key there yet
    // Called only for its side effect, creating a key in the other user's folder. The blob must
    // fail the same way whether that key is absent or merely different.
    protect("x");
    EXPECT_EQ(unprotect(blob), kBadKeyState);
    bfsim_crypt_set_user_key_folder(dir.file("user").c_str());
    EXPECT_EQ(unprotect(blob), "some secret text");
}

TEST_F(KeyFolders, LocalMachineBlobsUseTheMachineKey)
{
    std::string blob = protect("machine data", CRYPTPROTECT_LOCAL_MACHINE);
    EXPECT_TRUE(std::filesystem::exists(dir.file("machine/dpapi-machine.key")));
    EXPECT_FALSE(std::filesystem::exists(dir.file("user")));
    // Readable whoever the user is: the blob names its scope.
    bfsim_crypt_set_user_key_folder(dir.file("someone-else").c_str());
    // The helper passes no flags, so the machine scope can only come from the blob itself.
    EXPECT_EQ(unprotect(blob), "machine data");
    bfsim_crypt_set_machine_key_folder(dir.file("other-machine").c_str());
    EXPECT_EQ(unprotect(blob), kBadKeyState);
}

TEST_F(KeyFolders, SimultaneousFirstUsesLeaveOneKey)
{
    const int kThreads = 8;
    std::vector<std::string> blobs(kThreads);
    std::vector<std::thread> threads;
    // Each thread writes only its own element of a vector sized beforehand, so the results need no
    // lock.
    for (int i = 0; i < kThreads; ++i) threads.emplace_back([&, i] { blobs[i] = protect("n" + std::to_string(i)); });
    for (auto& t : threads) t.join();
    // Had two threads sealed with different keys, the blobs of the key that was not kept would
    // fail here.
    for (int i = 0; i < kThreads; ++i) EXPECT_EQ(unprotect(blobs[i]), "n" + std::to_string(i));
    size_t files = 0;
    for (auto& entry : std::filesystem::directory_iterator(dir.file("user"))) {
        ++files;
        // A temporary file left behind by the key's creation would fail this check too.
        EXPECT_EQ(entry.path().filename(), "dpapi-user.key");
    }
    EXPECT_EQ(files, 1u);
}

TEST(DataProtection, DefaultUserFolderFollowsXdgDataHome)
{
    TempFolder dir;
    const char* saved = std::getenv("XDG_DATA_HOME");
    // Copied before setenv, which may invalidate the pointer from getenv. Afterwards saved only
    // tells whether the variable was set.
    std::string previous = saved ? saved : "";
    ::setenv("XDG_DATA_HOME", dir.path().c_str(), 1);
    std::string blob = protect("abc");
    EXPECT_TRUE(std::filesystem::exists(dir.file("bfplatform/dpapi-user.key")));
    EXPECT_EQ(unprotect(blob), "abc");
    if (saved)
        ::setenv("XDG_DATA_HOME", previous.c_str(), 1);
    else
        ::unsetenv("XDG_DATA_HOME");
}

TEST(DataProtection, BadArgumentsAndUnreachableKeys)
{
    DATA_BLOB out{0, nullptr};
    EXPECT_FALSE(CryptProtectData(nullptr, nullptr, nullptr, nullptr, nullptr, 0, &out));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    // Four bytes are announced but there is no pointer to them.
    DATA_BLOB in{4, nullptr};
    EXPECT_FALSE(CryptProtectData(&in, nullptr, nullptr, nullptr, nullptr, 0, &out));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));

    if (::geteuid() == 0) GTEST_SKIP() << "root ignores folder permissions";
    TempFolder dir;
    // Mode 0500 lets the owner list and enter the folder but not create "keys" in it, so the key
    // cannot be made.
    ASSERT_EQ(::chmod(dir.path().c_str(), 0500), 0);
    bfsim_crypt_set_user_key_folder(dir.file("keys").c_str());
    BYTE byte = 1;
    DATA_BLOB one{1, &byte};
    EXPECT_FALSE(CryptProtectData(&one, nullptr, nullptr, nullptr, nullptr, 0, &out));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    ::chmod(dir.path().c_str(), 0700);
}
