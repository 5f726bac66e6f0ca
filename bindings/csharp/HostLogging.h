// The formatted log entries as the host reaches them. The host cannot pass the
// arguments of a format, so its text is formatted only when nothing in it would
// read an argument: a text whose only '%' sequences are "%%" is formatted (each
// "%%" becomes '%'); any other text is logged as it stands. The private entry
// still writes "[redacted]" while private logging is off.
#pragma once

#include <cstdint>

#include "core/common/Logging.h"

namespace brackenfold {
namespace binding {

// True when every '%' of the text begins a "%%" pair; a null text has none.
inline bool onlyEscapedPercents(const char* text) noexcept
{
    if (!text) return true;
    for (const char* p = text; *p; ++p) {
        if (*p != '%') continue;
        if (p[1] != '%') return false;
        ++p;
    }
    return true;
}

inline void logHostFormat(int32_t level, const char* tag, const char* format) noexcept
{
    if (onlyEscapedPercents(format))
        bfremote_log_fmt(level, tag, format, nullptr);
    else
        bfremote_log(level, tag, format);
}

inline void logHostPrivateFormat(int32_t level, const char* tag, const char* format) noexcept
{
    if (onlyEscapedPercents(format))
        bfremote_log_private_fmt(level, tag, format, nullptr);
    else
        bfremote_log_private(level, tag, format);
}

}  // namespace binding
}  // namespace brackenfold
