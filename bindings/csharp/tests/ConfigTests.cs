// The media stack's configuration vocabulary: the key constants with their built-in
// texts, replacing them, the context names of the pipeline types and their prefixes.
using System;
using System.Collections.Generic;
using System.Linq;
using System.Reflection;
using Brackenfold.Swig.avstack_base;

namespace BindingTests {

public static class ConfigurationTests {
  // Every key constant and its built-in text, in the order the class declares them.
  static readonly string[,] Keys = {
    {"VIDEO_FORMATS", "videoFormats"},
    {"AUDIO_FORMAT", "audioFormat"},
    {"INPUT_FORMAT", "inputFormat"},
    {"NEGOTIATED_VIDEO_FORMAT", "negotiatedVideoFormat"},
    {"NEGOTIATED_AUDIO_FORMAT", "negotiatedAudioFormat"},
    {"NEGOTIATED_INPUT_FORMAT", "negotiatedInputFormat"},
    {"FORCE_HIGH_VIDEO_QUALITY", "forceHighVideoQuality"},
    {"MULTICAST_ENABLED", "multicastEnabled"},
    {"RS_FEC", "rsFec"},
    {"SYNCHRONIZE_VIDEO", "synchronizeVideo"},
    {"CONTENT_PROTECTION", "contentProtection"},
    {"AUDIO_CONTENT_PROTECTION", "audioContentProtection"},
    {"EDID", "eDID"},
    {"RSK", "rsK"},
    {"RSN", "rsN"},
    {"AUDIO_PIPELINE_TYPE", "audioPipelineType"},
    {"IHDCP_RECEIVER", "IHDCPReceiver"},
    {"IGNORE_I_FRAMES", "ignoreIFrames"},
    {"PIPELINE_QUIRKS_NO_NAL_PREPEND", "pipelineQuirksNoNalPrepend"},
    {"BANDWIDTH_MANAGER", "bandwidthManager"},
    {"MSFT_CURSOR_ENABLED", "msftCursorEnabled"},
    {"QUARN_CURSOR_ENABLED", "quarnCursorEnabled"},
    {"AUTO_HW_CURSOR_ENABLED", "autoHWCursorEnabled"},
    {"LIMIT_HID_UIBC_TO_WINDOWS", "limitHidUibcToWindows"},
    {"AUDIO_SYSTEM_NATIVE_OUTPUT_SAMPLIG_RATE", "audioSystemNativeOutputSamplingRate"},
    {"AUDIO_SYSTEM_NATIVE_OUTPUT_FRAMES", "audioSystemNativeOutputFrames"},
    {"GRACEFUL_EXCEPTION_HANDLING", "gracefulExceptionHandling"},
    {"RAW_AUDIO_DEPACKETIZER_ENABLED", "rawAudioDepacketizerEnabled"},
    {"RAW_VIDEO_DEPACKETIZER_ENABLED", "rawVideoDepacketizerEnabled"},
    {"PEER_ADDRESS", "peerAddress"},
    {"MSFT_RTP_MARKER_BIT_ENABLED", "msftRtpMarkerBitEnabled"},
    {"PACKETIZER_REPLACE_PTS_WITH_SEND_TS", "packetizerReplacePtsWithSendTs"},
    {"INDUCED_VIDEO_LATENCY_OFFSET", "inducedVideoLatencyOffset"},
    {"SOURCE_NETWORK_SIMULATION_ENABLED", "sourceNetworkSimulationEnabled"},
    {"SOURCE_NETWORK_SIMULATION_SCENARIO", "sourceNetworkSimulationScenario"},
    {"STREAM_ENCRYPTION_ENABLED", "streamEncryptionEnabled"},
    {"STREAM_ENCRYPTION_KEY", "streamEncryptionKey"},
    {"STREAM_ENCRYPTION_KEY_LEN", "streamEncryptionKeyLen"},
    {"STREAM_ENCRYPTION_IV", "streamEncryptionIV"},
    {"VIDEO_PIPELINE_TYPE", "videoPipelineType"},
    {"DX1_COMPRESSION_LOAD_KERNEL_FROM_FILE", "dx1CompressionLoadKernelFromFile"},
    {"DX1_DECOMPRESSION_LOAD_KERNEL_FROM_FILE", "dx1DeCompressionLoadKernelFromFile"},
    {"DX1_KERNEL_PATH", "dxt1KernelPath"},
    {"KIVO_CLIENT_INITIAL_WORK_MODE", "kivoClientInitialWorkMode"},
    {"AVSOURCE_LAZY_START_PIPELINE", "lazyStartPipeline"},
    {"TCP_TRANSPORT_INTERFACE", "tcpTransportInterface"},
    {"BW_MANAGER_INTERFACE", "bwManagerInterface"},
    {"BW_MANAGER_STATIC_VIDEO_BW_FACTOR", "bwManagerStaticVidFactor"},
    {"VIDEO_PIPELINE_TYPE_GENERIC", "generic"},
    {"VIDEO_PIPELINE_TYPE_GENERIC_TCP", "generic_tcp"},
    {"VIDEO_PIPELINE_TYPE_GENERIC_TCP_LEGACY", "generic_tcp_legacy"},
    {"VIDEO_PIPELINE_TYPE_DEFAULT", ""},
    {"VIDEO_PIPELINE_TYPE_DXT1", "dx1"},
    {"VIDEO_PIPELINE_TYPE_FFMPEG", "ffmpeg"},
    {"VIDEO_PIPELINE_TYPE_SHARED_TEXTURE", "shared"},
    {"VIDEO_PIPELINE_RESIZE_INPUT_IMAGE", "resizeInputImage"},
    {"VIDEO_PIPELINE_ENCODER_BEGIN_PROMISE", "encoderBeginPromise"},
    {"VIDEO_PIPELINE_RENDER_FLIPPED_IMAGE", "renderFlippedImage"},
    {"VIDEO_PIPELINE_ADDITIONAL_LZ4_COMPRESS", "addtionalLz4Compress"},
    {"VIDEO_PIPELINE_FORCE_SOURCE_RGBA", "forceSourceRgba"},
    {"RTP_PORT", "rtpPort"},
    {"USE_RELIABLE_QOS_TRANSPORT", "reliableQosTransport"},
    {"SERIAL_COM_PORT", "serialCOMPort"},
    {"RTSP_ENCRYPTION_ENABLED", "rtspEncryptionEnabled"},
    {"RTSP_ENCRYPTION_DERIVE_KEY", "rtspEncryptionDeriveKey"},
    {"RTSP_ENCRYPTION_KEY", "rtspEncryptionKey"},
    {"RTSP_ENCRYPTION_IV", "rtspEncryptionIV"},
    {"RTSP_CONNECTION_ABORT_TIMEOUT", "rtspConnectionAbortTimeout"},
    {"RTSP_CONNECTION_RETRIES", "rtspConnectionRetries"},
  };

