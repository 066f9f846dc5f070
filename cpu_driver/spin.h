// Brief spinning on a condition before a thread sleeps on it: a wait that ends within the
// spin costs no thread wake-up.
#pragma once

#include <sched.h>

#include <cstdint>

#include "cpu_driver/device_clock.h"

namespace varkon::ze_cpu {

// How long callers spin for their work to finish before they sleep.
inline constexpr uint64_t kCallerSpinNs = 20000;

// True as soon as done() holds; false when ns nanoseconds passed first. Between rounds of
// polling the thread yields, so that on a busy machine the thread it waits for can run.
template <class Done>
bool SpinFor(uint64_t ns, Done done) {
  const uint64_t end = HostNanoseconds() + ns;
  do {
    for (int i = 0; i < 64; ++i) {
      if (done()) return true;
      __builtin_ia32_pause();
    }
    sched_yield();
  } while (HostNanoseconds() < end);
  return false;
}

}  // namespace varkon::ze_cpu
