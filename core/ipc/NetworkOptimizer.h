// Keeps every WLAN interface of the PC with background scans off and
// media-streaming mode on, and the system's media-streaming mode for sockets on
// where Windows offers it, while started. The settings are applied at start and
// again whenever an interface's state differs from the last one seen (one last
// state for all interfaces). Stopping switches the sockets' mode off again; it
// leaves the adapters' settings as they are.
//
// start and stop only post to the worker thread "NetworkOptimizer", which alone
// makes the WLAN calls and touches the fields below the loop; the WLAN
// service's notification thread only logs and posts.
#pragma once

#include <memory>
#include <thread>

#include <boost/asio/io_context.hpp>

#include "core/common/KVStore.h"
#include "core/ipc/INetworkOptimizer.h"
#include "platform/windows.h"

namespace brackenfold {

class NetworkOptimizer : public INetworkOptimizer {
public:
    // Starts the worker thread; the record is ignored.
    explicit NetworkOptimizer(const KVStore& config);
    // Stops, waits for everything posted before to run, ends the loop and joins
    // the thread. Must not run on the worker thread.
    ~NetworkOptimizer() override;
    NetworkOptimizer(const NetworkOptimizer&) = delete;
    NetworkOptimizer& operator=(const NetworkOptimizer&) = delete;

    void start() override;
    void stop() override;

    // The WLAN notification callback; context is the optimizer. Logs the
    // notification and posts a status query.
    static VOID WINAPI callback(PWLAN_NOTIFICATION_DATA data, PVOID context);

private:
    typedef HRESULT(WINAPI* MediaStreamingSwitch)(BOOL value);

    // Releases the WLAN handle: the socket switch off, the library unloaded,
    // notifications ended, the handle closed.
    struct ClientDeleter {
        NetworkOptimizer* optimizer;
        HMODULE library;
        void operator()(HANDLE handle) const;
    };

    void startTask();
    void stopTask();
    void queryWlanStatus();
    HMODULE loadNetworkingLibrary();

    std::shared_ptr<void> m_wlanClient;
    MediaStreamingSwitch m_mediaStreamingSwitch = nullptr;
    int32_t m_lastInterfaceState = -1;
    bool m_started = false;
    boost::asio::io_context m_io;
    std::thread m_worker;
};

}  // namespace brackenfold
