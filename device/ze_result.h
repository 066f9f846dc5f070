// Level Zero results as statuses and names.
#pragma once

#include <string_view>

#include "framework/status.h"
#include "level_zero/ze_types.h"

namespace varkon {

// The result's enumerator name; "ZE_RESULT_ERROR_UNKNOWN" for values without one here.
std::string_view ZeResultName(ze_result_t result);

// Success for ZE_RESULT_SUCCESS; otherwise −17 "level zero error: NAME", logged once at warn
// level where it is made.
Status CheckZeResult(ze_result_t result);

}  // namespace varkon
