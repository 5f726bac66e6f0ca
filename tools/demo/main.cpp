// Demo host: plays the whole scenario against the simulated platform, as far as
// the module's subsystems exist so far.
#include <cstdio>

#include "core/common/Logging.h"
#include "core/common/ThreadUtils.h"
#include "platform/control.h"

int main()
{
    bfsim_debug_set_capture(0);
    set_log_level(2);
    bfremote_log_fmt(2, "BFREMOTE", "%s() demo host started", "main");
    std::printf("demo: module clock at %lld us\n", static_cast<long long>(brackenfold::elapsedMicrosSinceStart()));
    std::printf("demo: done\n");
    return 0;
}
