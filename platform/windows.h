// The Windows API of the simulated platform: the one header domain code includes.
#pragma once

#include "platform/types.h"
#include "platform/errors.h"
#include "platform/handles.h"
#include "platform/process.h"
#include "platform/text.h"
#include "platform/debug.h"
#include "platform/module.h"
#include "platform/environment.h"
#include "platform/exceptions.h"
#include "platform/dbghelp.h"
#include "platform/profile.h"
#include "platform/wait.h"
#include "platform/mutex.h"
#include "platform/version.h"
#include "platform/crt.h"
#include "platform/shell.h"