  static PropertyInfo Key(string name) {
    return typeof(AVConfiguration).GetProperty(name, BindingFlags.Public | BindingFlags.Static);
  }

  [Test]
  public static void EveryKeyHasItsTextAndCanBeReplacedAndRestored() {
    int count = Keys.GetLength(0);
    Check.Equal(69, count, "keys");
    var names = new HashSet<string>();
    for (int i = 0; i < count; ++i) {
      string name = Keys[i, 0], text = Keys[i, 1];
      names.Add(name);
      PropertyInfo key = Key(name);
      Check.True(key != null && key.CanRead && key.CanWrite, name + " is a key with a getter and a setter");
      Check.Equal(text, (string)key.GetValue(null), name);
      try {
        key.SetValue(null, "replaced " + name + " \u00e9");
        Check.Equal("replaced " + name + " \u00e9", (string)key.GetValue(null), name + " replaced");
        key.SetValue(null, null);
        Check.Equal(null, (string)key.GetValue(null), name + " set to null");
      } finally {
        key.SetValue(null, text);
      }
      Check.Equal(text, (string)key.GetValue(null), name + " restored");
    }
    // A set keeps its own copy: the host's text is gone after the call.
    try {
      AVConfiguration.RTP_PORT = "first text";
      AVConfiguration.RTSP_ENCRYPTION_IV = "other text";
      Check.Equal("first text", AVConfiguration.RTP_PORT, "a copy");
    } finally {
      AVConfiguration.RTP_PORT = "rtpPort";
      AVConfiguration.RTSP_ENCRYPTION_IV = "rtspEncryptionIV";
    }
    var declared = typeof(AVConfiguration).GetProperties(BindingFlags.Public | BindingFlags.Static)
                       .Where(p => p.PropertyType == typeof(string)).Select(p => p.Name);
    Check.Equal("", string.Join(",", declared.Where(n => !names.Contains(n))), "no other keys");
  }

