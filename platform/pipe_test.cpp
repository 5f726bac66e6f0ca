/*
 * Exercises the named-pipe simulation with a server instance in the test process and, where two
 * processes matter, a client in a second run of the same test binary. The parent picks the child's
 * behaviour through environment variables that hold a role, the pipe path and the pipe folder. The
 * child answers through messages, printed text and its exit code, which the parent checks after it
 * has ended. A file named release in the temporary folder tells a child that holds the pipe to go
 * on, so the parent creates it before it waits for such a child's result. An instance has to exist
 * before a child that opens it is started.
 */
#include "platform/pipe.h"

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "platform/control.h"
#include "platform/windows.h"
#include "tests/support/ChildProcess.h"

namespace {

// A missing variable reads as empty text, because a std::string must not be built from a null
// pointer.
std::string env(const char* name)
{
    const char* v = std::getenv(name);
    return v ? v : "";
}

// Polls every 2 ms for up to 20 seconds of real time. The condition is tested before the deadline
// is, so it runs at least once and a success seen after a late wake-up still counts.
bool eventually(const std::function<bool()>& condition)
{
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

bool fileExists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

// Does not wait for a free instance: a missing, busy or forbidden pipe gives INVALID_HANDLE_VALUE,
// with the reason in GetLastError. The handle stays in byte read mode, which the byte-mode test
// relies on.
HANDLE openClient(const std::string& path)
{
    return CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED,
                       nullptr);
}

// Writes a whole message through an OVERLAPPED of its own and waits for it.
bool writeMessage(HANDLE h, const std::string& text)
{
    OVERLAPPED o{};
    o.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    DWORD n = 0;
    // Both outcomes mean the write has started: TRUE when it finished at once, ERROR_IO_PENDING
    // while it runs. The byte count is taken from GetOverlappedResult in either case.
    bool ok = WriteFile(h, text.data(), static_cast<DWORD>(text.size()), nullptr, &o) ||
              GetLastError() == ERROR_IO_PENDING;
    // The blocking wait has to come before the event is closed and o goes out of scope, since a
    // pending write still uses both. A short count is treated as a failure.
    ok = ok && GetOverlappedResult(h, &o, &n, TRUE) && n == text.size();
    CloseHandle(o.hEvent);
    return ok;
}

// One read through an OVERLAPPED of its own; the error of the read in *error.
std::string readOnce(HANDLE h, DWORD size, DWORD* error)
{
    std::vector<char> buffer(size);
    OVERLAPPED o{};
    o.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    DWORD n = 0;
    *error = 0;
    // ERROR_MORE_DATA is not an early exit: the buffer is full and the byte count is still needed,
    // so that case goes on to GetOverlappedResult, which reports the error again.
    if (!ReadFile(h, buffer.data(), size, nullptr, &o) && GetLastError() != ERROR_IO_PENDING &&
        GetLastError() != ERROR_MORE_DATA) {
        *error = GetLastError();
    } else if (!GetOverlappedResult(h, &o, &n, TRUE)) {
        *error = GetLastError();
    }
    CloseHandle(o.hEvent);
    // n stays 0 when the read could not start, so the result holds only bytes that were really
    // received.
    return std::string(buffer.data(), n);
}

}  // namespace

