// Reports where the phone's own pointer is, its viewport and its logical size.
#pragma once

#include <cstdint>

#include <boost/function.hpp>
#include <boost/signals2/signal.hpp>
#include <boost/system/error_code.hpp>

namespace brackenfold {

class IRemoteMouseInfoProvider {
public:
    class Dummy;
    typedef boost::function<void(boost::system::error_code)> Completion;

    // Each completion is called once, from any thread, when the operation is done.
    virtual void start(Completion completion) = 0;
    virtual void stop(Completion completion) = 0;

    boost::signals2::signal<void(int32_t x, int32_t y)> onCursorMove;
    boost::signals2::signal<void(int32_t width, int32_t height)> onCursorViewPortChanged;
    boost::signals2::signal<void(int32_t width, int32_t height, double scale, int32_t inset)>
        onLogicalDimensionsChanged;

protected:
    // Not virtual: a provider is never deleted through this interface.
    ~IRemoteMouseInfoProvider() = default;
};

// The registry's null provider: completes at once with success, reports nothing.
class IRemoteMouseInfoProvider::Dummy final : public IRemoteMouseInfoProvider {
public:
    ~Dummy() = default;
    // Call the completion on the caller's thread before returning; an empty one
    // raises boost::bad_function_call.
    void start(Completion completion) override;
    void stop(Completion completion) override;
};

}  // namespace brackenfold
