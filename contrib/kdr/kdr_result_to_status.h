// KdrResultToStatus: a face-attribute library result code as a varkon::Status.
#pragma once

#include <cstdint>

#include "framework/status.h"

namespace varkon {

// 0 success; -2 UNSUPPORTED; -9..-3 and -1 INVALID_ARGUMENTS; anything else code -1.
// Every failure logs its line at warn level as the status is made.
Status KdrResultToStatus(int32_t code);

}  // namespace varkon
