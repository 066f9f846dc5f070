// The device timer: a 10 MHz count of the monotonic clock, which kernel timestamps carry in
// their low 32 bits.
#pragma once

#include <time.h>

#include <cstdint>

namespace varkon::ze_cpu {

inline constexpr uint64_t kTimerResolutionNs = 100;
inline constexpr uint32_t kTimestampValidBits = 64;
inline constexpr uint32_t kKernelTimestampValidBits = 32;

inline uint64_t HostNanoseconds() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000000u + static_cast<uint64_t>(ts.tv_nsec);
}

inline uint64_t DeviceTicks() { return HostNanoseconds() / kTimerResolutionNs; }

inline uint64_t KernelTicks() {
  return DeviceTicks() & ((uint64_t{1} << kKernelTimestampValidBits) - 1);
}

}  // namespace varkon::ze_cpu
