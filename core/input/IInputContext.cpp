/*
 * Logs the creation and destruction of an input context at debug level.
 */
#include "core/input/IInputContext.h"

#include "core/common/Logging.h"

namespace brackenfold {
namespace {
constexpr const char* kTag = "BFREMOTE";
}

// The value stands in the class; this definition gives it storage for uses such as reference
// binding.
const int32_t IInputContext::DEFAULT_MOUSE_SPEED;

IInputContext::IInputContext()
{
    bfremote_log_fmt(LOG_LEVEL_DEBUG, kTag, "%s() ", "brackenfold::IInputContext::IInputContext");
}

IInputContext::~IInputContext()
{
    bfremote_log_fmt(LOG_LEVEL_DEBUG, kTag, "%s() ", "brackenfold::IInputContext::~IInputContext");
}

}  // namespace brackenfold
