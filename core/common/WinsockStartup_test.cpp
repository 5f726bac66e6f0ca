#include <gtest/gtest.h>

#include "platform/control.h"

// The module's static initialisation started Winsock before any test ran.
TEST(WinsockStartup, StartedWhileTheModuleLoaded) { EXPECT_GE(bfsim_winsock_startup_count(), 1); }
