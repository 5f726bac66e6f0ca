/* AVConfiguration, the media stack's configuration vocabulary: the key constants
 * (a getter and a setter each), the pipeline-type fields, the context names of the
 * pipeline types, and the two fixed prefixes of those names.
 *
 * A key's setter stores a copy of the host's text and never frees the text it
 * replaces (it may be the built-in one, and a reader on another thread may still
 * hold it); null stores null, which its getter hands back as null.
 */
#ifndef BF_AV_CONFIGURATION_I
#define BF_AV_CONFIGURATION_I

%{
#include "core/common/AVConfiguration.h"
%}
/* The list of keys. */
%import "core/common/AVConfiguration.h"

/* A key's setter: each set keeps one more copy for the rest of the process; running
 * out of memory reaches the host as its exception. */
%typemap(globalin, fragment="<string.h>") const char *BF_AV_CONFIGURATION_KEY
%{ try {
     if ($input) {
       char *copy = new char[strlen((const char *)$input) + 1];
       strcpy(copy, (const char *)$input);
       $1 = copy;
     } else {
       $1 = 0;
     }
   } catch (...) { SWIG_BF_RAISE_CURRENT(); return $null; } %}

%define BF_SWIG_AV_CONFIGURATION_KEY(key, text)
  %apply const char *BF_AV_CONFIGURATION_KEY { const char *key };
  static const char *key;
%enddef

namespace brackenfold {

%immutable;
extern const char *const AUDIO_PIPELINE_PREFIX;
extern const char *const INPUT_PIPELINE_PREFIX;
%mutable;

class AVConfiguration {
public:
  enum AudioPipelineType {
    AUDIO_PIPELINE_NONE = 0,
    AUDIO_PIPELINE_LOW_LATENCY = 1,
    AUDIO_PIPELINE_MIC_INJECT = 2,
    AUDIO_PIPELINE_SYNC_TO_VIDEO = 3,
    AUDIO_PIPELINE_KARAOKE = 4
  };
  enum InputPipelineType {
    INPUT_PIPELINE_NONE = 0,
    INPUT_PIPELINE_HID = 1,
    INPUT_PIPELINE_GENERIC = 2
  };

  AVConfiguration(AudioPipelineType audioPipelineType = AUDIO_PIPELINE_NONE,
                  InputPipelineType inputPipelineType = INPUT_PIPELINE_NONE);
  virtual ~AVConfiguration();

  static const char *PipelineTypeToString(InputPipelineType type);
  static const char *PipelineTypeToString(AudioPipelineType type);

  BF_AV_CONFIGURATION_KEYS(BF_SWIG_AV_CONFIGURATION_KEY)

  int32_t audioPipelineType;
  int32_t inputPipelineType;
};

}  // namespace brackenfold

#endif
