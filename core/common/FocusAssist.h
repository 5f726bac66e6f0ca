// The desktop's Focus Assist (quiet hours) profile.
#pragma once

#include <cstdint>

// The current profile: 0 off, 1 priority only, 2 alarms only; -1 when the
// system offers no notification-state query, -2 for a value it should not
// report. A query that fails reads as 0.
int32_t getFocusAssistProfile();
