// The binding's log entries over the host's texts: a text with only "%%"
// sequences is formatted, any other is written as it stands; nothing reads an
// argument the host could not pass.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "bindings/csharp/HostLogging.h"
#include "core/common/Logging.h"
#include "fuzz/FuzzInput.h"
#include "platform/control.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool ready = [] {
        set_disable_file_log(true);
        set_log_level(0);
        return true;
    }();
    (void)ready;
    bffuzz::FuzzInput input(data, size);
    int32_t level = input.take<uint8_t>() % 8;
    bool privateEntry = input.takeBool();
    set_log_enable_private(input.takeBool());
    std::string tag = input.takeBytes(16);
    std::string text = input.rest();
    // The host's strings end at their first NUL.
    tag = tag.substr(0, tag.find('\0'));
    text = text.substr(0, text.find('\0'));
    if (privateEntry)
        brackenfold::binding::logHostPrivateFormat(level, tag.c_str(), text.c_str());
    else
        brackenfold::binding::logHostFormat(level, tag.c_str(), text.c_str());
    bfsim_debug_clear();
    return 0;
}
