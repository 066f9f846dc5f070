#include "platform/threadpool/threadpool.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <vector>

// Every object is reference counted: the handle owns one reference (`self`, dropped by
// its Close call), queued and running callbacks own the others, so an object closed
// while callbacks are outstanding lives until the last of them ends. Pool threads are
// detached and own a reference to their pool, which lets a callback close its own pool.
//
// Threads are started whenever queued callbacks outnumber the idle threads, up to the
// maximum, and stay until the pool closes or its maximum drops below their number.

struct TP_POOL : std::enable_shared_from_this<TP_POOL> {
  std::shared_ptr<TP_POOL> self;
  std::mutex mutex;
  std::condition_variable work_ready;
  // Signalled when a callback ends and when a thread exits.
  std::condition_variable callbacks_done;
  // One queue per priority, highest first; guarded by mutex like the counters below.
  std::deque<std::shared_ptr<TP_WORK>> queues[TP_CALLBACK_PRIORITY_COUNT];
  size_t queued = 0;
  DWORD minimum = 0;
  DWORD maximum = 512;
  DWORD threads = 0;
  // Threads waiting for work, and threads started but not yet waiting.
  DWORD idle = 0;
  bool closed = false;
};

struct TP_CLEANUP_GROUP : std::enable_shared_from_this<TP_CLEANUP_GROUP> {
  std::shared_ptr<TP_CLEANUP_GROUP> self;
  std::mutex mutex;
  std::unordered_map<TP_WORK*, std::weak_ptr<TP_WORK>> members;
};

struct TP_WORK : std::enable_shared_from_this<TP_WORK> {
  std::shared_ptr<TP_WORK> self;
  std::atomic<bool> closed{false};
  PTP_WORK_CALLBACK callback = nullptr;
  PVOID context = nullptr;
  std::shared_ptr<TP_POOL> pool;
  std::shared_ptr<TP_CLEANUP_GROUP> group;
  PTP_CLEANUP_GROUP_CANCEL_CALLBACK cancel_callback = nullptr;
  TP_CALLBACK_PRIORITY priority = TP_CALLBACK_PRIORITY_NORMAL;
  // Guarded by pool->mutex.
  size_t pending = 0;
  size_t running = 0;
};

struct TP_CALLBACK_INSTANCE {
  TP_POOL* pool;
};

namespace {

// The pool this thread belongs to, and the work object whose callback it runs.
thread_local TP_POOL* t_pool = nullptr;
thread_local TP_WORK* t_work = nullptr;

void WorkerMain(std::shared_ptr<TP_POOL> pool) {
  t_pool = pool.get();
  std::unique_lock lock(pool->mutex);
  for (;;) {
    pool->work_ready.wait(
        lock, [&] { return pool->queued > 0 || pool->closed || pool->threads > pool->maximum; });
    --pool->idle;
    if (pool->queued == 0 || pool->threads > pool->maximum) break;
    auto queue = std::find_if(std::begin(pool->queues), std::end(pool->queues),
                              [](const auto& q) { return !q.empty(); });
    std::shared_ptr<TP_WORK> work = std::move(queue->front());
    queue->pop_front();
    --pool->queued;
    --work->pending;
    ++work->running;
    lock.unlock();

    TP_CALLBACK_INSTANCE instance{pool.get()};
    t_work = work.get();
    work->callback(&instance, work->context, work.get());
    t_work = nullptr;

    lock.lock();
    --work->running;
    work.reset();
    ++pool->idle;
    pool->callbacks_done.notify_all();
  }
  --pool->threads;
  if (pool->queued > 0) pool->work_ready.notify_one();
  pool->callbacks_done.notify_all();
}

// Called with the pool's mutex held.
bool StartThreadLocked(TP_POOL& pool) {
  ++pool.threads;
  ++pool.idle;
  try {
    std::thread(WorkerMain, pool.shared_from_this()).detach();
    return true;
  } catch (const std::system_error&) {
    --pool.threads;
    --pool.idle;
    return false;
  }
}

// Called with the pool's mutex held.
void CancelPendingLocked(TP_POOL& pool, TP_WORK* work) {
  if (work->pending == 0) return;
  std::erase_if(pool.queues[work->priority],
                [work](const auto& entry) { return entry.get() == work; });
  pool.queued -= work->pending;
  work->pending = 0;
}

// A callback of the work running on this very thread is not waited for.
void WaitForCallbacksLocked(std::unique_lock<std::mutex>& lock, TP_POOL& pool, TP_WORK* work) {
  const size_t own = t_work == work ? 1 : 0;
  pool.callbacks_done.wait(lock, [&] { return work->pending == 0 && work->running <= own; });
}

void ReleaseWork(TP_WORK* work) {
  if (work->closed.exchange(true)) return;
  if (work->group != nullptr) {
    std::lock_guard lock(work->group->mutex);
    work->group->members.erase(work);
  }
  std::shared_ptr<TP_WORK> last = std::move(work->self);
}

}  // namespace

