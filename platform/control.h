// Control API of the simulated platform: what tests and the demo use to play the
// other side of each simulated device or service and to inspect what the module
// did. Plain C, so the C# tests and the demo can call it; texts are UTF-8.
// One header per area; a new area adds its line at the end (platform/README.md).
#pragma once

#include "platform/reset_control.h"
#include "platform/handles_control.h"
#include "platform/process_control.h"
#include "platform/debug_control.h"
#include "platform/environment_control.h"
#include "platform/registry_control.h"
#include "platform/shell_control.h"
#include "platform/appmodel_control.h"
#include "platform/clock_control.h"
#include "platform/crypt_control.h"
#include "platform/security_control.h"
#include "platform/ntdll_control.h"
#include "platform/winsock_control.h"
#include "platform/exceptions_control.h"
#include "platform/profile_control.h"
#include "platform/version_control.h"
#include "platform/setupapi_control.h"
#include "platform/hiddriver_control.h"
#include "platform/sysinfo_control.h"
#include "platform/window_control.h"
#include "platform/sendinput_control.h"
#include "platform/bluetooth_control.h"
#include "platform/com_control.h"
#include "platform/coreaudio_control.h"
#include "platform/module_control.h"
#include "platform/wlan_control.h"
#include "platform/pipe_control.h"
#include "platform/wintrust_control.h"
