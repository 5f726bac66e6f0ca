// Test-only class of the second probe module, which has a registration of its own.
#pragma once

#include <cstdint>
#include <string>

#include "bindings/csharp/tests/Probe.h"

namespace bfprobe {

struct Other {
    static std::string greet() { return "hello"; }
    static int32_t take(const Value& value) { return value.number; }
};

}  // namespace bfprobe