void InitializeThreadpoolEnvironment(PTP_CALLBACK_ENVIRON environment) {
  if (environment == nullptr) return;
  *environment = TP_CALLBACK_ENVIRON_V3{};
  environment->Version = 3;
  environment->CallbackPriority = TP_CALLBACK_PRIORITY_NORMAL;
  environment->Size = sizeof(TP_CALLBACK_ENVIRON_V3);
}

void DestroyThreadpoolEnvironment(PTP_CALLBACK_ENVIRON) {}

void SetThreadpoolCallbackPool(PTP_CALLBACK_ENVIRON environment, PTP_POOL pool) {
  if (environment != nullptr) environment->Pool = pool;
}

void SetThreadpoolCallbackCleanupGroup(PTP_CALLBACK_ENVIRON environment, PTP_CLEANUP_GROUP group,
                                       PTP_CLEANUP_GROUP_CANCEL_CALLBACK cancel_callback) {
  if (environment == nullptr) return;
  environment->CleanupGroup = group;
  environment->CleanupGroupCancelCallback = cancel_callback;
}

void SetThreadpoolCallbackPriority(PTP_CALLBACK_ENVIRON environment,
                                   TP_CALLBACK_PRIORITY priority) {
  if (environment != nullptr) environment->CallbackPriority = priority;
}

