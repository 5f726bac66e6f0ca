/*
 * Keeps a list of reset functions that simulations add during static initialisation, and runs them
 * in that order after restoring the command line, temp path and debug capture.
 */
#include "platform/reset_control.h"

#include <mutex>
#include <vector>

#include "platform/debug_control.h"
#include "platform/environment_control.h"

namespace {
struct Resets {
    std::mutex lock;
    std::vector<void (*)()> functions;
};
Resets& resets()
{
    static Resets* r = new Resets;
    return *r;
}
}  // namespace

namespace bfsim {
void registerReset(void (*reset)())
{
    Resets& r = resets();
    std::lock_guard<std::mutex> guard(r.lock);
    r.functions.push_back(reset);
}
}  // namespace bfsim

extern "C" void bfsim_reset_all(void)
{
    // Copied under the lock and run after its release, so a reset function may itself call
    // registerReset without deadlocking.
    std::vector<void (*)()> functions;
    {
        Resets& r = resets();
        std::lock_guard<std::mutex> guard(r.lock);
        functions = r.functions;
    }
    bfsim_set_command_line(nullptr);
    bfsim_set_temp_path(nullptr);
    bfsim_debug_set_capture(1);
    bfsim_debug_clear();
    for (auto f : functions) f();
}
