// The media stack's configuration vocabulary: names of settings and of video
// pipeline types, the pipeline-type fields, and the context names under which the
// implementation registry looks up a pipeline's parts.
#pragma once

#include <cstdint>

namespace brackenfold {

class AVConfiguration {
public:
    // Kinds of input pipeline; 0 is no pipeline.
    enum InputPipelineType : int32_t {
        INPUT_PIPELINE_NONE = 0,
        INPUT_PIPELINE_HID = 1,
        INPUT_PIPELINE_GENERIC = 2,
    };

    explicit AVConfiguration(int32_t audioPipelineType = 0, InputPipelineType inputPipelineType = INPUT_PIPELINE_NONE)
        : audioPipelineType(audioPipelineType), inputPipelineType(inputPipelineType)
    {
    }
    virtual ~AVConfiguration() = default;

    // The registry context of an input pipeline kind: "input_pipeline:hid",
    // "input_pipeline:generic", or "" for any other value.
    static const char* PipelineTypeToString(InputPipelineType type);

    // Names of video pipeline types. The host may point them at other texts; the
    // implementation registry reads the current texts once, when it is built.
    // (The remaining setting names of the media stack join these.)
    static const char* VIDEO_PIPELINE_TYPE_GENERIC_TCP;
    static const char* VIDEO_PIPELINE_TYPE_GENERIC_TCP_LEGACY;
    static const char* VIDEO_PIPELINE_TYPE_SHARED_TEXTURE;

    int32_t audioPipelineType;
    int32_t inputPipelineType;
};

}  // namespace brackenfold