PTP_POOL CreateThreadpool(PVOID) {
  try {
    auto pool = std::make_shared<TP_POOL>();
    pool->self = pool;
    return pool.get();
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

void SetThreadpoolThreadMaximum(PTP_POOL pool, DWORD maximum) {
  if (pool == nullptr) return;
  std::lock_guard lock(pool->mutex);
  pool->maximum = std::max<DWORD>(maximum, 1);
  pool->minimum = std::min(pool->minimum, pool->maximum);
  pool->work_ready.notify_all();
}

BOOL SetThreadpoolThreadMinimum(PTP_POOL pool, DWORD minimum) {
  if (pool == nullptr) return FALSE;
  std::lock_guard lock(pool->mutex);
  pool->minimum = minimum;
  pool->maximum = std::max(pool->maximum, minimum);
  while (pool->threads < pool->minimum) {
    if (!StartThreadLocked(*pool)) return FALSE;
  }
  return TRUE;
}

void CloseThreadpool(PTP_POOL pool) {
  if (pool == nullptr) return;
  const std::shared_ptr<TP_POOL> keep = std::move(pool->self);
  std::unique_lock lock(pool->mutex);
  pool->closed = true;
  pool->work_ready.notify_all();
  if (t_pool == pool) return;
  pool->callbacks_done.wait(lock, [&] { return pool->threads == 0; });
}

PTP_CLEANUP_GROUP CreateThreadpoolCleanupGroup() {
  try {
    auto group = std::make_shared<TP_CLEANUP_GROUP>();
    group->self = group;
    return group.get();
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

void CloseThreadpoolCleanupGroupMembers(PTP_CLEANUP_GROUP group, BOOL cancel_pending_callbacks,
                                        PVOID cleanup_context) {
  if (group == nullptr) return;
  std::vector<std::shared_ptr<TP_WORK>> members;
  {
    std::lock_guard lock(group->mutex);
    for (const auto& [raw, weak] : group->members) {
      if (auto work = weak.lock()) members.push_back(std::move(work));
    }
    group->members.clear();
  }
  // Every member is cancelled before any is waited for, so a running callback that ends
  // meanwhile cannot let another member's queued callback start.
  if (cancel_pending_callbacks) {
    for (const auto& work : members) {
      std::lock_guard lock(work->pool->mutex);
      CancelPendingLocked(*work->pool, work.get());
    }
    for (const auto& work : members) {
      if (work->cancel_callback != nullptr) work->cancel_callback(work->context, cleanup_context);
    }
  }
  for (const auto& work : members) {
    std::unique_lock lock(work->pool->mutex);
    WaitForCallbacksLocked(lock, *work->pool, work.get());
  }
  for (const auto& work : members) ReleaseWork(work.get());
}

void CloseThreadpoolCleanupGroup(PTP_CLEANUP_GROUP group) {
  if (group == nullptr) return;
  const std::shared_ptr<TP_CLEANUP_GROUP> keep = std::move(group->self);
  std::lock_guard lock(group->mutex);
  group->members.clear();
}

PTP_WORK CreateThreadpoolWork(PTP_WORK_CALLBACK callback, PVOID context,
                              PTP_CALLBACK_ENVIRON environment) {
  if (callback == nullptr || environment == nullptr || environment->Pool == nullptr) return nullptr;
  if (environment->Version != 1 && environment->Version != 3) return nullptr;
  TP_CALLBACK_PRIORITY priority = TP_CALLBACK_PRIORITY_NORMAL;
  if (environment->Version == 3) {
    priority = environment->CallbackPriority;
    if (priority < TP_CALLBACK_PRIORITY_HIGH || priority >= TP_CALLBACK_PRIORITY_COUNT)
      return nullptr;
  }
  try {
    auto work = std::make_shared<TP_WORK>();
    work->callback = callback;
    work->context = context;
    work->pool = environment->Pool->shared_from_this();
    work->priority = priority;
    if (environment->CleanupGroup != nullptr) {
      work->group = environment->CleanupGroup->shared_from_this();
      work->cancel_callback = environment->CleanupGroupCancelCallback;
      std::lock_guard lock(work->group->mutex);
      work->group->members.emplace(work.get(), work);
    }
    work->self = work;
    return work.get();
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

void SubmitThreadpoolWork(PTP_WORK work) {
  if (work == nullptr) return;
  TP_POOL& pool = *work->pool;
  std::lock_guard lock(pool.mutex);
  pool.queues[work->priority].push_back(work->shared_from_this());
  ++pool.queued;
  ++work->pending;
  if (pool.queued > pool.idle && pool.threads < pool.maximum && StartThreadLocked(pool)) return;
  pool.work_ready.notify_one();
}

void CloseThreadpoolWork(PTP_WORK work) {
  if (work != nullptr) ReleaseWork(work);
}

void WaitForThreadpoolWorkCallbacks(PTP_WORK work, BOOL cancel_pending_callbacks) {
  if (work == nullptr) return;
  std::unique_lock lock(work->pool->mutex);
  if (cancel_pending_callbacks) CancelPendingLocked(*work->pool, work);
  WaitForCallbacksLocked(lock, *work->pool, work);
}

BOOL CallbackMayRunLong(PTP_CALLBACK_INSTANCE instance) {
  if (instance == nullptr) return FALSE;
  TP_POOL& pool = *instance->pool;
  std::lock_guard lock(pool.mutex);
  return pool.idle > pool.queued || pool.threads < pool.maximum ? TRUE : FALSE;
}
