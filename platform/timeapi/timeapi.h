// Multimedia timer resolution calls. Linux has no global timer period, so the stand-in
// keeps the requests and lets tests see and steer them.
#pragma once

#include <cstdint>
#include <map>

#include "platform/base/windows_types.h"

using MMRESULT = UINT;
inline constexpr MMRESULT TIMERR_NOERROR = 0;
inline constexpr MMRESULT TIMERR_NOCANDO = 97;

struct TIMECAPS {
  UINT wPeriodMin;
  UINT wPeriodMax;
};
using LPTIMECAPS = TIMECAPS*;

// Periods from 1 ms to 1,000,000 ms. TIMERR_NOCANDO for a null pointer or a wrong size.
MMRESULT timeGetDevCaps(LPTIMECAPS caps, UINT size);
// TIMERR_NOCANDO for a period outside the capabilities.
MMRESULT timeBeginPeriod(UINT period);
// TIMERR_NOCANDO for a period with no outstanding begin.
MMRESULT timeEndPeriod(UINT period);

namespace varkon::platform {

struct TimerPeriodCounts {
  uint32_t begun = 0;
  uint32_t ended = 0;
  friend bool operator==(const TimerPeriodCounts&, const TimerPeriodCounts&) = default;
};

// Test API. Successful begin and end requests per period since the last reset.
std::map<UINT, TimerPeriodCounts> GetTimerPeriodCounts();
void ResetTimerPeriodCounts();
// While set, timeGetDevCaps fails with TIMERR_NOCANDO.
void SetTimeGetDevCapsFailsForTesting(bool fail);

}  // namespace varkon::platform
