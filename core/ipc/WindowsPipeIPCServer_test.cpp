/*
 * Tests both ends of the pipe channel by letting two real processes talk: the test holds one end,
 * and a second process running PipePeer takes the other in a role read from environment variables.
 * What the peer saw comes back as its exit result and the lines it prints, so the tests match that
 * text as well as error codes and log lines. The bfsim_ calls steer the simulated Windows layer:
 * they make a chosen call fail, hold the clock, or count pending calls. Two orders matter
 * throughout: a failure is armed before the call it should hit, and this side closes its end
 * before waiting for a peer that reads until its pipe fails. The later suite adds signed and
 * unsigned copies of the peer program to test the signature check.
 */
#include "core/ipc/WindowsPipeIPCServer.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <future>
#include <stdexcept>
#include <thread>

#include "core/common/KVStore.h"
#include "core/common/OSALFactory.h"
#include "core/errors/ErrorAreas.h"
#include "core/ipc/PipeTestSupport.h"
#include "core/ipc/WindowsPipeIPCEndpoint.h"
#include "core/registrations/OSALRegistrations.h"
#include "tests/support/TestSigning.h"

namespace brackenfold {
namespace {

using boost::system::error_code;
using boost::system::system_category;
using pipetest::PipeTest;

// An unset variable gives an empty string, because a std::string must not be built from a null
// pointer. Callers therefore cannot tell unset from empty.
std::string env(const char* name)
{
    const char* v = std::getenv(name);
    return v ? v : "";
}

// Sets a key only when it differs from the default, so parameters(false) is an empty store and the
// constructors have to fill in the absent keys themselves.
KVStore parameters(bool verify, const std::string& signer = "")
{
    KVStore p;
    if (verify) p.setBoolAt("verify_trusted_signature", true);
    if (!signer.empty()) p.setStringAt("signer_name", signer);
    return p;
}

// Reads until `total` bytes came or a read fails; each read's count in `sizes`.
std::vector<uint8_t> readStream(IIPCEndpoint& end, size_t total, error_code& error, std::vector<int32_t>* sizes = nullptr)
{
    std::vector<uint8_t> all;
    // The size of this buffer decides the counts the duplex test expects: a 3,000-byte message
    // comes out as 1024, 1024 and 952.
    uint8_t buffer[1024];
    while (all.size() < total) {
        // The error is checked before the count is used, so a failed read adds neither bytes nor a
        // size. The last read is kept whole, so the result can be longer than the total if the
        // sender sends more than expected.
        int32_t n = end.read(buffer, sizeof buffer, error);
        if (error) break;
        if (sizes) sizes->push_back(n);
        all.insert(all.end(), buffer, buffer + n);
    }
    return all;
}

// The seed and the index fix each message's content, so the receiver can rebuild the expected
// bytes with pipetest::stream(seed) and nothing has to be passed between the processes. Stops at
// the first failure and leaves its code in the error.
void writeMessages(IIPCEndpoint& end, int seed, error_code& error)
{
    for (size_t k = 0; k < pipetest::messageSizes().size(); ++k) {
        auto m = pipetest::message(seed, static_cast<int>(k), pipetest::messageSizes()[k]);
        end.write(m.data(), static_cast<int32_t>(m.size()), error);
        if (error) return;
    }
}

// What the peer process does, by role.
void runPeer(const std::string& role, const std::string& name)
{
    // The check is on only for the exact text "1"; with anything else the peer runs without
    // inspecting the other side.
    KVStore p = parameters(env("BFTEST_PIPE_VERIFY") == "1", env("BFTEST_PIPE_SIGNER"));
    if (role == "client-duplex") {
        WindowsPipeIPCEndpoint client(p);
        error_code error;
        client.connect(name, error);
        ASSERT_EQ(error, error_code(0, system_category()));
        // Bytes both ways at once: the client reads the server's messages as one stream.
        error_code writeError;
        // Writing has its own thread because the server's end also writes and reads at once; this
        // keeps both directions busy together. The writer's error is read only after the join, so
        // the two threads never touch it at the same time.
        std::thread writer([&] { writeMessages(client, 2, writeError); });
        error_code readError;
        auto received = readStream(client, pipetest::stream(1).size(), readError);
        writer.join();
        EXPECT_FALSE(writeError) << writeError.message();
        EXPECT_FALSE(readError) << readError.message();
        EXPECT_EQ(received, pipetest::stream(1));
        // Nothing to write leaves the code as it was.
        error_code untouched(12345, system_category());
        client.write(nullptr, 0, untouched);
        EXPECT_EQ(untouched.value(), 12345);
        // Hold the pipe until the server has read everything and closes.
        uint8_t byte;
        // The server sends nothing more, so this read can end only by failing, which is what the
        // next check expects.
        client.read(&byte, 1, error);
        EXPECT_TRUE(error);
    } else if (role == "client-hold") {
        // Connects, then reads until the pipe fails; says how many bytes came.
        WindowsPipeIPCEndpoint client(p);
        error_code error;
        client.connect(name, error);
        // The tests search the captured output for text such as "connect: 5 system", so the
        // wording and order of these printed lines must change together with the tests.
        std::printf("connect: %d %s\n", error.value(), error.category().name());
        // A client that never connected leaves without the "received" line. A test that finds
        // "received: 0, then" has therefore also shown that the client did open the pipe.
        if (error) return;
        size_t total = 0;
        uint8_t buffer[256];
        for (;;) {
            int32_t n = client.read(buffer, sizeof buffer, error);
            if (error) break;
            total += static_cast<size_t>(n);
        }
        std::printf("received: %zu, then %d\n", total, error.value());
    } else if (role == "client-close-on-message") {
        WindowsPipeIPCEndpoint client(p);
        error_code error;
        client.connect(name, error);
        ASSERT_FALSE(error);
        uint8_t buffer[16];
        // Waits for the server's message, which serves as the signal to close. The test thus
        // decides the moment at which this end goes away.
        client.read(buffer, sizeof buffer, error);
        ASSERT_FALSE(error);
        client.close(error);
    } else if (role == "client-idle") {
        // Connects and reads nothing until the test leaves a file named "release".
        WindowsPipeIPCEndpoint client(p);
        error_code error;
        client.connect(name, error);
        ASSERT_FALSE(error);
        // The folder is joined to the file name directly, so the variable has to end with a slash.
        const std::string release = env("BFSIM_PIPE_FOLDER") + "release";
        ASSERT_TRUE(pipetest::eventually([&] { return ::access(release.c_str(), F_OK) == 0; }));
        client.close(error);
    } else if (role == "server-hold") {
        // Accepts one client, then reads until the pipe fails.
        WindowsPipeIPCServer server(p);
        error_code error;
        server.create(name, error);
        auto end = server.accept(error);
        // Printed before the check for a null endpoint, so a refused accept is reported too.
        std::printf("accept: %d %s\n", error.value(), error.category().name());
        if (!end) return;
        // Accept leaves the error clear when it returns an endpoint, so the loop below is entered
        // and ends at the first failed read, normally when the client closes.
        uint8_t buffer[256];
        while (!error) end->read(buffer, sizeof buffer, error);
        end->close(error);
    } else {
        FAIL() << "unknown role " << role;
    }
}

}  // namespace

// The peer: run only as a second process by the tests below.
TEST(PipePeer, DISABLED_Run)
{
    // The DISABLED_ prefix makes googletest skip this test unless disabled tests are asked for, so
    // an ordinary run does not start a peer without a role. If that happens anyway, the assertion
    // on the role fails at once.
    const std::string role = env("BFTEST_PIPE_ROLE");
    ASSERT_FALSE(role.empty());
    runPeer(role, env("BFTEST_PIPE_NAME"));
}

namespace {

// Adds nothing to PipeTest; it exists to give these tests a suite name of their own.
class PipeChannelTest : public PipeTest {};

// The peer is started before the server has made its pipe. That order is fine because the client's
// connect keeps trying until a pipe of the name exists.
TEST_F(PipeChannelTest, MessagesMoveBothWaysAtOnceAndTheServerEndReadsALongMessageInPieces)
{
    auto peer = startPeer("client-duplex");
    KVStore p;
    WindowsPipeIPCServer server(p);
    error_code error;
    server.create(name(), error);
    ASSERT_FALSE(error);
    auto end = server.accept(error);
    ASSERT_TRUE(end) << error.message();
    EXPECT_TRUE(m_log.has("brackenfold::WindowsPipeIPCServer::accept() Accepted connection."));

    error_code writeError;
    // Mirrors the peer: one thread sends the seed 1 messages while this one collects those of seed
    // 2. Both error codes are looked at after the join.
    std::thread writer([&] { writeMessages(*end, 1, writeError); });
    std::vector<int32_t> sizes;
    error_code readError;
    auto received = readStream(*end, pipetest::stream(2).size(), readError, &sizes);
    writer.join();
    EXPECT_FALSE(writeError) << writeError.message();
    EXPECT_FALSE(readError) << readError.message();
    EXPECT_EQ(received, pipetest::stream(2));
    // Message read mode: one message per read, the 3,000-byte one in three pieces.
    EXPECT_EQ(sizes, (std::vector<int32_t>{1, 1024, 1024, 1024, 952}));
    EXPECT_TRUE(m_log.has("read successfully amount:952, read buffer:1024."));

    // An accepted end is connected already.
    end->connect(name(), error);
    EXPECT_EQ(error, error_code(WSAEOPNOTSUPP, system_category()));
    // The peer is held in its last read until this close, so it must come before the wait for the
    // peer. The first close gives up the pipe and reports 0; the second finds none left and
    // reports ERROR_OPERATION_ABORTED.
    end->close(error);
    EXPECT_EQ(error, error_code(0, system_category()));
    end->close(error);
    EXPECT_EQ(error, error_code(ERROR_OPERATION_ABORTED, system_category()));
    expectPeerPassed(peer);
}

// A client can open the new pipe between its creation and the call to ConnectNamedPipe. Windows
// then reports ERROR_PIPE_CONNECTED from that call although the connection is good, so accept has
// to take this as success.
TEST_F(PipeChannelTest, AClientThatOpensBeforeConnectNamedPipeIsAcceptedLikeAnyOther)
{
    bfsim_pipe_connect_after_client(1);
    auto peer = startPeer("client-close-on-message");
    KVStore p;
    WindowsPipeIPCServer server(p);
    error_code error;
    server.create(name(), error);
    auto end = server.accept(error);
    ASSERT_TRUE(end) << error.message();
    EXPECT_TRUE(m_log.has("accept() pipe was connected immediately."));
    const uint8_t hello[] = {'h', 'i'};
    // This message is also what lets the peer finish, since its role closes after the first read.
    end->write(hello, 2, error);
    EXPECT_FALSE(error);
    expectPeerPassed(peer);
}

TEST_F(PipeChannelTest, WhenThePeerClosesAPendingReadGivesTwoAndANewOneTheClosedPipeError)
{
    auto peer = startPeer("client-close-on-message");
    KVStore p;
    WindowsPipeIPCServer server(p);
    error_code error;
    server.create(name(), error);
    auto end = server.accept(error);
    ASSERT_TRUE(end) << error.message();

    // The read is pending before the client is told to close.
    error_code pendingError;
    // Starts at -1 so that the 0 expected later proves the read returned a count.
    int32_t pendingCount = -1;
    std::thread reader([&] {
        uint8_t buffer[64];
        pendingCount = end->read(buffer, sizeof buffer, pendingError);
    });
    // Without this wait the client could close before the read had begun. The read would then be a
    // new one on a closed pipe and give ERROR_BROKEN_PIPE instead of 2.
    ASSERT_TRUE(pipetest::eventually([] { return bfsim_pipe_pending_calls() == 1; }));
    const uint8_t go[] = {'g', 'o'};
    end->write(go, 2, error);
    ASSERT_FALSE(error);
    reader.join();
    EXPECT_EQ(pendingCount, 0);
    EXPECT_EQ(pendingError, error_code(2, system_category()));
    // The system's own code for the pending read was 109, ERROR_BROKEN_PIPE; the endpoint logs
    // that and hands its caller 2.
    EXPECT_TRUE(m_log.has("readSome() overlapped result failure, getLastError:109"));

    uint8_t buffer[64];
    EXPECT_EQ(end->read(buffer, sizeof buffer, error), 0);
    EXPECT_EQ(error, error_code(ERROR_BROKEN_PIPE, system_category()));
    // Writing to a pipe whose other end has closed has a code of its own, ERROR_NO_DATA, so
    // callers cannot test for ERROR_BROKEN_PIPE alone.
    end->write(go, 2, error);
    EXPECT_EQ(error, error_code(ERROR_NO_DATA, system_category()));
    expectPeerPassed(peer);
}

// Shows that the accepted endpoint, not the server object, holds the pipe instance: the same
// server fails to accept while the endpoint is open and succeeds once it has closed.
TEST_F(PipeChannelTest, TheOneInstanceIsHeldUntilTheAcceptedEndpointCloses)
{
    auto first = startPeer("client-hold");
    KVStore p;
    WindowsPipeIPCServer server(p);
    error_code error;
    server.create(name(), error);
    auto end = server.accept(error);
    ASSERT_TRUE(end) << error.message();

    // The instance is still this endpoint's: the next accept cannot make one
    // (it asks for the first instance, so it never joins another's).
    auto refused = server.accept(error);
    EXPECT_FALSE(refused);
    EXPECT_EQ(error, error_code(ERROR_ACCESS_DENIED, system_category()));
    EXPECT_TRUE(m_log.has("accept() failed creating named pipe."));

    // Has to come before the wait for the first client, which reads until its pipe fails and would
    // otherwise not end. It also frees the name for the next accept.
    end->close(error);
    // The client sees its pipe closed (a read pending then, or one made after).
    auto firstResult = finished(first);
    EXPECT_NE(firstResult.output.find("received: 0, then"), std::string::npos) << firstResult.output;

    auto second = startPeer("client-hold");
    error = error_code();
    auto again = server.accept(error);
    ASSERT_TRUE(again) << error.message();
    again->close(error);
    expectPeerPassed(second);
}

TEST_F(PipeChannelTest, AClientThatStartsFirstKeepsTryingUntilThePipeIsCreated)
{
    // With the clock held by the test, the client's sleep of a second ends only when the test
    // advances it, so the order of events is fixed.
    bfsim_clock_set_manual(1);
    KVStore p;
    WindowsPipeIPCEndpoint client(p);
    // Starts as a failure, so the 0 checked after the join must have been set by connect.
    error_code error(-1, system_category());
    std::thread connecting([&] { client.connect(name(), error); });
    // Asleep for its second: no pipe of the name yet.
    ASSERT_TRUE(bfsim_clock_wait_for_pending(1, 20000));
    EXPECT_TRUE(m_log.has("connect() no pipe seems to be created, waiting.."));

    auto peer = startPeer("server-hold");
    // The pipe must exist before the clock moves. Otherwise the client would wake, find no pipe
    // and sleep again, with nothing left to advance the clock for it.
    ASSERT_TRUE(pipetest::eventually([&] { return pipeExists(); }));
    bfsim_clock_advance_millis(1000);
    connecting.join();
    EXPECT_EQ(error, error_code(0, system_category()));
    EXPECT_TRUE(m_log.has("connect() pipe opened."));
    // Identification only, so that a server that is not ours cannot act as this user.
    EXPECT_EQ(bfsim_pipe_last_open_flags(),
              static_cast<uint32_t>(FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION));
    // With the check off no process is looked at.
    EXPECT_EQ(bfsim_process_open_count(), 0);

    // A second connect on an open endpoint is refused with WSAEISCONN and leaves the pipe usable;
    // the close that follows is what ends the peer's read loop.
    client.connect(name(), error);
    EXPECT_EQ(error, error_code(WSAEISCONN, system_category()));
    client.close(error);
    auto result = finished(peer);
    EXPECT_NE(result.output.find("accept: 0 system"), std::string::npos) << result.output;
}

TEST_F(PipeChannelTest, CloseDuringConnectEndsItAfterItsSleepWithOperationAborted)
{
    bfsim_clock_set_manual(1);
    KVStore p;
    WindowsPipeIPCEndpoint client(p);
    error_code error;
    std::thread connecting([&] { client.connect(name(), error); });
    ASSERT_TRUE(bfsim_clock_wait_for_pending(1, 20000));
    error_code closeError;
    client.close(closeError);
    // No pipe is open yet, so close has nothing to release and reports ERROR_OPERATION_ABORTED. It
    // still leaves the mark that makes the waiting connect give up.
    EXPECT_EQ(closeError, error_code(ERROR_OPERATION_ABORTED, system_category()));
    // One sleep of a second, then the next failed wait sees the flag.
    bfsim_clock_advance_millis(1000);
    connecting.join();
    EXPECT_EQ(error, error_code(ERROR_OPERATION_ABORTED, system_category()));
    EXPECT_TRUE(m_log.has("connect() interrupted connection.."));
    // A closed end stays closed.
    uint8_t buffer[4];
    EXPECT_EQ(client.read(buffer, sizeof buffer, error), 0);
    EXPECT_EQ(error, error_code(ERROR_OPERATION_ABORTED, system_category()));
}

TEST_F(PipeChannelTest, CloseDuringAcceptEndsItWithinAboutOneStep)
{
    KVStore p;
    WindowsPipeIPCServer server(p);
    error_code error;
    server.create(name(), error);
    boost::shared_ptr<IIPCEndpoint> end;
    // No client ever comes, so this accept can end only through close. The endpoint and the error
    // belong to this thread until the join, which is why nothing reads them before it.
    std::thread accepting([&] { end = server.accept(error); });
    ASSERT_TRUE(pipetest::eventually([] { return bfsim_pipe_pending_calls() == 1; }));
    // Measured from just before the close, so the time spent getting accept to its pending state
    // does not count against the limit of 1000 ms.
    auto closedAt = std::chrono::steady_clock::now();
    server.close();
    accepting.join();
    auto took = std::chrono::steady_clock::now() - closedAt;
    EXPECT_FALSE(end);
    EXPECT_EQ(error, error_code(ERROR_OPERATION_ABORTED, system_category()));
    EXPECT_LT(took, std::chrono::milliseconds(1000));
    // The cancelled connect has ended and the instance is gone.
    EXPECT_EQ(bfsim_pipe_pending_calls(), 0);
    EXPECT_FALSE(pipeExists());
    // Closed for good: no new accept, no second create.
    server.accept(error);
    EXPECT_EQ(error, error_code(ERROR_BAD_UNIT, system_category()));
    error = error_code();
    server.create(name(), error);
    EXPECT_EQ(error, error_code(1, system_category()));
}

// The failures that need no client: each row makes one step fail.
TEST_F(PipeChannelTest, AcceptFailuresGiveTheFailingStepsErrorAndLogIt)
{
    // One failure case: arrange arms the fault, error is the code accept must return, and lines
    // are pieces of text the log must contain.
    struct Row {
        const char* what;
        std::function<void()> arrange;
        DWORD error;
        std::vector<const char*> lines;
    };
    // The rows follow accept's own order: token, SID, SID text, security descriptor, pipe,
    // connect. The last argument of a fail call selects which call is hit: 0 the first, 1 the
    // second, which is how the two GetTokenInformation queries are told apart. In the "invalid
    // sid" row the armed code is 1 but ERROR_INVALID_SID is expected, so accept supplies that code
    // itself. The "descriptor" row expects the same code, 1337, and only the log line separates
    // the two.
    const std::vector<Row> rows = {
        {"token", [] { bfsim_security_fail("OpenProcessToken", ERROR_ACCESS_DENIED, 0); }, ERROR_ACCESS_DENIED,
         {"OpenProcessToken failed. GetLastError returned: 5", "accept() failed getting current user sid"}},
        {"size query", [] { bfsim_security_fail("GetTokenInformation", ERROR_INVALID_PARAMETER, 0); },
         ERROR_INVALID_PARAMETER, {"getCurrentUserSid() GetTokenInformation failed. GetLastError returned: 87"}},
        {"second query", [] { bfsim_security_fail("GetTokenInformation", ERROR_NOACCESS, 1); }, ERROR_NOACCESS,
         {"2 GetTokenInformation failed. GetLastError returned: 998."}},
        {"invalid sid", [] { bfsim_security_fail("IsValidSid", 1, 0); }, ERROR_INVALID_SID,
         {"The owner SID is invalid."}},
        {"sid text", [] { bfsim_security_fail("ConvertSidToStringSidW", ERROR_NOT_ENOUGH_MEMORY, 0); },
         ERROR_NOT_ENOUGH_MEMORY, {"Failed converting sid to string."}},
        {"descriptor",
         [] { bfsim_security_fail("ConvertStringSecurityDescriptorToSecurityDescriptorW", ERROR_INVALID_SID, 0); },
         ERROR_INVALID_SID, {"accept() Unable to set ACL information. Error: 1337"}},
        {"pipe", [] { bfsim_pipe_fail("CreateNamedPipeA", ERROR_PIPE_BUSY, 0); }, ERROR_PIPE_BUSY,
         {"accept() failed creating named pipe."}},
        {"connect", [] { bfsim_pipe_fail("ConnectNamedPipe", ERROR_INVALID_HANDLE, 0); }, ERROR_INVALID_HANDLE,
         {"accept() unknown ConnectNamedPipe error."}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        // Clears the fault left by the row before, so it must run before arrange. The log capture
        // is also made afresh, so a line from an earlier row cannot satisfy this one.
        bfsim_reset_all();
        testing::LogCapture log;
        row.arrange();
        KVStore p;
        WindowsPipeIPCServer server(p);
        error_code error;
        server.create(name(), error);
        auto end = server.accept(error);
        EXPECT_FALSE(end);
        EXPECT_EQ(error, error_code(static_cast<int>(row.error), system_category()));
        for (const char* line : row.lines) EXPECT_TRUE(log.has(line)) << line << "\n" << log.text();
        // Matters most for the last row, where the pipe had already been made when the step failed
        // and accept has to remove it again.
        EXPECT_FALSE(pipeExists());
    }
}

// Failing to make the event is reported by an exception and not through the error code, so a
// caller of accept has to be ready for both.
TEST_F(PipeChannelTest, AcceptThrowsWhenItCannotMakeItsEventAndLeavesNoInstance)
{
    bfsim_event_fail_create(ERROR_NOT_ENOUGH_MEMORY, 0);
    KVStore p;
    WindowsPipeIPCServer server(p);
    error_code error;
    server.create(name(), error);
    try {
        server.accept(error);
        // Records the failure without leaving the test, so the log and the pipe are still checked
        // below.
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "failed creating event.");
    }
    EXPECT_TRUE(m_log.has("accept() failed creating accept event."));
    EXPECT_FALSE(pipeExists());
}

// Here the client does connect, and the failure comes when accept collects the result of the wait.
// Accept must close the pipe on that path: the client reads until its pipe fails, so a pipe left
// open would keep it from ending.
TEST_F(PipeChannelTest, AnOverlappedResultFailureClosesThePipe)
{
    bfsim_pipe_fail("GetOverlappedResult", ERROR_GEN_FAILURE, 0);
    auto peer = startPeer("client-hold");
    KVStore p;
    WindowsPipeIPCServer server(p);
    error_code error;
    server.create(name(), error);
    auto end = server.accept(error);
    EXPECT_FALSE(end);
    EXPECT_EQ(error, error_code(ERROR_GEN_FAILURE, system_category()));
    auto result = finished(peer);
    // The client had opened the pipe; it sees it closed with nothing received.
    EXPECT_NE(result.output.find("received: 0, then"), std::string::npos) << result.output;
}

TEST_F(PipeChannelTest, CreateFileFailureIsTheErrorOfConnect)
{
    // A bare instance stands in for the server.
    HANDLE instance = CreateNamedPipeA(("\\\\.\\pipe\\LOCAL\\" + name()).c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED,
                                       PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE, 1, 1024, 1024, 200, nullptr);
    ASSERT_NE(instance, INVALID_HANDLE_VALUE);
    // The instance above lets connect get as far as CreateFileA. Without a pipe of the name it
    // would keep waiting and the armed failure would not be reached.
    bfsim_pipe_fail("CreateFileA", ERROR_ACCESS_DENIED, 0);
    KVStore p;
    WindowsPipeIPCEndpoint client(p);
    error_code error;
    client.connect(name(), error);
    EXPECT_EQ(error, error_code(ERROR_ACCESS_DENIED, system_category()));
    EXPECT_TRUE(m_log.has("connect() CreateFile failed, error:5."));
    // The failed connect kept no handle, so close has nothing to release.
    client.close(error);
    EXPECT_EQ(error, error_code(ERROR_OPERATION_ABORTED, system_category()));
    // No endpoint owns this raw handle, so the test closes it itself.
    CloseHandle(instance);
}

TEST_F(PipeChannelTest, AnEndpointBeforeConnectRefusesReadsAndWritesAtOnce)
{
    KVStore p;
    WindowsPipeIPCEndpoint client(p);
    uint8_t buffer[8] = {};
    error_code error;
    EXPECT_EQ(client.read(buffer, sizeof buffer, error), 0);
    EXPECT_EQ(error, error_code(ERROR_OPERATION_ABORTED, system_category()));
    // Cleared so that the code checked next must come from write and is not left over from read.
    error = error_code();
    client.write(buffer, sizeof buffer, error);
    EXPECT_EQ(error, error_code(ERROR_OPERATION_ABORTED, system_category()));
}

// With the check on, a peer is inspected; one that cannot be identified, or
// whose executable's signature is refused, is cut off before any byte.
TEST_F(PipeChannelTest, TheServerRejectsAClientItCannotVerifyBeforeAnyByte)
{
    struct Row {
        const char* what;
        std::function<void()> arrange;
        std::vector<const char*> lines;
    };
    // Every row ends in the same error code, so the log lines are what show which step refused the
    // client. The first three rows break one step each on the way from pipe to process id, process
    // handle and path. The last arranges no fault: the client is identified and the signature
    // check itself refuses it.
    const std::vector<Row> rows = {
        {"no process id", [] { bfsim_pipe_fail("GetNamedPipeClientProcessId", ERROR_PIPE_NOT_CONNECTED, 0); },
         {"accept() unable to get client process id. Error: 233", "Failed getting client path, rejecting client."}},
        {"no process", [] { bfsim_process_fail("OpenProcess", ERROR_ACCESS_DENIED, 0); },
         {"accept() unable to get client process handle. Error: 5", "Failed getting client path, rejecting client."}},
        {"no path", [] { bfsim_process_fail("K32GetModuleFileNameExW", ERROR_PARTIAL_COPY, 0); },
         {"accept() unable to get client process path. Error: 299", "Failed getting client path, rejecting client."}},
        {"empty pattern", [] {}, {"accept() Client signature verification failed."}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        bfsim_reset_all();
        // Set again after the reset, so that this process looks for pipes in the same folder as
        // the peer.
        bfsim_pipe_set_folder(folder().c_str());
        testing::LogCapture log;
        row.arrange();
        auto peer = startPeer("client-hold");
        KVStore p = parameters(true);
        WindowsPipeIPCServer server(p);
        error_code error;
        server.create(name(), error);
        auto end = server.accept(error);
        EXPECT_FALSE(end);
        EXPECT_EQ(error, error_code(IpcErrors::SecurityValidationFailure));
        // Wrapped in a std::string to compare the text; two plain C strings would be compared by
        // address.
        EXPECT_EQ(error.category().name(), std::string("struct brackenfold::IpcErrors"));
        EXPECT_TRUE(log.has("accept() Accepted connection - validating signature.."));
        for (const char* line : row.lines) EXPECT_TRUE(log.has(line)) << line;
        auto result = finished(peer);
        EXPECT_NE(result.output.find("received: 0, then"), std::string::npos) << result.output;
    }
}

// Windows cuts a long image path at 260 characters; a cut path would name
// another file, so such a peer is refused before any check of a file.
TEST_F(PipeChannelTest, APeerRunningFromAPathOf259CharactersOrMoreIsRejected)
{
    std::string dir = folder();
    // Each pass adds 61 characters, a 60-letter name and a slash, until the path has at least 300.
    // A start of 30, for example, ends at 335 after five passes. The length is spread over several
    // folders because a single file name is usually limited to 255 bytes, and mkdir makes one
    // level at a time.
    while (dir.size() < 300) {
        dir += std::string(60, 'd') + "/";
        ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
    }
    const std::string copy = dir + "peer";
    std::string self(4096, '\0');
    // The call returns the length and writes no terminating zero, so the string is cut to that
    // length.
    self.resize(static_cast<size_t>(::readlink("/proc/self/exe", &self[0], self.size())));
    // A hard link is tried first because it copies nothing. It cannot cross file systems, so the
    // fallback copies the bytes and then sets the execute permission, which a newly written file
    // lacks.
    if (::link(self.c_str(), copy.c_str()) != 0) {
        std::ifstream in(self, std::ios::binary);
        // The unnamed output stream closes at the end of this statement. That matters because
        // Linux refuses to run a file that is still open for writing.
        std::ofstream(copy, std::ios::binary) << in.rdbuf();
        ::chmod(copy.c_str(), 0700);
    }
    auto peer = startPeer("client-hold", {}, copy);
    // The pattern ".*" matches any signer name, so the refusal cannot be blamed on the pattern and
    // must come from the path.
    KVStore p = parameters(true, ".*");
    WindowsPipeIPCServer server(p);
    error_code error;
    server.create(name(), error);
    auto end = server.accept(error);
    EXPECT_FALSE(end);
    EXPECT_EQ(error, error_code(IpcErrors::SecurityValidationFailure));
    // A buffer of 260 characters holds 259 and the terminator. A result of 259 may be whole or
    // cut, and since the two look alike both are refused.
    EXPECT_TRUE(m_log.has("accept() client process path too long: 259 characters or more."));
    EXPECT_TRUE(m_log.has("accept() Failed getting client path, rejecting client."));
    auto result = finished(peer);
    EXPECT_NE(result.output.find("received: 0, then"), std::string::npos) << result.output;
}

// As root, a client running as another user (nobody) is refused with 5 at
// once instead of waiting for an instance it could never open.
TEST_F(PipeChannelTest, AnotherUsersClientIsRefusedWithAccessDenied)
{
    // Changing to another user needs root, so elsewhere the test is skipped and does not fail.
    if (::getuid() != 0) GTEST_SKIP() << "needs root to run a client as another user";
    ::chmod(folder().c_str(), 0711);
    KVStore p;
    WindowsPipeIPCServer server(p);
    error_code error;
    server.create(name(), error);
    // Accept runs on another thread because std::system blocks this one until the client has
    // ended. The shared error is read only after the future's get.
    auto accepted = std::async(std::launch::async, [&] { return server.accept(error); });
    ASSERT_TRUE(pipetest::eventually([&] { return pipeExists(); }));
    const std::string out = folder() + "out.txt";
    // The shell opens the output file before setpriv changes the user, so the other user needs no
    // right to write there. The folder's mode 0711 lets that user reach a file by name without
    // listing the folder.
    const std::string command = "BFSIM_PIPE_FOLDER=" + folder() + " BFTEST_PIPE_NAME=" + name() +
                                " BFTEST_PIPE_ROLE=client-hold setpriv --reuid=65534 --regid=65534 --clear-groups " +
                                BF_PIPE_PEER_PATH + " > " + out + " 2>&1";
    const int status = std::system(command.c_str());
    std::ifstream in(out);
    const std::string output((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Status 0 is right even though the connect failed: the client-hold role prints the code and
    // returns normally.
    EXPECT_EQ(status, 0) << output;
    EXPECT_NE(output.find("connect: 5 system"), std::string::npos) << output;
    // The refused client never took the instance, so accept is still waiting and has to be ended
    // here.
    server.close();
    EXPECT_FALSE(accepted.get());
    EXPECT_EQ(error, error_code(ERROR_OPERATION_ABORTED, system_category()));
}

TEST_F(PipeChannelTest, TheClientRejectsAServerItCannotVerify)
{
    auto peer = startPeer("server-hold");
    ASSERT_TRUE(pipetest::eventually([&] { return pipeExists(); }));
    // Arms the fault in this process alone, so the server peer is not affected. It strikes before
    // any signature is read, so the signer name given next plays no part.
    bfsim_process_fail("OpenProcess", ERROR_ACCESS_DENIED, 0);
    KVStore p = parameters(true, "Anyone");
    WindowsPipeIPCEndpoint client(p);
    error_code error;
    client.connect(name(), error);
    EXPECT_EQ(error, error_code(IpcErrors::SecurityValidationFailure));
    EXPECT_TRUE(m_log.has("connect() pipe opened - validating server signature.."));
    EXPECT_TRUE(m_log.has("connect() Failed getting server path, rejecting server connection."));
    // The handle went with the rejection: a new connect may try again, close finds nothing.
    client.close(error);
    EXPECT_EQ(error, error_code(ERROR_OPERATION_ABORTED, system_category()));
    auto result = finished(peer);
    // The server's accept succeeds all the same: the client opened the pipe first and turned the
    // server away afterwards.
    EXPECT_NE(result.output.find("accept: 0 system"), std::string::npos) << result.output;
}

// Peers that are copies of this program, signed or not, checked against the
// test signer over a trust store of the test root.
class PipeSignedPeerTest : public PipeTest {
protected:
    // The certificates and the copies are made once for the suite.
    static void SetUpTestSuite()
    {
        // These are made in order of dependence: the certificates go into a path inside the
        // temporary folder, so the folder comes first and is deleted last.
        s_files = new bftest::TempFolder;
        s_signing = new bftest::TestSigning(s_files->path() + "certificates");
        s_copies = new std::map<bftest::SignedKind, std::string>;
    }
    static void TearDownTestSuite()
    {
        delete s_copies;
        delete s_signing;
        delete s_files;
    }
    void SetUp() override
    {
        // The base fixture is set up first and the trust store named afterwards, for every test,
        // while the certificates themselves are shared by the suite.
        PipeTest::SetUp();
        ASSERT_TRUE(s_signing->ok());
        bfsim_wintrust_set_trust_store(s_signing->trustStore().c_str());
    }
    // A copy of the peer program of the kind.
    static std::string copy(bftest::SignedKind kind)
    {
        // Copies are made on first use and kept by kind, so tests that ask for the same kind share
        // one file. A test must not alter the file it gets.
        auto known = s_copies->find(kind);
        if (known != s_copies->end()) return known->second;
        const std::string path = s_files->path() + bftest::signedKindName(kind) + "-peer";
        // EXPECT and not ASSERT, because googletest's ASSERT macros return without a value and
        // cannot be used in a function that returns one.
        EXPECT_TRUE(s_signing->makeCopy(kind, BF_PIPE_PEER_PATH, path));
        ::chmod(path.c_str(), 0700);
        (*s_copies)[kind] = path;
        return path;
    }

    // Accepts with a client-hold peer of the program started once the pipe is
    // there (a client that finds no pipe waits a second before it looks again).
    boost::shared_ptr<IIPCEndpoint> acceptThenStart(WindowsPipeIPCServer& server, error_code& error,
                                                    const std::string& program)
    {
        // The pipe appears only once accept is running, so accept needs its own thread while this
        // one waits for the pipe and starts the client. The error is captured by reference and may
        // be read once get has returned.
        auto accepted = std::async(std::launch::async, [&] { return server.accept(error); });
        EXPECT_TRUE(pipetest::eventually([&] { return pipeExists(); }));
        m_peer = startPeer("client-hold", {}, program);
        return accepted.get();
    }

    // Static because SetUpTestSuite runs without a test object; the tests of the suite share what
    // these point to.
    static bftest::TempFolder* s_files;
    static bftest::TestSigning* s_signing;
    static std::map<bftest::SignedKind, std::string>* s_copies;
    // The peer last started by acceptThenStart. The next call replaces it, so a test collects its
    // result first.
    std::future<bftest::ChildResult> m_peer;
};

bftest::TempFolder* PipeSignedPeerTest::s_files = nullptr;
bftest::TestSigning* PipeSignedPeerTest::s_signing = nullptr;
std::map<bftest::SignedKind, std::string>* PipeSignedPeerTest::s_copies = nullptr;

TEST_F(PipeSignedPeerTest, TheServerAcceptsTheSignersClientAndRejectsOthersBeforeAnyByte)
{
    struct Row {
        bftest::SignedKind kind;
        const char* pattern;
        bool accepted;
    };
    // The first two rows use the same signed copy: once with part of the signer's name in another
    // case, once with the whole name anchored at both ends. The three after them keep the first
    // pattern and change the copy: no signature, another signer, and a signed file altered
    // afterwards.
    const Row rows[] = {
        {bftest::SignedKind::Signed, "test signer", true},
        {bftest::SignedKind::Signed, "^Brackenfold Test Signer$", true},
        {bftest::SignedKind::Unsigned, "test signer", false},
        {bftest::SignedKind::OtherSigner, "test signer", false},
        {bftest::SignedKind::Tampered, "test signer", false},
        {bftest::SignedKind::Signed, "", false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(bftest::signedKindName(row.kind)) + " / " + row.pattern);
        // Cleared for each row, so an earlier row's "verified" or "failed" line cannot satisfy
        // this one.
        m_log.clear();
        const std::string program = copy(row.kind);
        KVStore p = parameters(true, row.pattern);
        WindowsPipeIPCServer server(p);
        error_code error;
        server.create(name(), error);
        auto end = acceptThenStart(server, error, program);
        EXPECT_EQ(static_cast<bool>(end), row.accepted) << error.message();
        if (end) {
            EXPECT_TRUE(m_log.has("accept() Client signature verified!"));
            const uint8_t hello[] = {'h', 'e', 'l', 'l', 'o'};
            end->write(hello, sizeof hello, error);
            EXPECT_FALSE(error);
            // Ends the client's reading, so it comes before the wait for its result. The five
            // bytes of "hello" written before the close must still arrive, hence "received: 5".
            end->close(error);
            auto result = finished(m_peer);
            EXPECT_NE(result.output.find("received: 5, then"), std::string::npos) << result.output;
        } else {
            EXPECT_EQ(error, error_code(IpcErrors::SecurityValidationFailure));
            EXPECT_TRUE(m_log.has("accept() Client signature verification failed."));
            // A rejected peer receives no byte: its pipe is closed unwritten.
            auto result = finished(m_peer);
            EXPECT_NE(result.output.find("received: 0, then"), std::string::npos) << result.output;
        }
    }
}

TEST_F(PipeSignedPeerTest, TheClientRejectsAnUnsignedServerAndAcceptsTheSigners)
{
    for (bool signedServer : {false, true}) {
        SCOPED_TRACE(signedServer ? "signed" : "unsigned");
        auto peer = startPeer("server-hold", {},
                              copy(signedServer ? bftest::SignedKind::Signed : bftest::SignedKind::Unsigned));
        // Waiting for the pipe first spares connect its one-second sleep.
        ASSERT_TRUE(pipetest::eventually([&] { return pipeExists(); }));
        KVStore p = parameters(true, "Brackenfold");
        WindowsPipeIPCEndpoint client(p);
        error_code error;
        client.connect(name(), error);
        if (signedServer) {
            EXPECT_EQ(error, error_code(0, system_category()));
            EXPECT_TRUE(m_log.has("connect() Server signature verified!"));
        } else {
            EXPECT_EQ(error, error_code(IpcErrors::SecurityValidationFailure));
            EXPECT_TRUE(m_log.has("connect() server signature verification failed."));
        }
        // In the signed case this ends the server's read loop. In the unsigned case the rejection
        // has already dropped the handle, so the resulting code is not checked.
        client.close(error);
        auto result = finished(peer);
        EXPECT_NE(result.output.find("accept: 0 system"), std::string::npos) << result.output;
    }
}

TEST_F(PipeSignedPeerTest, WithTheCheckOffAnUnsignedPeerIsAcceptedAndNoProcessIsOpened)
{
    const std::string program = copy(bftest::SignedKind::Unsigned);
    KVStore p;
    // A signer name without the verify flag: the name alone must not switch the check on.
    p.setStringAt("signer_name", "Brackenfold Test Signer");
    WindowsPipeIPCServer server(p);
    error_code error;
    server.create(name(), error);
    auto end = acceptThenStart(server, error, program);
    ASSERT_TRUE(end) << error.message();
    EXPECT_EQ(bfsim_process_open_count(), 0);
    EXPECT_EQ(bfsim_wintrust_verify_count(), 0);
    EXPECT_FALSE(m_log.has("validating signature"));
    // The absent key was added with its default.
    EXPECT_FALSE(p.getBoolAt("verify_trusted_signature", true));
    end->close(error);
    expectPeerPassed(m_peer);
}

TEST(PipeUserSid, IsTheTokenUsersSidText)
{
    const std::wstring sid = WindowsPipeIPCServer::getCurrentUserSid();
    // The simulated SID is a fixed prefix followed by the Unix user id, so user 1000 gets a text
    // ending in "-1000" and root one ending in "-0".
    EXPECT_EQ(sid, L"S-1-5-21-1085031214-1563985344-725345543-" + std::to_wstring(::getuid()));
}

TEST(IpcErrorArea, MessagesNameTheCategoryAndTheCode)
{
    // Checks that 20806 is the number behind SecurityValidationFailure. The single quotes around
    // the message are part of the text.
    const error_code failure = IpcErrors::getErrorCode(20806);
    EXPECT_EQ(failure.message(), "'Category: struct brackenfold::IpcErrors, Message: Error code - SecurityValidationFailure'");
    const error_code success = IpcErrors::getErrorCode(0);
    EXPECT_EQ(success.message(), "'Category: struct brackenfold::IpcErrors, Message: Success'");
}

TEST(PipeRegistrations, TheInterfaceNamesMakeThePipeClassesFromTheirParameters)
{
    KVStore p;
    // The factory is asked by interface name and passes the store on to the class it makes. The
    // cast gives null for any other class, so the checks pin down which class is registered under
    // each name.
    auto server = OSALFactory::instance().create<IIPCServer>(p, "IIPCServer");
    EXPECT_TRUE(boost::dynamic_pointer_cast<WindowsPipeIPCServer>(server));
    auto client = OSALFactory::instance().create<IIPCEndpoint>(p, "IIPCEndpoint");
    EXPECT_TRUE(boost::dynamic_pointer_cast<WindowsPipeIPCEndpoint>(client));
}

}  // namespace
}  // namespace brackenfold
