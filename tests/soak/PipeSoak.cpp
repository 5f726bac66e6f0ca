// The local pipe channel: the server accepts a client of this process, both
// ends send their messages at once (every byte arrives once, in order), and the
// server closes (one client at a time: the load is both ends reading and
// writing at once in every cycle). Faults: each step of accept failing, the peer going
// mid-message, and a close during accept.
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/common/KVStore.h"
#include "core/ipc/WindowsPipeIPCEndpoint.h"
#include "core/ipc/WindowsPipeIPCServer.h"
#include "platform/control.h"
#include "platform/windows.h"
#include "tests/soak/Soak.h"

namespace soak {
namespace {

using boost::system::error_code;
using brackenfold::WindowsPipeIPCEndpoint;
using brackenfold::WindowsPipeIPCServer;

std::string g_folder;
// Together with the process id this gives every cycle a pipe name of its own, such as soak-4711-0
// and then soak-4711-1, so no cycle meets the pipe of an earlier one.
std::atomic<int> g_names{0};

// Bytes are a fixed function of position, message and sender, cut to eight bits: seed 1, k 0
// begins 101, 132, 163, while seed 2, k 0 begins 202, 233, 8. The receiving side can thus rebuild
// what it should have got.
std::vector<uint8_t> message(int seed, int k, size_t size)
{
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(i * 31 + k * 7 + seed * 101);
    return bytes;
}
// These add up to 3765 bytes per direction. The 3000 byte message is larger than the 1024 byte
// buffer in readAll, so it takes several reads.
const size_t kSizes[] = {1, 700, 3000, 64};

std::vector<uint8_t> stream(int seed)
{
    std::vector<uint8_t> all;
    for (size_t k = 0; k < sizeof kSizes / sizeof kSizes[0]; ++k) {
        auto m = message(seed, static_cast<int>(k), kSizes[k]);
        all.insert(all.end(), m.begin(), m.end());
    }
    return all;
}

// `error` has to be clear on entry: it is tested before each message, so one already set means
// that nothing is written.
void writeAll(brackenfold::IIPCEndpoint& end, int seed, error_code& error)
{
    for (size_t k = 0; k < sizeof kSizes / sizeof kSizes[0] && !error; ++k) {
        auto m = message(seed, static_cast<int>(k), kSizes[k]);
        end.write(m.data(), static_cast<int32_t>(m.size()), error);
    }
}

std::vector<uint8_t> readAll(brackenfold::IIPCEndpoint& end, size_t total, error_code& error)
{
    std::vector<uint8_t> got;
    uint8_t buffer[1024];
    while (got.size() < total) {
        const int32_t n = end.read(buffer, sizeof buffer, error);
        // A read of nothing ends the loop even without an error, otherwise it could spin forever.
        // The caller sees a short result by its size.
        if (error || n <= 0) break;
        got.insert(got.end(), buffer, buffer + n);
    }
    return got;
}

void pipeCycle(Cycle& cycle)
{
    bfsim_pipe_set_folder(g_folder.c_str());
    const std::string name = "soak-" + std::to_string(::getpid()) + "-" + std::to_string(g_names++);
    brackenfold::KVStore params;
    params.setBoolAt("verify_trusted_signature", false);
    auto server = std::make_shared<WindowsPipeIPCServer>(params);
    error_code error;
    server->create(name, error);
    cycle.check(!error, "create failed: " + error.message());

    if (cycle.fault && cycle.fault->name == "close during accept") {
        error_code acceptError;
        std::thread accepting([&] { server->accept(acceptError); });
        // Closing before the accept is pending would exercise a different case, so this waits
        // until a pipe call is outstanding, for at most 10000 pauses of 100 microseconds.
        for (int i = 0; i < 10000 && bfsim_pipe_pending_calls() == 0; ++i) usleep(100);
        server->close();
        accepting.join();
        cycle.check(acceptError == error_code(ERROR_OPERATION_ABORTED, boost::system::system_category()),
                    "a closed accept ended with " + acceptError.message());
        server.reset();
        cycle.check(bfsim_pipe_pending_calls() == 0, "pipe calls left pending");
        return;
    }
    // Switched on after create(), so that the failing step is met in accept().
    if (cycle.fault && cycle.fault->set) cycle.fault->set(true);
    const bool peerGoes = cycle.fault && cycle.fault->name == "the peer goes mid-message";

    // The client of this cycle (and, loaded, eight more that knock meanwhile).
    error_code clientError, clientReadError;
    std::vector<uint8_t> clientGot;
    auto runClient = [&] {
        WindowsPipeIPCEndpoint end(params);
        end.connect(name, clientError);
        if (clientError) return;
        if (peerGoes) {
            auto m = message(2, 0, 500);
            end.write(m.data(), 250, clientError);
            error_code ignored;
            end.close(ignored);
            return;
        }
        // Reading and writing run at the same time, because the server end does the same and
        // neither should depend on the other finishing first. Each direction has its own error
        // code, as one written by both threads would be a data race.
        std::thread writer([&] { writeAll(end, 2, clientError); });
        clientGot = readAll(end, stream(1).size(), clientReadError);
        writer.join();
        error_code ignored;
        end.close(ignored);
    };

    boost::shared_ptr<brackenfold::IIPCEndpoint> end;
    if (cycle.fault && !peerGoes) {
        // A step of accept fails (no client needed): an error and no endpoint.
        end = server->accept(error);
        cycle.check(!end && error, "accept succeeded with a failing step");
        cycle.fault->set(false);
        error = error_code();
    }
    std::thread client(runClient);
    end = server->accept(error);
    if (cycle.fault && !peerGoes)
        cycle.check(static_cast<bool>(end), "no accept after the fault ended: " + error.message());
    if (end && peerGoes) {
        std::vector<uint8_t> got = readAll(*end, 500, error);
        // The peer sent 250 of the 500 bytes asked for, so readAll should end through an error or
        // an empty read, and only the error passes.
        cycle.check(static_cast<bool>(error), "a peer gone mid-message was not reported");
        cycle.check(got.size() <= 250, "more bytes read than the peer sent");
        error_code ignored;
        end->close(ignored);
        end.reset();
        client.join();
        // The next client is served.
        std::thread next([&] {
            // clientError is used again here; the first client was joined above, so no two threads
            // write it at once.
            WindowsPipeIPCEndpoint again(params);
            again.connect(name, clientError);
            if (!clientError) writeAll(again, 2, clientError);
            usleep(1000);
            error_code closeError;
            again.close(closeError);
        });
        end = server->accept(error);
        cycle.check(static_cast<bool>(end), "no accept after the peer went: " + error.message());
        if (end) {
            error_code readError;
            auto got2 = readAll(*end, stream(2).size(), readError);
            cycle.check(got2 == stream(2), "the next client's bytes differ");
            end->close(readError);
        }
        next.join();
        end.reset();
        server->close();
        server.reset();
        cycle.check(bfsim_pipe_pending_calls() == 0, "pipe calls left pending");
        return;
    }
    if (end) {
        error_code writeError, readError;
        // The server end sends seed 1 and expects seed 2, the client the other way round, so an
        // end that got its own bytes back would fail the comparison.
        std::thread writer([&] { writeAll(*end, 1, writeError); });
        auto got = readAll(*end, stream(2).size(), readError);
        writer.join();
        cycle.check(!writeError && !readError, "server end failed: " + writeError.message() + " / " + readError.message());
        cycle.check(got == stream(2), "bytes lost, doubled or out of order at the server: " + std::to_string(got.size()) +
                                          " of " + std::to_string(stream(2).size()));
    } else {
        cycle.check(false, "accept failed: " + error.message());
    }
    // Joined before the server end closes, so that the client can still read what is left for it;
    // only after the join may its error codes and bytes be looked at here.
    client.join();
    cycle.check(!clientError && !clientReadError, "client failed: " + clientError.message());
    cycle.check(clientGot == stream(1), "bytes lost, doubled or out of order at the client");
    if (end) {
        error_code ignored;
        end->close(ignored);
    }
    end.reset();
    // The last reference goes where the variant says.
    if (cycle.lastHolder == 0) {
        onOtherThread([&] {
            server->close();
            server.reset();
        });
    } else {
        server->close();
        server.reset();
    }
    cycle.check(bfsim_pipe_pending_calls() == 0, "pipe calls left pending");
}

}  // namespace

Subject pipeServerSubject()
{
    auto call = [](const char* name, DWORD code) {
        // The lambda keeps the bare pointer, which works for the string literals passed below but
        // would dangle for the text of a temporary string.
        return [name, code](bool on) { bfsim_pipe_fail(name, on ? code : 0, 0); };
    };
    // The last two faults have an empty `set`: pipeCycle recognises them by name, so the names
    // here and there must stay equal.
    Subject s{
        "WindowsPipeIPCServer",
        pipeCycle,
        {
            {"CreateNamedPipeA", call("CreateNamedPipeA", ERROR_PIPE_BUSY), ""},
            {"ConnectNamedPipe", call("ConnectNamedPipe", ERROR_INVALID_HANDLE), ""},
            {"OpenProcessToken", [](bool on) { bfsim_security_fail("OpenProcessToken", on ? ERROR_ACCESS_DENIED : 0, 0); }, ""},
            {"the peer goes mid-message", [](bool) {}, ""},
            {"close during accept", [](bool) {}, ""},
        },
        {"another host thread"},
    };
    s.setUp = [] {
        // mkdtemp writes the chosen name over the X's, so the pattern has to be a writable array.
        // If it fails, the pipes go straight into /tmp/.
        char pattern[] = "/tmp/bfsoak-pipes-XXXXXX";
        const char* made = mkdtemp(pattern);
        g_folder = made ? std::string(made) + "/" : std::string("/tmp/");
    };
    s.tearDown = [] {
        // A starts-with test: after the fallback the folder is "/tmp/" itself, and the recursive
        // removal must not run on that.
        if (g_folder.rfind("/tmp/bfsoak-pipes-", 0) == 0) {
            const std::string command = "rm -rf '" + g_folder + "'";
            if (system(command.c_str()) != 0) std::printf("soak: could not remove %s\n", g_folder.c_str());
        }
    };
    return s;
}

}  // namespace soak
