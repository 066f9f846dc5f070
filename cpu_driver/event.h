// Events with kernel timestamps, their pools, and fences.
//
// Both are signalled by the thread that runs the commands and waited for on the host with a
// time-out in nanoseconds (UINT64_MAX waits for ever).
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "level_zero/ze_ddi.h"

namespace varkon::ze_cpu {

// A flag that threads wait on; the base of events and fences. A wait spins briefly on the
// flag before it sleeps, so that short work does not cost a thread wake-up.
class Signal {
 public:
  void Set();
  void Reset();
  bool IsSet() const { return set_.load(std::memory_order_acquire); }
  // True when set before the time-out expired.
  bool Wait(uint64_t timeout_ns) const;

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable cv_;
  std::atomic<bool> set_{false};  // written under mutex_, read without it
};

// Waits on a condition with a Level Zero time-out: 0 polls, UINT64_MAX waits for ever.
template <class Predicate>
bool WaitFor(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, uint64_t timeout_ns,
             Predicate done) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point now = Clock::now();
  const auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch());
  // A deadline past the clock's range would wrap into the past; such a wait is endless anyway.
  const uint64_t headroom = static_cast<uint64_t>(INT64_MAX - elapsed.count());
  if (timeout_ns == UINT64_MAX || timeout_ns >= headroom) {
    cv.wait(lock, done);
    return true;
  }
  return cv.wait_until(lock, now + std::chrono::nanoseconds(timeout_ns), done);
}

struct EventPool {
  ze_event_pool_flags_t flags;
  uint32_t count;
};

struct Event {
  const EventPool* pool;
  uint32_t index;
  Signal signal;
  std::mutex timestamp_mutex;
  ze_kernel_timestamp_data_t timestamp = {0, 0};
};

struct Fence {
  Signal signal;
};

// Marks the event done, with the span of the command that signalled it.
void SignalEvent(Event* event, uint64_t start_ticks, uint64_t end_ticks);

ze_result_t EventPoolCreate(ze_context_handle_t hContext, const ze_event_pool_desc_t* desc,
                            uint32_t numDevices, ze_device_handle_t* phDevices,
                            ze_event_pool_handle_t* phEventPool);
ze_result_t EventPoolDestroy(ze_event_pool_handle_t hEventPool);
ze_result_t EventCreate(ze_event_pool_handle_t hEventPool, const ze_event_desc_t* desc,
                        ze_event_handle_t* phEvent);
ze_result_t EventDestroy(ze_event_handle_t hEvent);
ze_result_t EventHostSignal(ze_event_handle_t hEvent);
ze_result_t EventHostSynchronize(ze_event_handle_t hEvent, uint64_t timeout);
ze_result_t EventQueryStatus(ze_event_handle_t hEvent);
ze_result_t EventHostReset(ze_event_handle_t hEvent);
ze_result_t EventQueryKernelTimestamp(ze_event_handle_t hEvent,
                                      ze_kernel_timestamp_result_t* dstptr);

ze_result_t FenceCreate(ze_command_queue_handle_t hCommandQueue, const ze_fence_desc_t* desc,
                        ze_fence_handle_t* phFence);
ze_result_t FenceDestroy(ze_fence_handle_t hFence);
ze_result_t FenceHostSynchronize(ze_fence_handle_t hFence, uint64_t timeout);
ze_result_t FenceQueryStatus(ze_fence_handle_t hFence);
ze_result_t FenceReset(ze_fence_handle_t hFence);

}  // namespace varkon::ze_cpu
