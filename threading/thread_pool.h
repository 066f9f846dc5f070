// ThreadPool: runs status-returning tasks on a private platform thread pool and hands
// each submitter a shared future of the task's status.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>

#include "framework/status.h"
#include "platform/threadpool/threadpool.h"

namespace varkon {

// Life cycle: Create, any number of Submit calls from any threads, at most one
// CancelPendingAndWait, then Destroy (the unique pointer's deleter). Tasks run on pool
// threads; a task's failure, and an exception it throws (as INTERNAL_ERROR), travel as
// the status of its result. The results of cancelled submissions are never ready; their
// waiters get a broken-promise future error when the executor is destroyed.
//
// There is no queue: submissions take the 1024 slots of a ring in turn, and a slot whose
// previous submission has not finished makes the next Submit to it wait.
class ThreadPool {
 public:
  using Task = std::function<Status()>;
  static void Destroy(ThreadPool* pool);
  struct Deleter {
    void operator()(ThreadPool* pool) const { Destroy(pool); }
  };
  using Ptr = std::unique_ptr<ThreadPool, Deleter>;

  // Leaves `out` empty when memory or the platform pool cannot be had.
  static Ptr& Create(Ptr& out, uint32_t max_threads);

  std::shared_future<Status> Submit(Task task);
  // Queued submissions never run; running ones are waited for. Later submissions fail
  // with INVALID_CALL.
  void CancelPendingAndWait();

  // The platform's work callback; the context is the slot.
  static void CALLBACK WorkCallback(PTP_CALLBACK_INSTANCE instance, PVOID context, PTP_WORK work);

 private:
  static constexpr uint32_t kSlots = 1024;

  struct WorkItem {
    PTP_WORK work = nullptr;
    Task task;
    std::promise<Status> promise;
    std::shared_future<Status> result;
  };

  ThreadPool() = default;
  ~ThreadPool() = default;
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  TP_CALLBACK_ENVIRON environment_{};
  PTP_CLEANUP_GROUP cleanup_group_ = nullptr;
  PTP_POOL pool_ = nullptr;
  // Destroyed last to first, so every result handle goes before its promise and task.
  std::array<WorkItem, kSlots> ring_;
  std::atomic<uint32_t> slot_counter_{0};
  std::atomic<bool> cancelled_{false};
};

}  // namespace varkon
