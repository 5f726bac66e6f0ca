// For the pipe channel's tests: each test's pipes in a folder of its own, a
// peer run as a second process (this test program again, running the peer
// test below with a role), and the bytes the two sides send.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "core/common/LogCapture.h"
#include "platform/control.h"
#include "tests/support/ChildProcess.h"

namespace brackenfold {
namespace pipetest {

// The k-th message of a side (seed 1 the server, 2 the client).
inline std::vector<uint8_t> message(int seed, int k, size_t size)
{
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(i * 31 + static_cast<size_t>(k) * 7 + seed * 101);
    return bytes;
}

// The messages each side sends in the duplex cases.
inline const std::vector<size_t>& messageSizes()
{
    static const std::vector<size_t> sizes = {1, 1024, 3000};
    return sizes;
}

inline std::vector<uint8_t> stream(int seed)
{
    std::vector<uint8_t> all;
    for (size_t k = 0; k < messageSizes().size(); ++k) {
        auto m = message(seed, static_cast<int>(k), messageSizes()[k]);
        all.insert(all.end(), m.begin(), m.end());
    }
    return all;
}

// Waits (for real, briefly at a time) until the condition holds or 20 s pass.
inline bool eventually(const std::function<bool()>& condition)
{
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

class PipeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        static std::atomic<int> counter{0};
        m_name = "bftest-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
        bfsim_pipe_set_folder(m_folder.path().c_str());
    }

    const std::string& name() const { return m_name; }
    std::string folder() const { return m_folder.path(); }
    // The socket file of this test's pipe exists (a server instance is up).
    bool pipeExists() const { return ::access((m_folder.path() + "local%5C" + m_name).c_str(), F_OK) == 0; }

    // Runs the peer with a role in a second process; the result comes when it ends.
    std::future<bftest::ChildResult> startPeer(const std::string& role, std::vector<std::string> extra = {},
                                               const std::string& program = "")
    {
        extra.push_back("BFSIM_PIPE_FOLDER=" + m_folder.path());
        extra.push_back("BFTEST_PIPE_NAME=" + m_name);
        extra.push_back("BFTEST_PIPE_ROLE=" + role);
        return std::async(std::launch::async, [extra, program] {
            return program.empty() ? bftest::runSelf("PipePeer.DISABLED_Run", extra, 60)
                                   : bftest::runProgram(program, "PipePeer.DISABLED_Run", extra, 60);
        });
    }

    // The peer's result once it has ended; it must have ended cleanly (a
    // sanitizer's report in it ends it otherwise).
    static bftest::ChildResult finished(std::future<bftest::ChildResult>& peer)
    {
        auto result = peer.get();
        EXPECT_TRUE(result.exited && result.exitCode == 0) << result.output;
        return result;
    }
    static void expectPeerPassed(std::future<bftest::ChildResult>& peer) { finished(peer); }

    testing::LogCapture m_log;

private:
    bftest::TempFolder m_folder;
    std::string m_name;
};

}  // namespace pipetest
}  // namespace brackenfold
