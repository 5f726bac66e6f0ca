// Undoes the phone's pointer acceleration: which relative delta to send so that
// the phone's pointer moves by the wanted one.
#pragma once

#include "core/common/Clock.h"

namespace brackenfold {

class IMouseReverser {
public:
    class Dummy;

    // Runs the sent delta through the model at `when` (advancing it) and replaces
    // it by the accelerated delta.
    virtual void accelerate(int& dx, int& dy, const SteadyClock::time_point& when) = 0;
    // Replaces the wanted delta by the one the model accelerates into it, without
    // changing the model.
    virtual void reverse(int& dx, int& dy) = 0;

protected:
    // Not virtual: a reverser is never deleted through this interface (shared
    // pointers keep the deleter of the class they were made with).
    ~IMouseReverser() = default;
};

// The registry's null reverser: the deltas stay as they are.
class IMouseReverser::Dummy final : public IMouseReverser {
public:
    ~Dummy() = default;
    void accelerate(int&, int&, const SteadyClock::time_point&) override {}
    void reverse(int&, int&) override {}
};

}  // namespace brackenfold