// The other process of the tests below, by role.
TEST(PipeChild, DISABLED_Run)
{
    // The DISABLED_ prefix keeps this test out of an ordinary run, where the role would be empty
    // and end in the FAIL branch.
    const std::string role = env("BFTEST_PIPE_ROLE");
    const std::string path = env("BFTEST_PIPE_PATH");
    const std::string folder = env("BFSIM_PIPE_FOLDER");
    // The file name is appended without a separator, so the folder text must end in a slash; the
    // fixture's release() builds the same path.
    auto released = [&] { return eventually([&] { return fileExists(folder + "release"); }); };
    if (role == "client-messages") {
        // Sends a long message and two short ones, then reads in byte mode.
        HANDLE h = openClient(path);
        ASSERT_NE(h, INVALID_HANDLE_VALUE) << GetLastError();
        ASSERT_TRUE(writeMessage(h, std::string(3000, 'L')));
        ASSERT_TRUE(writeMessage(h, "12345"));
        ASSERT_TRUE(writeMessage(h, std::to_string(GetCurrentProcessId())));
        // Waits until the parent has written both of its messages. A read made earlier could
        // return the first one alone.
        ASSERT_TRUE(released());
        DWORD error = 0;
        std::string got = readOnce(h, 64, &error);
        std::printf("byte read: [%s] %u\n", got.c_str(), error);
        CloseHandle(h);
    } else if (role == "client-open") {
        // Opens the pipe, says its process id, and holds the pipe until released.
        HANDLE h = openClient(path);
        // A refused open is a printed result and not a test failure, so the child still ends
        // normally after it.
        std::printf("open: %u\n", h == INVALID_HANDLE_VALUE ? GetLastError() : 0u);
        if (h == INVALID_HANDLE_VALUE) return;
        ASSERT_TRUE(writeMessage(h, std::to_string(GetCurrentProcessId())));
        ASSERT_TRUE(released());
        CloseHandle(h);
    } else if (role == "open-only") {
        // The wait does not check permissions, so a user whom the pipe does not admit sees 1 here
        // and an error from the open that follows.
        std::printf("wait: %d\n", WaitNamedPipeA(path.c_str(), 200));
        HANDLE h = openClient(path);
        std::printf("open: %u\n", h == INVALID_HANDLE_VALUE ? GetLastError() : 0u);
        if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    } else if (role == "abandon-instance") {
        // Makes an instance and ends without closing it: its socket file stays behind.
        HANDLE h = CreateNamedPipeA(path.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_MESSAGE, 1, 1024, 1024, 200, nullptr);
        ASSERT_NE(h, INVALID_HANDLE_VALUE);
        // _Exit runs no destructors or exit handlers and need not flush stdio, so output is
        // flushed by hand and no cleanup code gets to remove the socket file.
        std::fflush(stdout);
        std::_Exit(0);
    } else {
        FAIL() << role;
    }
}

namespace {

// Gives each test a pipe name in a temporary folder of its own, with helpers that create the
// instance, start the child and let it go.
class PipeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        static std::atomic<int> counter{0};
        // The process id keeps apart test runs that go on at the same time, the counter the tests
        // of one run: process 812 uses t812-0, then t812-1.
        m_name = "t" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
        m_path = "\\\\.\\pipe\\LOCAL\\" + m_name;
        bfsim_pipe_set_folder(m_folder.path().c_str());
    }
    void TearDown() override { release(); }

    // Message type together with message read mode lets the server see where each message ends.
    // With a null sa, only the current user may open the pipe.
    HANDLE makeInstance(DWORD openMode = PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED, LPSECURITY_ATTRIBUTES sa = nullptr)
    {
        return CreateNamedPipeA(m_path.c_str(), openMode, PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE, 1, 1024, 1024,
                                200, sa);
    }
    std::future<bftest::ChildResult> startChild(const std::string& role)
    {
        std::vector<std::string> extra = {"BFSIM_PIPE_FOLDER=" + m_folder.path(), "BFTEST_PIPE_ROLE=" + role,
                                          "BFTEST_PIPE_PATH=" + m_path};
        // The child runs on another thread so that the test can serve it meanwhile; extra is
        // captured by copy because the local is gone by then. The future's destructor waits for
        // that thread, so even a test that returns early waits for its child.
        return std::async(std::launch::async, [extra] { return bftest::runSelf("PipeChild.DISABLED_Run", extra, 60); });
    }
    // The child looks only for the file's existence, so the byte written does not matter and a
    // second call does no harm.
    void release() { std::ofstream(m_folder.path() + "release").put('x'); }
    // The part of the pipe name after the pipe prefix, in lower case and with the backslash
    // written as %5C: LOCAL\t812-0 becomes local%5Ct812-0. This has to match the way the
    // simulation names its socket files.
    std::string socketFile() const { return m_folder.path() + "local%5C" + m_name; }
    // Waits for the client and reads the process id it sends.
    DWORD acceptAndReadPid(HANDLE instance)
    {
        // The child may open the pipe before or after this call is made; ERROR_PIPE_CONNECTED is
        // the first case and equally means a connected client.
        EXPECT_TRUE(ConnectNamedPipe(instance, nullptr) || GetLastError() == ERROR_PIPE_CONNECTED);
        DWORD error = 0;
        std::string pid = readOnce(instance, 64, &error);
        EXPECT_EQ(error, 0u);
        // Text without leading digits gives 0, which is never the id of a client process.
        return static_cast<DWORD>(std::strtoul(pid.c_str(), nullptr, 10));
    }

    bftest::TempFolder m_folder;
    std::string m_name;
    std::string m_path;
};

