/*
 * Implements the events and fences through which a host learns that commands have finished. Both
 * hold a Signal, which does the waiting, polling and resetting; an event adds the start and end
 * ticks of whatever signalled it. SignalEvent stores the ticks first and sets the flag last, and
 * EventQueryKernelTimestamp tests the flag before it copies them. The create calls hand out heap
 * objects as handles and the destroy calls delete them, so a handle must not be used after that.
 */
#include "cpu_driver/event.h"

#include <memory>

#include "cpu_driver/device_clock.h"
#include "cpu_driver/handles.h"
#include "cpu_driver/spin.h"

namespace varkon::ze_cpu {

void Signal::Set() {
  {
    // Changing the flag under the mutex keeps a waiter from finding it clear and then missing the
    // notification in the gap before it sleeps.
    std::lock_guard<std::mutex> lock(mutex_);
    set_.store(true, std::memory_order_release);
  }
  cv_.notify_all();
}

void Signal::Reset() {
  std::lock_guard<std::mutex> lock(mutex_);
  set_.store(false, std::memory_order_release);
}

// Tries the cheap ways first: the flag itself, then a spin, then the condition variable. WaitFor
// tests the flag again under the mutex, so a Set that lands just after the spin is still seen.
bool Signal::Wait(uint64_t timeout_ns) const {
  if (IsSet()) return true;
  if (timeout_ns == 0) return false;
  // A time-out shorter than the spin skips it, since spinning would overrun the time the caller
  // allowed.
  if (timeout_ns >= kCallerSpinNs && SpinFor(kCallerSpinNs, [this] { return IsSet(); }))
    return true;
  std::unique_lock<std::mutex> lock(mutex_);
  return WaitFor(cv_, lock, timeout_ns, [this] { return IsSet(); });
}

void SignalEvent(Event* event, uint64_t start_ticks, uint64_t end_ticks) {
  {
    std::lock_guard<std::mutex> lock(event->timestamp_mutex);
    event->timestamp = {start_ticks, end_ticks};
  }
  // Must follow the ticks: set earlier, the flag could let a reader copy the span of a previous
  // signal.
  event->signal.Set();
}

ze_result_t EventPoolCreate(ze_context_handle_t hContext, const ze_event_pool_desc_t* desc,
                            uint32_t, ze_device_handle_t*, ze_event_pool_handle_t* phEventPool) {
  if (hContext == nullptr) return ZE_RESULT_ERROR_INVALID_NULL_HANDLE;
  if (desc == nullptr || phEventPool == nullptr) return ZE_RESULT_ERROR_INVALID_NULL_POINTER;
  if (desc->count == 0) return ZE_RESULT_ERROR_INVALID_SIZE;
  *phEventPool = ToHandle<ze_event_pool_handle_t>(new EventPool{desc->flags, desc->count});
  return ZE_RESULT_SUCCESS;
}

ze_result_t EventPoolDestroy(ze_event_pool_handle_t hEventPool) {
  if (hEventPool == nullptr) return ZE_RESULT_ERROR_INVALID_NULL_HANDLE;
  delete FromHandle<EventPool>(hEventPool);
  return ZE_RESULT_SUCCESS;
}

ze_result_t EventCreate(ze_event_pool_handle_t hEventPool, const ze_event_desc_t* desc,
                        ze_event_handle_t* phEvent) {
  if (hEventPool == nullptr) return ZE_RESULT_ERROR_INVALID_NULL_HANDLE;
  if (desc == nullptr || phEvent == nullptr) return ZE_RESULT_ERROR_INVALID_NULL_POINTER;
  const auto* pool = FromHandle<EventPool>(hEventPool);
  if (desc->index >= pool->count) return ZE_RESULT_ERROR_INVALID_ARGUMENT;
  auto event = std::make_unique<Event>();
  // EventQueryKernelTimestamp reads the pool's flags through this pointer, so a pool must outlive
  // its events.
  event->pool = pool;
  event->index = desc->index;
  *phEvent = ToHandle<ze_event_handle_t>(event.release());
  return ZE_RESULT_SUCCESS;
}

ze_result_t EventDestroy(ze_event_handle_t hEvent) {
  if (hEvent == nullptr) return ZE_RESULT_ERROR_INVALID_NULL_HANDLE;
  delete FromHandle<Event>(hEvent);
  return ZE_RESULT_SUCCESS;
}

ze_result_t EventHostSignal(ze_event_handle_t hEvent) {
  if (hEvent == nullptr) return ZE_RESULT_ERROR_INVALID_NULL_HANDLE;
  // No command ran, so start and end are the same tick and the recorded span is zero.
  const uint64_t now = KernelTicks();
  SignalEvent(FromHandle<Event>(hEvent), now, now);
  return ZE_RESULT_SUCCESS;
}

ze_result_t EventHostSynchronize(ze_event_handle_t hEvent, uint64_t timeout) {
  if (hEvent == nullptr) return ZE_RESULT_ERROR_INVALID_NULL_HANDLE;
  return FromHandle<Event>(hEvent)->signal.Wait(timeout) ? ZE_RESULT_SUCCESS : ZE_RESULT_NOT_READY;
}

ze_result_t EventQueryStatus(ze_event_handle_t hEvent) {
  if (hEvent == nullptr) return ZE_RESULT_ERROR_INVALID_NULL_HANDLE;
  return FromHandle<Event>(hEvent)->signal.IsSet() ? ZE_RESULT_SUCCESS : ZE_RESULT_NOT_READY;
}

// The old ticks stay in the event, but EventQueryKernelTimestamp answers not ready until the next
// signal replaces them.
ze_result_t EventHostReset(ze_event_handle_t hEvent) {
  if (hEvent == nullptr) return ZE_RESULT_ERROR_INVALID_NULL_HANDLE;
  FromHandle<Event>(hEvent)->signal.Reset();
  return ZE_RESULT_SUCCESS;
}

ze_result_t EventQueryKernelTimestamp(ze_event_handle_t hEvent,
                                      ze_kernel_timestamp_result_t* dstptr) {
  if (hEvent == nullptr) return ZE_RESULT_ERROR_INVALID_NULL_HANDLE;
  if (dstptr == nullptr) return ZE_RESULT_ERROR_INVALID_NULL_POINTER;
  Event* event = FromHandle<Event>(hEvent);
  if ((event->pool->flags & ZE_EVENT_POOL_FLAG_KERNEL_TIMESTAMP) == 0)
    return ZE_RESULT_ERROR_INVALID_ARGUMENT;
  if (!event->signal.IsSet()) return ZE_RESULT_NOT_READY;
  // Keeps a signal that arrives now from changing the ticks between the two copies below.
  std::lock_guard<std::mutex> lock(event->timestamp_mutex);
  // One clock serves the whole device, so the context span is the global one.
  dstptr->global = event->timestamp;
  dstptr->context = event->timestamp;
  return ZE_RESULT_SUCCESS;
}

ze_result_t FenceCreate(ze_command_queue_handle_t hCommandQueue, const ze_fence_desc_t* desc,
                        ze_fence_handle_t* phFence) {
  if (hCommandQueue == nullptr) return ZE_RESULT_ERROR_INVALID_NULL_HANDLE;
  if (desc == nullptr || phFence == nullptr) return ZE_RESULT_ERROR_INVALID_NULL_POINTER;
  auto fence = std::make_unique<Fence>();
  // A fence created signalled satisfies waits at once, until FenceReset clears it.
  if ((desc->flags & ZE_FENCE_FLAG_SIGNALED) != 0) fence->signal.Set();
  *phFence = ToHandle<ze_fence_handle_t>(fence.release());
  return ZE_RESULT_SUCCESS;
}

ze_result_t FenceDestroy(ze_fence_handle_t hFence) {
  if (hFence == nullptr) return ZE_RESULT_ERROR_INVALID_NULL_HANDLE;
  delete FromHandle<Fence>(hFence);
  return ZE_RESULT_SUCCESS;
}

ze_result_t FenceHostSynchronize(ze_fence_handle_t hFence, uint64_t timeout) {
  if (hFence == nullptr) return ZE_RESULT_ERROR_INVALID_NULL_HANDLE;
  return FromHandle<Fence>(hFence)->signal.Wait(timeout) ? ZE_RESULT_SUCCESS : ZE_RESULT_NOT_READY;
}

ze_result_t FenceQueryStatus(ze_fence_handle_t hFence) {
  if (hFence == nullptr) return ZE_RESULT_ERROR_INVALID_NULL_HANDLE;
  return FromHandle<Fence>(hFence)->signal.IsSet() ? ZE_RESULT_SUCCESS : ZE_RESULT_NOT_READY;
}

ze_result_t FenceReset(ze_fence_handle_t hFence) {
  if (hFence == nullptr) return ZE_RESULT_ERROR_INVALID_NULL_HANDLE;
  FromHandle<Fence>(hFence)->signal.Reset();
  return ZE_RESULT_SUCCESS;
}

}  // namespace varkon::ze_cpu
