#include "core/common/cofstream.h"

#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <string>
#include <vector>

#include "core/common/Logging.h"
#include "core/common/cifstream.h"
#include "platform/control.h"
#include "tests/support/TempFolder.h"

extern char** environ;

using brackenfold::cifstream;
using brackenfold::cofstream;
using bftest::TempFolder;

namespace {

std::string readDecrypted(const std::wstring& path, bool* good = nullptr)
{
    cifstream in(path);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (good) *good = !in.bad() && !in.fail();
    return text;
}

bool logged(const std::string& text) { return bfsim::debugOutput().find(text) != std::string::npos; }

struct EncryptedFiles : ::testing::Test {
    void SetUp() override
    {
        set_log_level(1);
        bfsim_crypt_set_user_key_folder(dir.file("user-keys").c_str());
        bfsim_crypt_set_machine_key_folder(dir.file("machine-keys").c_str());
    }
    TempFolder dir;
};

// Runs this test program again for one test, with extra environment entries; returns its exit status.
int runChild(const std::string& filter, const std::vector<std::string>& extra)
{
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) env.emplace_back(*e);
    env.insert(env.end(), extra.begin(), extra.end());
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(&e[0]);
    envp.push_back(nullptr);
    std::string self = "/proc/self/exe";
    std::string filterArg = "--gtest_filter=" + filter;
    char* argv[] = {&self[0], &filterArg[0], nullptr};
    pid_t pid = 0;
    if (posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv, envp.data()) != 0) return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

TEST_F(EncryptedFiles, WritesAccumulateAndReadBackWhileTheWriterIsOpen)
{
    std::wstring path = dir.wfile("data.enc");
    cofstream out(path);
    ASSERT_TRUE(out.is_open());
    out.write("abc", 3);
    EXPECT_EQ(readDecrypted(path), "abc");
    out.write("def", 3);
    EXPECT_TRUE(out.good());
    EXPECT_TRUE(logged("brackenfold::cofstream::write() Wrote"));
    EXPECT_TRUE(logged("encrypted bytes for 6 decrypted (3 new)"));

    std::string onDisk = TempFolder::readAll(dir.file("data.enc"));
    EXPECT_EQ(onDisk.find("abc"), std::string::npos);
    EXPECT_EQ(readDecrypted(path), "abcdef");
    EXPECT_TRUE(logged("brackenfold::cifstream::decrypt() Read 6 decrypted bytes for " +
                       std::to_string(onDisk.size()) + " encrypted"));

    bfsim_debug_clear();
    out.write("xyz", 0);
    out.write(nullptr, 0);
    EXPECT_EQ(TempFolder::readAll(dir.file("data.enc")), onDisk);
    EXPECT_EQ(bfsim::debugOutput(), "");

    out.write(nullptr, 4);  // refused
    EXPECT_TRUE(out.bad());
    EXPECT_EQ(TempFolder::readAll(dir.file("data.enc")), onDisk);
}

TEST_F(EncryptedFiles, EveryWayOfWritingGoesThroughTheRewrite)
{
    std::wstring path = dir.wfile("stream.enc");
    {
        cofstream out(path);
        std::ostream& base = out;
        base << "secret-" << 1234567890;  // long enough never to show up in random bytes
        base.put('!');
        base.write("TAIL", 4);
        base.flush();
        std::ofstream& file = out;
        file << " more";
        EXPECT_TRUE(out.good());
        std::string onDisk = TempFolder::readAll(dir.file("stream.enc"));
        for (const char* plain : {"secret", "1234567890", "TAIL", "more"}) EXPECT_EQ(onDisk.find(plain), std::string::npos);
        EXPECT_EQ(readDecrypted(path), "secret-1234567890!TAIL more");
    }
    // Closing the stream writes nothing more.
    EXPECT_EQ(readDecrypted(path), "secret-1234567890!TAIL more");
}

