# Runs the demo host and checks that it played its whole scenario: it ended with 0,
# and every step printed its line ("[<seconds> s] <step>: <result>") and none failed.
# cmake -DMONO=<mono> -DDEMO=<BrackenfoldDemo.exe> -P CheckDemo.cmake
set(steps
    "logging" "radio" "HID driver" "phone" "audio endpoints" "window"
    "peer manager" "start" "local radio" "driver check" "discovery" "pairing"
    "input contexts" "HID client" "HID connect" "phone size" "keys" "mouse moves" "click"
    "audio start" "recording removed" "headset plugged in" "playback muted"
    "HID disconnect" "unpair" "audio stop" "manager stop" "dispose" "done")

execute_process(COMMAND ${MONO} --debug ${DEMO}
                OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE result TIMEOUT 75)
message("${out}")
if(err)
  message("stderr:\n${err}")
endif()
if(NOT result STREQUAL "0")
  message(FATAL_ERROR "the demo ended with ${result}")
endif()

set(missing)
foreach(step IN LISTS steps)
  string(REGEX MATCH "\n\\[[0-9]+\\.[0-9][0-9] s\\] ${step}: [^\n]*" line "\n${out}")
  if(NOT line OR line MATCHES ": FAILED")
    list(APPEND missing "${step}")
  endif()
endforeach()
if(missing)
  list(JOIN missing ", " missing)
  message(FATAL_ERROR "no line, or a failed one, for the steps: ${missing}")
endif()
if(NOT out MATCHES "\n\\[[0-9]+\\.[0-9][0-9] s\\] done: exit code 0\n")
  message(FATAL_ERROR "the demo did not end with its done line")
endif()
