// CheckModuleRecompiled: whether a native module's build log says the driver rebuilt it from
// its intermediate code.
#pragma once

#include <string>

#include "level_zero/ze_api.h"

namespace varkon {

// The log's text; empty for a null log or one that cannot be read.
std::string BuildLogText(ze_module_build_log_handle_t log);

// Logs the build log at debug level. A null log is warned about and gives false.
bool CheckModuleRecompiled(ze_module_build_log_handle_t log);

}  // namespace varkon