TEST_F(PipeTest, MessageModeReadsALongMessageInPiecesAndByteModeReadsAcrossMessages)
{
    HANDLE server = makeInstance();
    ASSERT_NE(server, INVALID_HANDLE_VALUE);
    auto child = startChild("client-messages");
    ASSERT_TRUE(ConnectNamedPipe(server, nullptr) || GetLastError() == ERROR_PIPE_CONNECTED);

    struct Piece {
        size_t size;
        DWORD error;
    };
    // The long message of 3000 bytes arrives as 1024 + 1024 + 952; only the read that reaches its
    // end reports no error. The next message, 12345, comes alone as 5 bytes although the third
    // read had room left for it.
    const Piece pieces[] = {{1024, ERROR_MORE_DATA}, {1024, ERROR_MORE_DATA}, {952, 0}, {5, 0}};
    for (const auto& piece : pieces) {
        DWORD error = 0;
        std::string got = readOnce(server, 1024, &error);
        EXPECT_EQ(got.size(), piece.size);
        EXPECT_EQ(error, piece.error);
    }
    DWORD error = 0;
    std::string pid = readOnce(server, 1024, &error);
    ULONG client = 0;
    ASSERT_TRUE(GetNamedPipeClientProcessId(server, &client));
    // The id reported for the connection must equal the one that the client sent about itself.
    EXPECT_EQ(std::to_string(client), pid);

    // Two messages wait at the client: one byte-mode read takes both.
    ASSERT_TRUE(writeMessage(server, "abc"));
    ASSERT_TRUE(writeMessage(server, "defg"));
    // Released only after both writes are done, so the child's single read finds 3 + 4 bytes
    // waiting.
    release();
    auto result = child.get();
    EXPECT_EQ(result.exitCode, 0) << result.output;
    EXPECT_NE(result.output.find("byte read: [abcdefg] 0"), std::string::npos) << result.output;
    CloseHandle(server);
    EXPECT_FALSE(fileExists(socketFile()));
}

TEST_F(PipeTest, OneInstancePerNameAndTheFirstInstanceFlag)
{
    HANDLE first = makeInstance();
    ASSERT_NE(first, INVALID_HANDLE_VALUE);
    EXPECT_EQ(makeInstance(), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PIPE_BUSY));
    // The clash is the same as before, but the flag turns the busy error into a denied one.
    EXPECT_EQ(makeInstance(PIPE_ACCESS_DUPLEX | FILE_FLAG_FIRST_PIPE_INSTANCE), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    CloseHandle(first);
    HANDLE again = makeInstance(PIPE_ACCESS_DUPLEX | FILE_FLAG_FIRST_PIPE_INSTANCE);
    EXPECT_NE(again, INVALID_HANDLE_VALUE);
    CloseHandle(again);
}

TEST_F(PipeTest, AnInstanceLeftByAnEndedProcessDoesNotHoldTheName)
{
    auto result = startChild("abandon-instance").get();
    EXPECT_EQ(result.exitCode, 0) << result.output;
    ASSERT_TRUE(result.exited && result.exitCode == 0) << result.output;
    // Without the leftover file the test would prove nothing, as the new instance would simply
    // take an unused name.
    ASSERT_TRUE(fileExists(socketFile()));
    HANDLE h = makeInstance(PIPE_ACCESS_DUPLEX | FILE_FLAG_FIRST_PIPE_INSTANCE);
    EXPECT_NE(h, INVALID_HANDLE_VALUE) << GetLastError();
    CloseHandle(h);
}

TEST_F(PipeTest, AClientThatCameFirstMakesConnectReportPipeConnected)
{
    HANDLE server = makeInstance();
    auto child = startChild("client-open");
    // The child starts on its own thread, so the connect could otherwise run first and return
    // ERROR_IO_PENDING.
    bfsim_pipe_connect_after_client(1);
    OVERLAPPED o{};
    o.hEvent = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    EXPECT_FALSE(ConnectNamedPipe(server, &o));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PIPE_CONNECTED));
    // Busy now: another client is refused, and a wait for a free instance times out.
    EXPECT_EQ(openClient(m_path), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PIPE_BUSY));
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(WaitNamedPipeA(m_path.c_str(), 200));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SEM_TIMEOUT));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(190));
    // The client holds the pipe up to here, which keeps the instance busy through both checks
    // above.
    release();
    EXPECT_EQ(child.get().exitCode, 0);
    CloseHandle(o.hEvent);
    CloseHandle(server);
}

TEST_F(PipeTest, WaitNamedPipeAnswersAtOnceWithoutAPipeAndWhenAnInstanceIsFree)
{
    // Taken before the first call, so one limit of 150 ms covers both waits. Either of them alone
    // would exceed it by using up its time-out of 200 ms.
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(WaitNamedPipeA(m_path.c_str(), 200));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(openClient(m_path), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    HANDLE server = makeInstance();
    EXPECT_TRUE(WaitNamedPipeA(m_path.c_str(), 200));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(150));
    CloseHandle(server);
}

