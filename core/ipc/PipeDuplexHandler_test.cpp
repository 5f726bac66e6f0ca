/*
 * Checks PipeDuplexHandler from failed construction through refused arguments to a teardown with
 * calls in flight. The first tests need no pipe. The fixture tests connect a real second process
 * that reads nothing, so a read stays pending and a large write fills the pipe and blocks; the
 * simulation's count of pending calls tells when that point is reached. Results are written by
 * helper threads, so they are read after those threads have been joined, and the handler has to
 * outlive them.
 */
#include "core/ipc/PipeDuplexHandler.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <stdexcept>
#include <thread>

#include "core/ipc/PipeTestSupport.h"

namespace brackenfold {
namespace {

using boost::system::error_code;
using boost::system::system_category;

TEST(PipeDuplexHandlerEvents, EachEventThatCannotBeMadeFailsConstructionWithItsLine)
{
    // In the order the constructor makes the events, so the index also selects the creation that
    // fails.
    const char* const lines[] = {"failed creating read event.", "failed creating write event.",
                                 "failed creating teardown event."};
    for (int which = 0; which < 3; ++which) {
        SCOPED_TRACE(lines[which]);
        bfsim_reset_all();
        testing::LogCapture log;
        bfsim_event_fail_create(ERROR_NOT_ENOUGH_MEMORY, which);
        // An invalid handle is enough: the constructor stores the pointer and does not read the
        // handle.
        std::atomic<HANDLE> handle{INVALID_HANDLE_VALUE};
        try {
            PipeDuplexHandler handler("client_endpoint", &handle);
            ADD_FAILURE() << "constructed";
        } catch (const std::runtime_error& e) {
            // The exception text is the same for all three events; the log line tells which one
            // failed.
            EXPECT_STREQ(e.what(), "failed creating event.");
        }
        EXPECT_TRUE(log.has(std::string("PipeDuplexHandler::PipeDuplexHandler() ") + lines[which]));
    }
}

TEST(PipeDuplexHandlerArguments, NegativeCountsAndMissingPipesAreRefusedAtOnce)
{
    std::atomic<HANDLE> handle{INVALID_HANDLE_VALUE};
    PipeDuplexHandler handler("client_endpoint", &handle);
    uint8_t byte = 0;
    error_code error;
    // The count is tested before the handle, so this gives a different error from the calls below,
    // which fail for want of a pipe.
    EXPECT_EQ(handler.writeSome(&byte, -1, error), 0);
    EXPECT_EQ(error, error_code(ERROR_INVALID_PARAMETER, system_category()));
    EXPECT_EQ(handler.readSome(&byte, 1, error), 0);
    EXPECT_EQ(error, error_code(ERROR_OPERATION_ABORTED, system_category()));
    EXPECT_EQ(handler.writeSome(&byte, 1, error), 0);
    EXPECT_EQ(error, error_code(ERROR_OPERATION_ABORTED, system_category()));
    handler.teardown();
    // A repeated teardown returns at once; the destructor makes a third call at the end of the
    // test.
    handler.teardown();
    EXPECT_EQ(handler.readSome(&byte, 1, error), 0);
    EXPECT_EQ(error, error_code(ERROR_OPERATION_ABORTED, system_category()));
}

// A server instance whose client (a second process) reads nothing until released.
class PipeDuplexHandlerTeardown : public pipetest::PipeTest {
protected:
    void SetUp() override
    {
        PipeTest::SetUp();
        // FILE_FLAG_OVERLAPPED lets a read and a write be pending together. The buffers are 1024
        // bytes each way, which the blocking write far exceeds.
        m_instance = CreateNamedPipeA(("\\\\.\\pipe\\LOCAL\\" + name()).c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED,
                                      PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE, 1, 1024, 1024, 200, nullptr);
        ASSERT_NE(m_instance, INVALID_HANDLE_VALUE);
        m_peer = startPeer("client-idle");
        // A client that connected before this call makes it fail with ERROR_PIPE_CONNECTED, which
        // is a good connection too.
        ASSERT_TRUE(ConnectNamedPipe(m_instance, nullptr) || GetLastError() == ERROR_PIPE_CONNECTED);
        m_handle = m_instance;
    }
    void TearDown() override
    {
        // The file releases the idle client, so it must exist before the wait for the client's
        // result.
        std::ofstream(folder() + "release").put('x');
        if (m_peer.valid()) expectPeerPassed(m_peer);
        if (m_instance != INVALID_HANDLE_VALUE) CloseHandle(m_instance);
    }

