/*
 * Defines the key constants listed in the header and maps pipeline-type values to registry context
 * names, with both overloads sharing one map lookup.
 */
#include "core/common/AVConfiguration.h"

#include <map>

namespace brackenfold {

// Constant-initialised: valid for the static initialisers that build the registry.
#define BF_AV_CONFIGURATION_DEFINE_KEY(key, text) const char* AVConfiguration::key = text;
BF_AV_CONFIGURATION_KEYS(BF_AV_CONFIGURATION_DEFINE_KEY)
#undef BF_AV_CONFIGURATION_DEFINE_KEY

namespace {
const char* lookUp(const std::map<int32_t, const char*>& names, int32_t type)
{
    const auto found = names.find(type);
    // Entries are string literals, so the returned pointer stays valid for the whole program.
    return found == names.end() ? "" : found->second;
}
}  // namespace

const char* AVConfiguration::PipelineTypeToString(InputPipelineType type)
{
    static const std::map<int32_t, const char*> names = {
        {INPUT_PIPELINE_HID, "input_pipeline:hid"},
        {INPUT_PIPELINE_GENERIC, "input_pipeline:generic"},
    };
    return lookUp(names, type);
}

const char* AVConfiguration::PipelineTypeToString(AudioPipelineType type)
{
    // AUDIO_PIPELINE_NONE has no row, so 0 gives "" while 4 gives "audio_pipeline:karaoke"; a new
    // enumerator also gives "" until it gets a row.
    static const std::map<int32_t, const char*> names = {
        {AUDIO_PIPELINE_LOW_LATENCY, "audio_pipeline:low_latency"},
        {AUDIO_PIPELINE_MIC_INJECT, "audio_pipeline:mic_inject"},
        {AUDIO_PIPELINE_SYNC_TO_VIDEO, "audio_pipeline:sync_to_video"},
        {AUDIO_PIPELINE_KARAOKE, "audio_pipeline:karaoke"},
    };
    return lookUp(names, type);
}

}  // namespace brackenfold
