// TimerResolution: raises the multimedia timer to its finest period around short sleeps.
#pragma once

#include <atomic>
#include <cstdint>

namespace varkon {

// Callers pair the calls: Begin, sleep, End. Not locked; concurrent first calls may both
// ask for the capabilities and store the same period.
class TimerResolution {
 public:
  static TimerResolution& GetInstance();
  // Learns the minimum period on first success, then begins it. While the capability query
  // fails, does nothing and asks again next time.
  void Begin();
  // Ends the period once it is known.
  void End();
};

namespace internal {
// The timer period in milliseconds; 0 while unknown.
extern std::atomic<uint32_t> g_timer_period;
}  // namespace internal

}  // namespace varkon
