/*
 * Begin finds the smallest timer period the system supports, keeps it in a process-wide atomic and
 * requests it, and End withdraws the request with that same value, since Windows expects the two
 * arguments to match.
 */
#include "profiling/timer_resolution.h"

#include "platform/timeapi/timeapi.h"

namespace varkon {

namespace internal {
std::atomic<uint32_t> g_timer_period{0};
}  // namespace internal

TimerResolution& TimerResolution::GetInstance() {
  static TimerResolution instance;
  return instance;
}

void TimerResolution::Begin() {
  if (internal::g_timer_period.load(std::memory_order_relaxed) == 0) {
    TIMECAPS caps{};
    if (timeGetDevCaps(&caps, sizeof(caps)) == TIMERR_NOERROR) {
      internal::g_timer_period.store(caps.wPeriodMin, std::memory_order_relaxed);
    }
  }
  const uint32_t period = internal::g_timer_period.load(std::memory_order_relaxed);
  // Runs on each call, not only the first, because Windows counts requests per period.
  if (period != 0) timeBeginPeriod(period);
}

void TimerResolution::End() {
  const uint32_t period = internal::g_timer_period.load(std::memory_order_relaxed);
  if (period != 0) timeEndPeriod(period);
}

}  // namespace varkon
