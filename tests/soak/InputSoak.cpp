#include "tests/soak/Soak.h"
namespace soak {
Subject keyboardSourceSubject() { return {"KeyboardSource", [](Cycle&) {}, {}, {}}; }
Subject windowContextSubject() { return {"WindowsHwndInputContext", [](Cycle&) {}, {}, {}}; }
Subject genericInputSourceSubject() { return {"GenericInputSource", [](Cycle&) {}, {}, {}}; }
Subject relativeMouseSourceSubject() { return {"RelativeMouseSource", [](Cycle&) {}, {}, {}}; }
}
