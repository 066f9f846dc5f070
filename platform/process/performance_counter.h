// The high-resolution performance counter, over the monotonic clock.
#pragma once

#include <optional>

#include "platform/base/windows_types.h"

// Counts of the monotonic clock at QueryPerformanceFrequency counts per second (1e9 here).
// FALSE for a null argument.
BOOL QueryPerformanceCounter(LARGE_INTEGER* count);
BOOL QueryPerformanceFrequency(LARGE_INTEGER* frequency);

namespace varkon::platform {

// Test API: the counter reads this value until it is reset with std::nullopt.
void SetPerformanceCounterForTesting(std::optional<LONGLONG> value);

}  // namespace varkon::platform