TEST_F(EncryptedFiles, ReaderStates)
{
    bool good = false;
    TempFolder::writeAll(dir.file("empty.enc"), "");
    EXPECT_EQ(readDecrypted(dir.wfile("empty.enc"), &good), "");
    cifstream empty(dir.wfile("empty.enc"));
    EXPECT_FALSE(empty.bad());
    EXPECT_FALSE(empty.fail());

    cifstream missing(dir.wfile("missing.enc"));
    EXPECT_TRUE(missing.fail());
    EXPECT_FALSE(missing.bad());

    TempFolder::writeAll(dir.file("plain.enc"), "just some plain bytes");
    cifstream plain(dir.wfile("plain.enc"));
    EXPECT_TRUE(plain.bad());
    plain.clear();
    char c;
    EXPECT_FALSE(plain.get(c));  // nothing of the file comes through
    EXPECT_TRUE(logged("brackenfold::cifstream::decrypt() Failed to decrypt 21 bytes. Error = 13"));

    { cofstream(dir.wfile("tampered.enc")).write("valuable", 8); }
    std::string blob = TempFolder::readAll(dir.file("tampered.enc"));
    blob[blob.size() / 2] ^= 0x20;
    TempFolder::writeAll(dir.file("tampered.enc"), blob);
    EXPECT_EQ(readDecrypted(dir.wfile("tampered.enc"), &good), "");
    EXPECT_FALSE(good);

    cofstream unopenable(dir.wfile("no-such-folder/x.enc"));
    EXPECT_TRUE(unopenable.fail());
}

TEST_F(EncryptedFiles, AnotherUsersKeyCannotRead)
{
    { cofstream(dir.wfile("mine.enc")).write("private", 7); }
    bfsim_crypt_set_user_key_folder(dir.file("other-user").c_str());
    { cofstream(dir.wfile("theirs.enc")).write("x", 1); }  // that user has a key of their own
    bool good = true;
    EXPECT_EQ(readDecrypted(dir.wfile("mine.enc"), &good), "");
    EXPECT_FALSE(good);
    EXPECT_TRUE(logged("Failed to decrypt"));
    EXPECT_TRUE(logged("Error = " + std::to_string(static_cast<int>(NTE_BAD_KEY_STATE))));
}

// A service process (session 0) protects with the machine key, which another
// user's process on the machine can use; a user session's file it cannot read.
TEST_F(EncryptedFiles, SessionZeroProcessUsesTheMachineKey)
{
    if (const char* folder = std::getenv("BF_TEST_SESSION0_FOLDER")) {
        bfsim_security_set_session_id(0);
        std::string base = folder;
        bfsim_crypt_set_user_key_folder((base + "/service-user-keys").c_str());
        bfsim_crypt_set_machine_key_folder((base + "/machine-keys").c_str());
        cofstream out(bfp::utf8ToWide(base + "/service.enc"));
        out.write("from the service", 16);
        std::exit(out.good() ? 0 : 3);
    }
    ASSERT_EQ(runChild("EncryptedFiles.SessionZeroProcessUsesTheMachineKey",
                       {"BF_TEST_SESSION0_FOLDER=" + dir.path()}),
              0);
    EXPECT_TRUE(std::filesystem::exists(dir.file("machine-keys/dpapi-machine.key")));
    EXPECT_FALSE(std::filesystem::exists(dir.file("service-user-keys")));
    // This process is in session 1 with its own user key folder.
    EXPECT_EQ(readDecrypted(dir.wfile("service.enc")), "from the service");

    { cofstream(dir.wfile("user.enc")).write("user data", 9); }
    EXPECT_TRUE(std::filesystem::exists(dir.file("user-keys/dpapi-user.key")));
    bfsim_crypt_set_user_key_folder(dir.file("service-user-keys").c_str());
    EXPECT_EQ(readDecrypted(dir.wfile("user.enc")), "");
}
