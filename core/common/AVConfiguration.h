// The media stack's configuration vocabulary: names of settings and of video
// pipeline types, the pipeline-type fields, and the context names under which the
// implementation registry looks up a pipeline's parts.
#pragma once

// The key constants of AVConfiguration in their order, each with its built-in text:
// X(constant, text). The seven VIDEO_PIPELINE_TYPE_* constants name video pipeline
// types (values of the VIDEO_PIPELINE_TYPE setting), the others name settings. A few
// names differ from their texts (AUDIO_SYSTEM_NATIVE_OUTPUT_SAMPLIG_RATE, DX1_KERNEL_PATH,
// BW_MANAGER_STATIC_VIDEO_BW_FACTOR): the texts are what the media stack reads.
// clang-format off
#define BF_AV_CONFIGURATION_KEYS(X) \
    X(VIDEO_FORMATS, "videoFormats") \
    X(AUDIO_FORMAT, "audioFormat") \
    X(INPUT_FORMAT, "inputFormat") \
    X(NEGOTIATED_VIDEO_FORMAT, "negotiatedVideoFormat") \
    X(NEGOTIATED_AUDIO_FORMAT, "negotiatedAudioFormat") \
    X(NEGOTIATED_INPUT_FORMAT, "negotiatedInputFormat") \
    X(FORCE_HIGH_VIDEO_QUALITY, "forceHighVideoQuality") \
    X(MULTICAST_ENABLED, "multicastEnabled") \
    X(RS_FEC, "rsFec") \
    X(SYNCHRONIZE_VIDEO, "synchronizeVideo") \
    X(CONTENT_PROTECTION, "contentProtection") \
    X(AUDIO_CONTENT_PROTECTION, "audioContentProtection") \
    X(EDID, "eDID") \
    X(RSK, "rsK") \
    X(RSN, "rsN") \
    X(AUDIO_PIPELINE_TYPE, "audioPipelineType") \
    X(IHDCP_RECEIVER, "IHDCPReceiver") \
    X(IGNORE_I_FRAMES, "ignoreIFrames") \
    X(PIPELINE_QUIRKS_NO_NAL_PREPEND, "pipelineQuirksNoNalPrepend") \
    X(BANDWIDTH_MANAGER, "bandwidthManager") \
    X(MSFT_CURSOR_ENABLED, "msftCursorEnabled") \
    X(QUARN_CURSOR_ENABLED, "quarnCursorEnabled") \
    X(AUTO_HW_CURSOR_ENABLED, "autoHWCursorEnabled") \
    X(LIMIT_HID_UIBC_TO_WINDOWS, "limitHidUibcToWindows") \
    X(AUDIO_SYSTEM_NATIVE_OUTPUT_SAMPLIG_RATE, "audioSystemNativeOutputSamplingRate") \
    X(AUDIO_SYSTEM_NATIVE_OUTPUT_FRAMES, "audioSystemNativeOutputFrames") \
    X(GRACEFUL_EXCEPTION_HANDLING, "gracefulExceptionHandling") \
    X(RAW_AUDIO_DEPACKETIZER_ENABLED, "rawAudioDepacketizerEnabled") \
    X(RAW_VIDEO_DEPACKETIZER_ENABLED, "rawVideoDepacketizerEnabled") \
    X(PEER_ADDRESS, "peerAddress") \
    X(MSFT_RTP_MARKER_BIT_ENABLED, "msftRtpMarkerBitEnabled") \
    X(PACKETIZER_REPLACE_PTS_WITH_SEND_TS, "packetizerReplacePtsWithSendTs") \
    X(INDUCED_VIDEO_LATENCY_OFFSET, "inducedVideoLatencyOffset") \
    X(SOURCE_NETWORK_SIMULATION_ENABLED, "sourceNetworkSimulationEnabled") \
    X(SOURCE_NETWORK_SIMULATION_SCENARIO, "sourceNetworkSimulationScenario") \
    X(STREAM_ENCRYPTION_ENABLED, "streamEncryptionEnabled") \
    X(STREAM_ENCRYPTION_KEY, "streamEncryptionKey") \
    X(STREAM_ENCRYPTION_KEY_LEN, "streamEncryptionKeyLen") \
    X(STREAM_ENCRYPTION_IV, "streamEncryptionIV") \
    X(VIDEO_PIPELINE_TYPE, "videoPipelineType") \
    X(DX1_COMPRESSION_LOAD_KERNEL_FROM_FILE, "dx1CompressionLoadKernelFromFile") \
    X(DX1_DECOMPRESSION_LOAD_KERNEL_FROM_FILE, "dx1DeCompressionLoadKernelFromFile") \
    X(DX1_KERNEL_PATH, "dxt1KernelPath") \
    X(KIVO_CLIENT_INITIAL_WORK_MODE, "kivoClientInitialWorkMode") \
    X(AVSOURCE_LAZY_START_PIPELINE, "lazyStartPipeline") \
    X(TCP_TRANSPORT_INTERFACE, "tcpTransportInterface") \
    X(BW_MANAGER_INTERFACE, "bwManagerInterface") \
    X(BW_MANAGER_STATIC_VIDEO_BW_FACTOR, "bwManagerStaticVidFactor") \
    X(VIDEO_PIPELINE_TYPE_GENERIC, "generic") \
    X(VIDEO_PIPELINE_TYPE_GENERIC_TCP, "generic_tcp") \
    X(VIDEO_PIPELINE_TYPE_GENERIC_TCP_LEGACY, "generic_tcp_legacy") \
    X(VIDEO_PIPELINE_TYPE_DEFAULT, "") \
    X(VIDEO_PIPELINE_TYPE_DXT1, "dx1") \
    X(VIDEO_PIPELINE_TYPE_FFMPEG, "ffmpeg") \
    X(VIDEO_PIPELINE_TYPE_SHARED_TEXTURE, "shared") \
    X(VIDEO_PIPELINE_RESIZE_INPUT_IMAGE, "resizeInputImage") \
    X(VIDEO_PIPELINE_ENCODER_BEGIN_PROMISE, "encoderBeginPromise") \
    X(VIDEO_PIPELINE_RENDER_FLIPPED_IMAGE, "renderFlippedImage") \
    X(VIDEO_PIPELINE_ADDITIONAL_LZ4_COMPRESS, "addtionalLz4Compress") \
    X(VIDEO_PIPELINE_FORCE_SOURCE_RGBA, "forceSourceRgba") \
    X(RTP_PORT, "rtpPort") \
    X(USE_RELIABLE_QOS_TRANSPORT, "reliableQosTransport") \
    X(SERIAL_COM_PORT, "serialCOMPort") \
    X(RTSP_ENCRYPTION_ENABLED, "rtspEncryptionEnabled") \
    X(RTSP_ENCRYPTION_DERIVE_KEY, "rtspEncryptionDeriveKey") \
    X(RTSP_ENCRYPTION_KEY, "rtspEncryptionKey") \
    X(RTSP_ENCRYPTION_IV, "rtspEncryptionIV") \
    X(RTSP_CONNECTION_ABORT_TIMEOUT, "rtspConnectionAbortTimeout") \
    X(RTSP_CONNECTION_RETRIES, "rtspConnectionRetries")