  [Test]
  public static void PipelineTypesGiveTheirRegistryContexts() {
    var input = new Dictionary<int, string> {
      {1, "input_pipeline:hid"}, {2, "input_pipeline:generic"}, {0, ""}, {3, ""}, {-1, ""},
    };
    foreach (var c in input)
      Check.Equal(c.Value, AVConfiguration.PipelineTypeToString((AVConfiguration.InputPipelineType)c.Key), "input " + c.Key);
    var audio = new Dictionary<int, string> {
      {1, "audio_pipeline:low_latency"}, {2, "audio_pipeline:mic_inject"}, {3, "audio_pipeline:sync_to_video"},
      {4, "audio_pipeline:karaoke"}, {0, ""}, {5, ""}, {-1, ""},
    };
    foreach (var c in audio)
      Check.Equal(c.Value, AVConfiguration.PipelineTypeToString((AVConfiguration.AudioPipelineType)c.Key), "audio " + c.Key);
    Check.Equal("input_pipeline:generic", RawExports.Text(RawExports.AVStackBase("AVConfiguration_PipelineTypeToString__SWIG_0", 2)), "the input overload first");
    Check.Equal("audio_pipeline:mic_inject", RawExports.Text(RawExports.AVStackBase("AVConfiguration_PipelineTypeToString__SWIG_1", 2)), "then the audio one");
  }

  [Test]
  public static void PrefixesAreFixed() {
    Check.Equal("audio_pipeline:", AVStackBase.AUDIO_PIPELINE_PREFIX, "audio");
    Check.Equal("input_pipeline:", AVStackBase.INPUT_PIPELINE_PREFIX, "input");
    foreach (string name in new[] { "AUDIO_PIPELINE_PREFIX", "INPUT_PIPELINE_PREFIX" })
      Check.True(!typeof(AVStackBase).GetProperty(name).CanWrite, name + " has no setter");
  }

  [Test]
  public static void ConstructorsAndFields() {
    var cases = new List<Tuple<AVConfiguration, int, int>> {
      Tuple.Create(new AVConfiguration(), 0, 0),
      Tuple.Create(new AVConfiguration((AVConfiguration.AudioPipelineType)3), 3, 0),
      Tuple.Create(new AVConfiguration(AVConfiguration.AudioPipelineType.AUDIO_PIPELINE_KARAOKE,
                                       AVConfiguration.InputPipelineType.INPUT_PIPELINE_GENERIC), 4, 2),
    };
    foreach (var c in cases) {
      Check.Equal(c.Item2, c.Item1.audioPipelineType, "audio");
      Check.Equal(c.Item3, c.Item1.inputPipelineType, "input");
      c.Item1.audioPipelineType = 7;
      c.Item1.inputPipelineType = -2;
      Check.Equal(7, c.Item1.audioPipelineType, "audio set");
      Check.Equal(-2, c.Item1.inputPipelineType, "input set");
      c.Item1.Dispose();
    }
    RawExports.AVStackBase("AVConfiguration_audioPipelineType_set", RawExports.Null, 1);
    RawExports.AVStackBase("AVConfiguration_inputPipelineType_set", RawExports.Null, 1);
  }
}

}
