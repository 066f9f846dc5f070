/*
 * Keeps a tally of begin and end requests per timer period in one mutex-guarded map and changes no
 * real timer. A begin adds to its period's entry, an end is accepted only against an earlier begin
 * of the same period, and the test calls copy or clear the map. The forced-failure switch is an
 * atomic outside the mutex and affects only the capability query.
 */
#include "platform/timeapi/timeapi.h"

#include <atomic>
#include <mutex>

namespace {

constexpr UINT kPeriodMin = 1;
constexpr UINT kPeriodMax = 1'000'000;

std::atomic<bool> g_caps_fail{false};

struct PeriodRequests {
  std::mutex mutex;
  std::map<UINT, varkon::platform::TimerPeriodCounts> counts;
};

PeriodRequests& Requests() {
  static PeriodRequests requests;
  return requests;
}

}  // namespace

MMRESULT timeGetDevCaps(LPTIMECAPS caps, UINT size) {
  if (g_caps_fail.load(std::memory_order_relaxed)) return TIMERR_NOCANDO;
  if (caps == nullptr || size != sizeof(TIMECAPS)) return TIMERR_NOCANDO;
  caps->wPeriodMin = kPeriodMin;
  caps->wPeriodMax = kPeriodMax;
  return TIMERR_NOERROR;
}

MMRESULT timeBeginPeriod(UINT period) {
  if (period < kPeriodMin || period > kPeriodMax) return TIMERR_NOCANDO;
  PeriodRequests& requests = Requests();
  std::lock_guard lock(requests.mutex);
  ++requests.counts[period].begun;
  return TIMERR_NOERROR;
}

MMRESULT timeEndPeriod(UINT period) {
  PeriodRequests& requests = Requests();
  std::lock_guard lock(requests.mutex);
  // Looked up with find rather than the index operator, so a refused end leaves no empty entry in
  // the reported counts.
  const auto it = requests.counts.find(period);
  // Both totals only grow, and their difference is what is outstanding: {2, 1} allows one more
  // end, {2, 2} none.
  if (it == requests.counts.end() || it->second.ended >= it->second.begun) return TIMERR_NOCANDO;
  ++it->second.ended;
  return TIMERR_NOERROR;
}

namespace varkon::platform {

std::map<UINT, TimerPeriodCounts> GetTimerPeriodCounts() {
  PeriodRequests& requests = Requests();
  std::lock_guard lock(requests.mutex);
  return requests.counts;
}

void ResetTimerPeriodCounts() {
  PeriodRequests& requests = Requests();
  std::lock_guard lock(requests.mutex);
  requests.counts.clear();
}

void SetTimeGetDevCapsFailsForTesting(bool fail) {
  g_caps_fail.store(fail, std::memory_order_relaxed);
}

}  // namespace varkon::platform