// clang-format on

#ifndef SWIG
#include <cstdint>

namespace brackenfold {

// Every context name PipelineTypeToString gives begins with one of these.
constexpr const char AUDIO_PIPELINE_PREFIX[] = "audio_pipeline:";
constexpr const char INPUT_PIPELINE_PREFIX[] = "input_pipeline:";

class AVConfiguration {
public:
    // Kinds of audio pipeline; 0 is no pipeline.
    enum AudioPipelineType : int32_t {
        AUDIO_PIPELINE_NONE = 0,
        AUDIO_PIPELINE_LOW_LATENCY = 1,
        AUDIO_PIPELINE_MIC_INJECT = 2,
        AUDIO_PIPELINE_SYNC_TO_VIDEO = 3,
        AUDIO_PIPELINE_KARAOKE = 4,
    };

    // Kinds of input pipeline; 0 is no pipeline.
    enum InputPipelineType : int32_t {
        INPUT_PIPELINE_NONE = 0,
        INPUT_PIPELINE_HID = 1,
        INPUT_PIPELINE_GENERIC = 2,
    };

    explicit AVConfiguration(AudioPipelineType audioPipelineType = AUDIO_PIPELINE_NONE,
                             InputPipelineType inputPipelineType = INPUT_PIPELINE_NONE)
        : audioPipelineType(audioPipelineType), inputPipelineType(inputPipelineType)
    {
    }
    virtual ~AVConfiguration() = default;

    // The registry context of a pipeline kind ("input_pipeline:hid",
    // "audio_pipeline:karaoke", ...), or "" for a value without one. Never null.
    static const char* PipelineTypeToString(InputPipelineType type);
    static const char* PipelineTypeToString(AudioPipelineType type);

    // The key constants. The host may point them at other texts: a replaced text is
    // never freed, so a reader keeps a valid one. The implementation registry reads
    // VIDEO_PIPELINE_TYPE_SHARED_TEXTURE, VIDEO_PIPELINE_TYPE_GENERIC_TCP and
    // VIDEO_PIPELINE_TYPE_GENERIC_TCP_LEGACY once, when it is built.
#define BF_AV_CONFIGURATION_DECLARE_KEY(key, text) static const char* key;
    BF_AV_CONFIGURATION_KEYS(BF_AV_CONFIGURATION_DECLARE_KEY)
#undef BF_AV_CONFIGURATION_DECLARE_KEY

    int32_t audioPipelineType;
    int32_t inputPipelineType;
};

}  // namespace brackenfold
#endif
