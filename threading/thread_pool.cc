/*
 * Runs callables on a private platform pool through a ring of reusable slots. Submit claims a
 * slot, stores the callable and posts the slot's work object; WorkCallback runs the callable and
 * fulfils the slot's promise, which makes the returned future ready. Work objects are created in
 * the environment that Create sets up, so closing the cleanup group reaches them all.
 */
#include "threading/thread_pool.h"

#include <exception>
#include <new>
#include <utility>

#include "framework/make_status.h"
#include "logging/log.h"

namespace varkon {

ThreadPool::Ptr& ThreadPool::Create(Ptr& out, uint32_t max_threads) {
  Ptr pool;
  try {
    pool.reset(new (std::nothrow) ThreadPool());
  } catch (const std::bad_alloc&) {
    // A slot's promise could not get its shared state.
  }
  if (pool == nullptr) return out;

  InitializeThreadpoolEnvironment(&pool->environment_);
  pool->pool_ = CreateThreadpool(nullptr);
  pool->cleanup_group_ = CreateThreadpoolCleanupGroup();
  if (pool->pool_ == nullptr || pool->cleanup_group_ == nullptr) {
    VARKON_LOG(kLogError, "Cannot create the platform thread pool");
    // The local pointer's deleter runs Destroy here, which skips whichever handle is null.
    return out;
  }
  SetThreadpoolThreadMaximum(pool->pool_, max_threads);
  SetThreadpoolThreadMinimum(pool->pool_, 1);
  SetThreadpoolCallbackPool(&pool->environment_, pool->pool_);
  SetThreadpoolCallbackCleanupGroup(&pool->environment_, pool->cleanup_group_, nullptr);
  pool->slot_counter_.store(0);
  out = std::move(pool);
  return out;
}

void ThreadPool::Destroy(ThreadPool* pool) {
  if (pool == nullptr) return;
  if (pool->cleanup_group_ != nullptr) {
    // Must come before the delete: running callbacks still use the slots. Promises left
    // unfulfilled break when the ring goes.
    CloseThreadpoolCleanupGroupMembers(pool->cleanup_group_, TRUE, nullptr);
    CloseThreadpoolCleanupGroup(pool->cleanup_group_);
  }
  if (pool->pool_ != nullptr) CloseThreadpool(pool->pool_);
  DestroyThreadpoolEnvironment(&pool->environment_);
  delete pool;
}

std::shared_future<Status> ThreadPool::Submit(Task task) {
  if (cancelled_.load()) {
    // The ring's work objects are released; the cancelled slots would never free up.
    std::promise<Status> refused;
    refused.set_value(MakeStatus<StatusCode::kInvalidCall>("Submit after CancelPendingAndWait"));
    return refused.get_future().share();
  }
  // The mask wraps the count: 1023 gives slot 1023, 1024 gives slot 0 again.
  WorkItem& slot = ring_[slot_counter_.fetch_add(1) & (kSlots - 1)];
  if (slot.work != nullptr && slot.result.valid()) slot.result.wait();
  slot.task = std::move(task);
  if (slot.work == nullptr) {
    slot.work = CreateThreadpoolWork(&ThreadPool::WorkCallback, &slot, &environment_);
    if (slot.work == nullptr) {
      slot.promise = std::promise<Status>();
      slot.result = slot.promise.get_future().share();
      slot.promise.set_value(
          MakeStatus<StatusCode::kInternalError>("Cannot create a thread-pool work object"));
      return slot.result;
    }
  } else {
    // A promise gives out its future only once, so a reused slot needs a new one.
    slot.promise = std::promise<Status>();
  }
  slot.result = slot.promise.get_future().share();
  SubmitThreadpoolWork(slot.work);
  return slot.result;
}

void ThreadPool::CancelPendingAndWait() {
  // Set before the work objects are released, so that a later Submit does not post one of them.
  cancelled_.store(true);
  CloseThreadpoolCleanupGroupMembers(cleanup_group_, TRUE, nullptr);
}

void CALLBACK ThreadPool::WorkCallback(PTP_CALLBACK_INSTANCE instance, PVOID context, PTP_WORK) {
  WorkItem& slot = *static_cast<WorkItem*>(context);
  Status status;
  if (slot.task) {
    CallbackMayRunLong(instance);
    // An escaping exception would end the process, and with it the host.
    try {
      status = slot.task();
    } catch (const std::exception& e) {
      VARKON_LOG(kLogError, "Thread-pool task threw: {}", e.what());
      status = Status(StatusCode::kInternalError);
    } catch (...) {
      VARKON_LOG(kLogError, "Thread-pool task threw a non-standard exception");
      status = Status(StatusCode::kInternalError);
    }
  }
  // Reached after a throw too; without a value the waiters would block.
  slot.promise.set_value(status);
}

}  // namespace varkon
