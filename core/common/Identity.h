// Queries about access tokens.
#pragma once

#include <cstdint>

#include "platform/windows.h"

namespace brackenfold {

class Identity {
public:
    Identity() = default;
    virtual ~Identity() = default;

    // The token's integrity level: the relative identifier of its mandatory label
    // (0x2000 medium, 0x3000 high...), or -1 on failure.
    int64_t getTokenIntegrityLevel(HANDLE token);
};

}  // namespace brackenfold
