#include "core/common/AVConfiguration.h"

#include <map>

namespace brackenfold {

// Constant-initialised: valid for the static initialisers that build the registry.
const char* AVConfiguration::VIDEO_PIPELINE_TYPE_GENERIC_TCP = "generic_tcp";
const char* AVConfiguration::VIDEO_PIPELINE_TYPE_GENERIC_TCP_LEGACY = "generic_tcp_legacy";
const char* AVConfiguration::VIDEO_PIPELINE_TYPE_SHARED_TEXTURE = "shared";

const char* AVConfiguration::PipelineTypeToString(InputPipelineType type)
{
    static const std::map<int32_t, const char*> names = {
        {INPUT_PIPELINE_HID, "input_pipeline:hid"},
        {INPUT_PIPELINE_GENERIC, "input_pipeline:generic"},
    };
    const auto found = names.find(type);
    return found == names.end() ? "" : found->second;
}

}  // namespace brackenfold
