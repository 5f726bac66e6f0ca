// The reverser for Android phones: models the phone's pointer acceleration with a
// velocity control configured like the phone's and inverts it by bisection.
#pragma once

#include <boost/shared_ptr.hpp>

#include "core/common/Clock.h"
#include "core/input/IMouseReverser.h"
#include "core/input/VelocityControl.h"

namespace brackenfold {

class KVStore;

class AndroidMouseReverser : public IMouseReverser {
public:
    static constexpr int kMaxIterations = 50;
    static constexpr float kTolerance = 2.0f;  // in units of the accelerated delta

    AndroidMouseReverser();
    // The registry's form; the phone's acceleration takes nothing from the record.
    explicit AndroidMouseReverser(const KVStore& config);
    virtual ~AndroidMouseReverser() = default;

    void accelerate(int& dx, int& dy, const SteadyClock::time_point& when) override;
    void reverse(int& dx, int& dy) override;

private:
    android::nsecs_t modelTime(const SteadyClock::time_point& when) const;

    boost::shared_ptr<android::VelocityControl> velocityControl;
    SteadyClock::time_point startTime;
};

}  // namespace brackenfold
