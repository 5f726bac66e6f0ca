/*
 * Creates the settings on first use; C++ makes that initialisation thread-safe.
 */
#include "core/common/LogSettings.h"

namespace brackenfold {
namespace logging {

LogSettings& logSettings()
{
    static LogSettings* settings = new LogSettings;
    return *settings;
}

}  // namespace logging
}  // namespace brackenfold
