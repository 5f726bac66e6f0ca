// Keeps the PC's WLAN adapters tuned for media streaming while started.
#pragma once

namespace brackenfold {

class INetworkOptimizer {
public:
    class Dummy;

    virtual void start() {}
    virtual void stop() {}
    virtual ~INetworkOptimizer() = default;
};

// The registry's null optimizer: start and stop change nothing.
class INetworkOptimizer::Dummy : public INetworkOptimizer {
};

}  // namespace brackenfold
