// The client end of a local channel over a named pipe "\\.\pipe\LOCAL\<name>".
// connect waits for the server without a limit until it connects, the server's
// check of it fails, or close (from any thread) interrupts it. With
// "verify_trusted_signature" set, a server whose executable is not signed by a
// signer matching "signer_name" is disconnected before any byte flows.
#pragma once

#include <atomic>
#include <string>

#include <boost/system/error_code.hpp>

#include "core/common/KVStore.h"
#include "core/ipc/IIPCEndpoint.h"
#include "core/ipc/PipeDuplexHandler.h"

namespace brackenfold {

class WindowsPipeIPCEndpoint : public IIPCEndpoint {
public:
    explicit WindowsPipeIPCEndpoint(KVStore& parameters);
    ~WindowsPipeIPCEndpoint() override;

    void connect(const std::string& name, boost::system::error_code& error) override;
    void close(boost::system::error_code& error) override;
    void write(const uint8_t* data, int32_t count, boost::system::error_code& error) override;
    int32_t read(uint8_t* buffer, uint32_t size, boost::system::error_code& error) override;

private:
    std::atomic<HANDLE> m_pipe{INVALID_HANDLE_VALUE};
    PipeDuplexHandler m_handler;
    std::atomic<bool> m_interrupted{false};
    std::string m_signerPattern;
    bool m_verify;
};

}  // namespace brackenfold
