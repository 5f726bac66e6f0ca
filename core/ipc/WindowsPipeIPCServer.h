// The server end of a local channel over a named pipe "\\.\pipe\LOCAL\<name>":
// one client at a time, each accepted connection an endpoint of its own. With
// "verify_trusted_signature" set, a client whose executable is not signed by a
// signer matching "signer_name" (a case-insensitive regular expression) is
// disconnected before any byte flows.
#pragma once

#include <atomic>
#include <string>

#include <boost/shared_ptr.hpp>
#include <boost/system/error_code.hpp>

#include "core/common/KVStore.h"
#include "core/ipc/IIPCEndpoint.h"
#include "core/ipc/IIPCServer.h"
#include "core/ipc/PipeDuplexHandler.h"

namespace brackenfold {

class WindowsPipeIPCServer : public IIPCServer {
public:
    // Reads "signer_name" and "verify_trusted_signature" (absent keys get their defaults).
    explicit WindowsPipeIPCServer(KVStore& parameters);
    ~WindowsPipeIPCServer() override;

    void create(const std::string& name, boost::system::error_code& error) override;
    boost::shared_ptr<IIPCEndpoint> accept(boost::system::error_code& error) override;
    void close() override;

    // The current process's user SID as text, empty on failure.
    static std::wstring getCurrentUserSid();

    // One accepted connection.
    class ServerEndpoint : public IIPCEndpoint {
    public:
        explicit ServerEndpoint(HANDLE pipe);
        ~ServerEndpoint() override;
        // Connected already: always ERROR 10045 (operation not supported).
        void connect(const std::string& name, boost::system::error_code& error) override;
        void close(boost::system::error_code& error) override;
        void write(const uint8_t* data, int32_t count, boost::system::error_code& error) override;
        int32_t read(uint8_t* buffer, uint32_t size, boost::system::error_code& error) override;

    private:
        std::atomic<HANDLE> m_pipe;
        PipeDuplexHandler m_handler;
    };

private:
    std::string m_pipePath;
    std::string m_signerPattern;
    bool m_verify;
    std::atomic<bool> m_open{false};
};

// The pipe component's initialisation hook: traces, nothing else.
void initOsalPipe();

}  // namespace brackenfold