TEST_F(PipeTest, OverlappedCallsPendCompleteAndCancel)
{
    HANDLE server = makeInstance();
    auto child = startChild("client-open");
    // From here on the client sends nothing more and only holds the pipe, so later reads on the
    // server have nothing to take.
    DWORD pid = acceptAndReadPid(server);
    EXPECT_NE(pid, 0u);

    // A write done at once still sets its event.
    OVERLAPPED w{};
    w.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    EXPECT_TRUE(WriteFile(server, "x", 1, nullptr, &w));
    EXPECT_EQ(WaitForSingleObject(w.hEvent, 0), WAIT_OBJECT_0);

    // A read with nothing to read pends; another thread's CancelIo leaves it alone.
    char buffer[16];
    OVERLAPPED r{};
    r.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    // The read owns buffer and r until it has ended; both are used again only after a final result
    // was seen.
    EXPECT_FALSE(ReadFile(server, buffer, sizeof buffer, nullptr, &r));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_IO_PENDING));
    DWORD n = 0;
    EXPECT_FALSE(GetOverlappedResult(server, &r, &n, FALSE));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_IO_INCOMPLETE));
    std::thread([&] { CancelIo(server); }).join();
    // The other thread was joined, so its CancelIo is over, and the read started by this thread
    // still counts as pending.
    EXPECT_EQ(bfsim_pipe_pending_calls(), 1);
    EXPECT_TRUE(CancelIo(server));
    EXPECT_FALSE(GetOverlappedResult(server, &r, &n, FALSE));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_OPERATION_ABORTED));
    EXPECT_EQ(WaitForSingleObject(r.hEvent, 0), WAIT_OBJECT_0);

    // CancelIoEx from any thread, and a cancel that ends late.
    bfsim_pipe_set_cancel_delay(50);
    // The event is manual-reset and still set from the cancelled read; starting a new pending read
    // on r resets it.
    EXPECT_FALSE(ReadFile(server, buffer, sizeof buffer, nullptr, &r));
    bool cancelled = false;
    std::thread([&] { cancelled = CancelIoEx(server, &r); }).join();
    EXPECT_TRUE(cancelled);
    // The cancel was accepted, but for 50 ms the call still counts as running. Its buffer and
    // OVERLAPPED must therefore stay alive until the waiting call below returns.
    EXPECT_FALSE(GetOverlappedResult(server, &r, &n, FALSE));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_IO_INCOMPLETE));
    EXPECT_FALSE(GetOverlappedResult(server, &r, &n, TRUE));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_OPERATION_ABORTED));
    EXPECT_FALSE(CancelIoEx(server, &r));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_FOUND));

    // The client goes: a pending read ends with the closed pipe, so does a new one;
    // a write finds no one to read.
    EXPECT_FALSE(ReadFile(server, buffer, sizeof buffer, nullptr, &r));
    release();
    // Waiting for the child's end makes sure that its side is closed before the new read and write
    // are tried.
    EXPECT_EQ(child.get().exitCode, 0);
    EXPECT_FALSE(GetOverlappedResult(server, &r, &n, TRUE));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BROKEN_PIPE));
    EXPECT_FALSE(ReadFile(server, buffer, sizeof buffer, nullptr, &r));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BROKEN_PIPE));
    EXPECT_FALSE(WriteFile(server, "x", 1, nullptr, &w));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_DATA));
    CloseHandle(w.hEvent);
    CloseHandle(r.hEvent);
    CloseHandle(server);
}

TEST_F(PipeTest, CreateFileRecordsItsQualityOfServiceFlagsAndReachesTheServer)
{
    HANDLE server = makeInstance();
    const DWORD flags = FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION;
    // Holds only when the simulation's state was reset after the earlier tests, which open pipes
    // in this process too.
    EXPECT_EQ(bfsim_pipe_last_open_flags(), 0xFFFFFFFFu);
    // Both ends live in this process, so the server's id must be our own. No ConnectNamedPipe is
    // needed, as the instance accepts clients from its creation.
    HANDLE client = CreateFileA(m_path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, flags, nullptr);
    ASSERT_NE(client, INVALID_HANDLE_VALUE);
    EXPECT_EQ(bfsim_pipe_last_open_flags(), flags);
    ULONG pid = 0;
    EXPECT_TRUE(GetNamedPipeServerProcessId(client, &pid));
    EXPECT_EQ(pid, GetCurrentProcessId());
    CloseHandle(client);
    CloseHandle(server);
}

