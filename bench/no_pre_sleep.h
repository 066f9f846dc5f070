// Skips the learned pre-sleep of Level Zero task waits while alive. That sleep is by design
// (it spares a real GPU's waiter from spinning) and rounds every wait up to the next whole
// millisecond, so a frame's work is timed without it beside the frame as built.
#pragma once

#include <chrono>
#include <cstdint>

#include "command/task_l0.h"

namespace varkon::bench {

class ScopedNoPreSleep {
 public:
  explicit ScopedNoPreSleep(bool active = true) : active_(active) {
    if (!active_) return;
    CommandQueueWaitStats::GetInstance().SetClockForTesting(
        [] {
          return std::chrono::duration_cast<std::chrono::nanoseconds>(
                     std::chrono::steady_clock::now().time_since_epoch())
              .count();
        },
        [](int64_t) {});
  }
  ~ScopedNoPreSleep() {
    if (active_) CommandQueueWaitStats::GetInstance().SetClockForTesting({}, {});
  }
  ScopedNoPreSleep(const ScopedNoPreSleep&) = delete;
  ScopedNoPreSleep& operator=(const ScopedNoPreSleep&) = delete;

 private:
  bool active_;
};

}  // namespace varkon::bench