    // Blocks both directions: a read with nothing to read, a write with the
    // client's side full; returns once both calls are pending.
    void blockBothDirections(PipeDuplexHandler& handler)
    {
        m_reader = std::thread([&] { m_readCount = handler.readSome(m_readBuffer, sizeof m_readBuffer, m_readError); });
        m_writer = std::thread([&] {
            // 150 * 1024 is 153600 bytes against a 1024-byte buffer. The write is repeated until
            // it gets an error, so the thread ends once teardown aborts it.
            std::vector<uint8_t> big(150 * 1024, 0x5A);
            while (!m_writeError) handler.writeSome(big.data(), static_cast<int32_t>(big.size()), m_writeError);
        });
        // Two pending calls are the one read and the one write; a teardown before this point might
        // find nothing to cancel.
        ASSERT_TRUE(pipetest::eventually([] { return bfsim_pipe_pending_calls() == 2; }));
    }
    void joinBoth()
    {
        m_reader.join();
        m_writer.join();
    }

    HANDLE m_instance = INVALID_HANDLE_VALUE;
    std::atomic<HANDLE> m_handle{INVALID_HANDLE_VALUE};
    std::future<bftest::ChildResult> m_peer;
    std::thread m_reader, m_writer;
    uint8_t m_readBuffer[64];
    // Starts at -1 so that the 0 expected after an abort must have come from readSome.
    int32_t m_readCount = -1;
    error_code m_readError, m_writeError;
};

TEST_F(PipeDuplexHandlerTeardown, ReleasesAWaitingReaderAndWriterWithOperationAborted)
{
    PipeDuplexHandler handler("server_endoint", &m_handle);
    blockBothDirections(handler);
    handler.teardown();
    // The results belong to the two threads until they are joined.
    joinBoth();
    EXPECT_EQ(m_readCount, 0);
    EXPECT_EQ(m_readError, error_code(ERROR_OPERATION_ABORTED, system_category()));
    EXPECT_EQ(m_writeError, error_code(ERROR_OPERATION_ABORTED, system_category()));
    EXPECT_TRUE(m_log.has("brackenfold::PipeDuplexHandler::readSome() tore down."));
    EXPECT_TRUE(m_log.has("brackenfold::PipeDuplexHandler::writeSome() tore down."));
    // Either line may come from the I/O thread, depending on whether it sees the flag or handles
    // the event.
    EXPECT_TRUE(m_log.has("tore down.") || m_log.has("teardown event triggered."));
    // Both calls were cancelled and had ended before teardown returned.
    EXPECT_EQ(bfsim_pipe_pending_calls(), 0);
    handler.teardown();
}

TEST_F(PipeDuplexHandlerTeardown, WaitsForCancelledCallsThatEndLate)
{
    // Cancelled calls end 150 ms late, so a teardown that only asked for the cancel would return
    // too early.
    bfsim_pipe_set_cancel_delay(150);
    auto handler = std::make_unique<PipeDuplexHandler>("server_endoint", &m_handle);
    blockBothDirections(*handler);
    auto start = std::chrono::steady_clock::now();
    handler->teardown();
    auto took = std::chrono::steady_clock::now() - start;
    // The OVERLAPPEDs, events and buffers were in use until the late ends came.
    EXPECT_EQ(bfsim_pipe_pending_calls(), 0);
    // Leaves 10 ms below the 150 ms delay for timer tolerance.
    EXPECT_GE(took, std::chrono::milliseconds(140));
    // Both threads still use the handler, so they are joined before it is destroyed.
    joinBoth();
    handler.reset();
    EXPECT_EQ(m_readError, error_code(ERROR_OPERATION_ABORTED, system_category()));
    EXPECT_EQ(m_writeError, error_code(ERROR_OPERATION_ABORTED, system_category()));
}

TEST_F(PipeDuplexHandlerTeardown, AWriteCompletesWhileAReadWaitsForData)
{
    PipeDuplexHandler handler("server_endoint", &m_handle);
    std::thread reader([&] { m_readCount = handler.readSome(m_readBuffer, sizeof m_readBuffer, m_readError); });
    // The one pending call is the read, so the write below runs while the read direction is
    // waiting.
    ASSERT_TRUE(pipetest::eventually([] { return bfsim_pipe_pending_calls() == 1; }));
    const uint8_t bytes[100] = {1, 2, 3};
    error_code error;
    // 100 bytes fit in the pipe's 1024-byte buffer, so the write completes although the client
    // reads nothing.
    EXPECT_EQ(handler.writeSome(bytes, sizeof bytes, error), 100);
    EXPECT_EQ(error, error_code(0, system_category()));
    EXPECT_TRUE(m_log.has("written successfully, amount:100, wanted:100."));
    // No data arrives for the reader, so teardown has to release it before the join.
    handler.teardown();
    reader.join();
    EXPECT_EQ(m_readError, error_code(ERROR_OPERATION_ABORTED, system_category()));
}

}  // namespace
}  // namespace brackenfold