// The server checks each client's user against the pipe's descriptor.
TEST_F(PipeTest, TheDescriptorDecidesWhichUsersMayOpen)
{
    struct Row {
        std::wstring sddl;
        DWORD expected;
    };
    const std::wstring self = bfp::userSidText(static_cast<uint32_t>(::getuid()));
    const std::wstring other = bfp::userSidText(static_cast<uint32_t>(::getuid()) + 1);
    // Client and server both run as the current user. The rows grant that user full access (with a
    // stray space to parse), grant only another user, put a denial before a grant to everyone,
    // grant read alone, which is too little for a read and write open, and grant everyone
    // everything.
    const std::vector<Row> rows = {
        {L"D:PAI(A;; FA;;;" + self + L")", 0},
        {L"D:PAI(A;;FA;;;" + other + L")", ERROR_ACCESS_DENIED},
        {L"D:(D;;FA;;;" + self + L")(A;;FA;;;WD)", ERROR_ACCESS_DENIED},
        {L"D:(A;;GR;;;" + self + L")", ERROR_ACCESS_DENIED},
        {L"D:(A;;GA;;;WD)", 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(bfp::wideToUtf8(row.sddl));
        PSECURITY_DESCRIPTOR sd = nullptr;
        ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(row.sddl.c_str(), SDDL_REVISION_1, &sd, nullptr));
        SECURITY_ATTRIBUTES sa{sizeof sa, sd, FALSE};
        HANDLE server = makeInstance(PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED, &sa);
        // Freed before any client opens the pipe, so the instance must not need the caller's
        // memory after its creation.
        LocalFree(sd);
        ASSERT_NE(server, INVALID_HANDLE_VALUE);
        HANDLE client = openClient(m_path);
        EXPECT_EQ(client == INVALID_HANDLE_VALUE ? GetLastError() : 0u, row.expected);
        if (client != INVALID_HANDLE_VALUE) CloseHandle(client);
        CloseHandle(server);
    }
}

// As root, a client running as another user (nobody) is refused at CreateFileA.
TEST_F(PipeTest, AnotherUsersClientIsRefusedWithAccessDenied)
{
    // Only root may switch to another user id. The folder mode 0711 set next lets that user reach
    // the socket by name without listing the folder.
    if (::getuid() != 0) GTEST_SKIP() << "needs root to run a client as another user";
    ::chmod(m_folder.path().c_str(), 0711);
    HANDLE server = makeInstance();
    ASSERT_NE(server, INVALID_HANDLE_VALUE);
    std::string self(4096, '\0');
    // readlink adds no terminator, so the text is cut to the returned length. The link is resolved
    // here because in the command /proc/self/exe would name another program.
    self.resize(static_cast<size_t>(::readlink("/proc/self/exe", &self[0], self.size())));
    std::string out = m_folder.path() + "out.txt";
    // The shell opens the output file while it is still root; after setpriv the child could not
    // create a file in this folder.
    std::string command = "BFSIM_PIPE_FOLDER=" + m_folder.path() + " BFTEST_PIPE_ROLE=open-only BFTEST_PIPE_PATH='" +
                          m_path + "' setpriv --reuid=65534 --regid=65534 --clear-groups " + self +
                          " --gtest_filter=PipeChild.DISABLED_Run --gtest_also_run_disabled_tests > " + out + " 2>&1";
    int status = std::system(command.c_str());
    std::ifstream in(out);
    std::string output((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The status is 0 although the open is refused, because the open-only role prints the error
    // and ends normally.
    EXPECT_EQ(status, 0) << output;
    EXPECT_NE(output.find("wait: 1\nopen: 5"), std::string::npos) << output;
    CloseHandle(server);
}

TEST_F(PipeTest, CreateEventFailsOnRequest)
{
    // With a skip of 1 the first creation succeeds and the second fails; the failure then stays in
    // force until error 0 clears it.
    bfsim_event_fail_create(ERROR_NOT_ENOUGH_MEMORY, 1);
    HANDLE first = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    EXPECT_NE(first, nullptr);
    EXPECT_EQ(CreateEventW(nullptr, TRUE, FALSE, nullptr), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_ENOUGH_MEMORY));
    bfsim_event_fail_create(0, 0);
    HANDLE later = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    EXPECT_NE(later, nullptr);
    CloseHandle(first);
    CloseHandle(later);
}

}  // namespace
