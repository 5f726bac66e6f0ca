// The other process of the pipe channel's tests: connects as a client or serves
// one client, as BFTEST_PIPE_ROLE says, on the pipe BFTEST_PIPE_NAME (in the
// folder BFSIM_PIPE_FOLDER), and prints what happened. A small program of its
// own, so that the tests can copy and sign it for each case.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/common/KVStore.h"
#include "core/ipc/WindowsPipeIPCEndpoint.h"
#include "core/ipc/WindowsPipeIPCServer.h"

namespace {

std::string env(const char* name)
{
    const char* v = std::getenv(name);
    return v ? v : "";
}

}  // namespace

int main()
{
    using namespace brackenfold;
    const std::string role = env("BFTEST_PIPE_ROLE");
    const std::string name = env("BFTEST_PIPE_NAME");
    KVStore p;
    if (env("BFTEST_PIPE_VERIFY") == "1") p.setBoolAt("verify_trusted_signature", true);
    if (!env("BFTEST_PIPE_SIGNER").empty()) p.setStringAt("signer_name", env("BFTEST_PIPE_SIGNER"));
    boost::system::error_code error;
    uint8_t buffer[256];
    if (role == "client-hold") {
        // Connects, then reads until the pipe fails; says how many bytes came.
        WindowsPipeIPCEndpoint client(p);
        client.connect(name, error);
        std::printf("connect: %d %s\n", error.value(), error.category().name());
        if (error) return 0;
        size_t total = 0;
        for (;;) {
            int32_t n = client.read(buffer, sizeof buffer, error);
            if (error) break;
            total += static_cast<size_t>(n);
        }
        std::printf("received: %zu, then %d\n", total, error.value());
        return 0;
    }
    if (role == "server-hold") {
        // Accepts one client, then reads until the pipe fails.
        WindowsPipeIPCServer server(p);
        server.create(name, error);
        auto end = server.accept(error);
        std::printf("accept: %d %s\n", error.value(), error.category().name());
        if (!end) return 0;
        size_t total = 0;
        while (!error) total += static_cast<size_t>(end->read(buffer, sizeof buffer, error));
        std::printf("received: %zu, then %d\n", total, error.value());
        end->close(error);
        return 0;
    }
    std::printf("unknown role %s\n", role.c_str());
    return 2;
}
