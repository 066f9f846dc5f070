/*
 * Reports steady-clock nanoseconds, or a fixed value while a test has frozen the counter. Two
 * atomics carry that switch from SetPerformanceCounterForTesting to QueryPerformanceCounter
 * without a lock.
 */
#include "platform/process/performance_counter.h"

#include <atomic>
#include <chrono>

namespace {

std::atomic<bool> g_frozen{false};
std::atomic<LONGLONG> g_frozen_value{0};

}  // namespace

BOOL QueryPerformanceCounter(LARGE_INTEGER* count) {
  if (count == nullptr) return FALSE;
  if (g_frozen.load(std::memory_order_acquire)) {
    count->QuadPart = g_frozen_value.load(std::memory_order_relaxed);
    return TRUE;
  }
  const auto now = std::chrono::steady_clock::now().time_since_epoch();
  count->QuadPart = std::chrono::duration_cast<std::chrono::nanoseconds>(now).count();
  return TRUE;
}

BOOL QueryPerformanceFrequency(LARGE_INTEGER* frequency) {
  if (frequency == nullptr) return FALSE;
  // Must match the nanoseconds that QueryPerformanceCounter casts to.
  frequency->QuadPart = 1'000'000'000;
  return TRUE;
}

namespace varkon::platform {

void SetPerformanceCounterForTesting(std::optional<LONGLONG> value) {
  // The value goes first: the release store of the flag pairs with the acquire load, so a reader
  // that sees this flag set also sees the value.
  if (value) g_frozen_value.store(*value, std::memory_order_relaxed);
  g_frozen.store(value.has_value(), std::memory_order_release);
}

}  // namespace varkon::platform
