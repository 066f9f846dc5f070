#include "cpu_driver/command_queue.h"

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "cpu_driver/command_list.h"
#include "cpu_driver/device_clock.h"
#include "cpu_driver/driver_state.h"
#include "cpu_driver/event.h"
#include "cpu_driver/spin.h"

namespace varkon::ze_cpu {

namespace {

constexpr uint32_t kQueuesPerGroup = 4;
// The lists of one submission, the first few held inline so that submitting allocates nothing.
struct Batch {
  static constexpr uint32_t kInline = 8;
  CommandList* inline_lists[kInline];
  std::vector<CommandList*> more;  // the lists past the first kInline
  uint32_t count = 0;
  Fence* fence = nullptr;

  void Add(CommandList* list) {
    if (count < kInline) {
      inline_lists[count] = list;
    } else {
      more.push_back(list);
    }
    ++count;
  }
  CommandList* At(uint32_t i) const { return i < kInline ? inline_lists[i] : more[i - kInline]; }
  // Told that launches are coming when the batch was queued, settled once it has run.
  WorkerPool* pool = nullptr;
};

// Batches waiting for the queue's thread, in order, in storage that is reused.
class BatchRing {
 public:
  bool empty() const { return count_ == 0; }
  void Push(Batch batch) {
    if (count_ == slots_.size()) Grow();
    slots_[(head_ + count_) % slots_.size()] = std::move(batch);
    ++count_;
  }
  Batch Pop() {
    Batch batch = std::move(slots_[head_]);
    head_ = (head_ + 1) % slots_.size();
    --count_;
    return batch;
  }

 private:
  void Grow() {
    std::vector<Batch> grown(slots_.empty() ? 4 : slots_.size() * 2);
    for (size_t i = 0; i < count_; ++i) grown[i] = std::move(slots_[(head_ + i) % slots_.size()]);
    slots_ = std::move(grown);
    head_ = 0;
  }

  std::vector<Batch> slots_;
  size_t head_ = 0;
  size_t count_ = 0;
};

class CommandQueue {
 public:
  explicit CommandQueue(bool synchronous) : synchronous_(synchronous) {
    if (!synchronous_) {
      worker_ = std::thread([this] {
        // A queue given up by Close frees itself once its work has ended.
        if (WorkerLoop()) delete this;
      });
    }
  }

  // Runs what was submitted to its end and frees the queue; true then. False when the work
  // did not end within timeout_ns: the queue is left to its thread, which frees it when the
  // work ends (never, for a kernel that never returns).
  static bool Close(CommandQueue* queue, uint64_t timeout_ns) {
    if (queue->synchronous_) {
      delete queue;
      return true;
    }
    {
      std::unique_lock<std::mutex> lock(queue->mutex_);
      queue->stop_ = true;
      queue->work_.notify_one();
      if (!WaitFor(queue->done_, lock, timeout_ns, [queue] { return queue->exited_; })) {
        // Under the lock, so that the thread sees abandoned_ only once it is detached.
        queue->abandoned_ = true;
        queue->worker_.detach();
        return false;
      }
    }
    queue->worker_.join();
    delete queue;
    return true;
  }

  void Submit(Batch batch) {
    if (synchronous_) {
      Run(batch);
      return;
    }
    for (uint32_t i = 0; i < batch.count; ++i) batch.At(i)->in_flight.fetch_add(1);
    WorkerPool& pool = DriverState::Get().pool();
    batch.pool = &pool;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      pending_.Push(std::move(batch));
      submitted_.store(submitted_.load() + 1);
    }
    work_.notify_one();
    // The workers wake while the queue's thread does, before it reaches a launch. Its thread
    // may have run the batch and settled it already; the count then only goes back to zero.
    pool.Expect();
  }

  bool Synchronize(uint64_t timeout_ns) {
    const uint64_t target = submitted_.load();
    if (completed_.load() >= target) return true;
    if (timeout_ns == 0) return false;
    if (timeout_ns >= kCallerSpinNs &&
        SpinFor(kCallerSpinNs, [&] { return completed_.load() >= target; })) {
      return true;
    }
    std::unique_lock<std::mutex> lock(mutex_);
    return WaitFor(done_, lock, timeout_ns, [&] { return completed_.load() >= target; });
  }

 private:
  ~CommandQueue() = default;

  static void Run(const Batch& batch) {
    for (uint32_t i = 0; i < batch.count; ++i) RunCommandList(*batch.At(i));
    if (batch.fence != nullptr) batch.fence->signal.Set();
  }

  // Drains the pending batches in order, also after a stop request; true when the queue was
  // given up meanwhile.
  bool WorkerLoop() {
    std::unique_lock<std::mutex> lock(mutex_);
    uint64_t taken = 0;
    for (;;) {
      if (pending_.empty() && !stop_) {
        lock.unlock();
        SpinFor(kCallerSpinNs, [&] { return submitted_.load() != taken; });
        lock.lock();
      }
      work_.wait(lock, [this] { return stop_ || !pending_.empty(); });
      if (pending_.empty()) break;
      Batch batch = pending_.Pop();
      ++taken;
      lock.unlock();
      Run(batch);
      for (uint32_t i = 0; i < batch.count; ++i) batch.At(i)->in_flight.fetch_sub(1);
      batch.pool->Settle();
      lock.lock();
      completed_.store(completed_.load() + 1);
      done_.notify_all();
    }
    exited_ = true;
    done_.notify_all();
    return abandoned_;
  }

  const bool synchronous_;
  std::mutex mutex_;
  std::condition_variable work_;
  std::condition_variable done_;
  BatchRing pending_;
  std::atomic<uint64_t> submitted_{0};  // written under mutex_, read without it to spin
  std::atomic<uint64_t> completed_{0};
  bool stop_ = false;
  bool exited_ = false;     // the thread has left its loop
  bool abandoned_ = false;  // Close gave up waiting
  std::thread worker_;
};

}  // namespace

ze_result_t CommandQueueCreate(ze_context_handle_t hContext, ze_device_handle_t hDevice,
                               const ze_command_queue_desc_t* desc,
                               ze_command_queue_handle_t* phCommandQueue) {
  if (ze_result_t r = CheckContextAndDevice(hContext, hDevice); r != ZE_RESULT_SUCCESS) return r;
  if (desc == nullptr || phCommandQueue == nullptr) return ZE_RESULT_ERROR_INVALID_NULL_POINTER;
  if (desc->ordinal != 0 || desc->index >= kQueuesPerGroup) return ZE_RESULT_ERROR_INVALID_ARGUMENT;
  if (desc->mode > ZE_COMMAND_QUEUE_MODE_ASYNCHRONOUS) return ZE_RESULT_ERROR_INVALID_ENUMERATION;
  auto* queue =
      new CommandQueue(desc->mode == ZE_COMMAND_QUEUE_MODE_SYNCHRONOUS);  // freed by Close
  *phCommandQueue = ToHandle<ze_command_queue_handle_t>(queue);
  return ZE_RESULT_SUCCESS;
}

ze_result_t CommandQueueDestroy(ze_command_queue_handle_t hCommandQueue) {
  if (hCommandQueue == nullptr) return ZE_RESULT_ERROR_INVALID_NULL_HANDLE;
  // Work still queued runs to its end first, for at most the close time-out.
  const uint64_t ms = DriverState::Get().config().queue_close_timeout_ms;
  const uint64_t timeout_ns = ms > UINT64_MAX / 1000000 ? UINT64_MAX : ms * 1000000;
  return CommandQueue::Close(FromHandle<CommandQueue>(hCommandQueue), timeout_ns)
             ? ZE_RESULT_SUCCESS
             : ZE_RESULT_ERROR_HANDLE_OBJECT_IN_USE;
}

ze_result_t CommandQueueExecuteCommandLists(ze_command_queue_handle_t hCommandQueue,
                                            uint32_t numCommandLists,
                                            ze_command_list_handle_t* phCommandLists,
                                            ze_fence_handle_t hFence) {
  if (hCommandQueue == nullptr) return ZE_RESULT_ERROR_INVALID_NULL_HANDLE;
  if (phCommandLists == nullptr) return ZE_RESULT_ERROR_INVALID_NULL_POINTER;
  if (numCommandLists == 0) return ZE_RESULT_ERROR_INVALID_SIZE;
  Batch batch;
  batch.fence = FromHandle<Fence>(hFence);
  for (uint32_t i = 0; i < numCommandLists; ++i) {
    if (phCommandLists[i] == nullptr) return ZE_RESULT_ERROR_INVALID_NULL_HANDLE;
    CommandList* list = FromHandle<CommandList>(phCommandLists[i]);
    // An immediate list has already run its commands; it contributes nothing.
    if (list->immediate) continue;
    if (!list->closed) return ZE_RESULT_ERROR_INVALID_ARGUMENT;
    batch.Add(list);
  }
  if (batch.fence != nullptr) batch.fence->signal.Reset();
  FromHandle<CommandQueue>(hCommandQueue)->Submit(std::move(batch));
  return ZE_RESULT_SUCCESS;
}

ze_result_t CommandQueueSynchronize(ze_command_queue_handle_t hCommandQueue, uint64_t timeout) {
  if (hCommandQueue == nullptr) return ZE_RESULT_ERROR_INVALID_NULL_HANDLE;
  return FromHandle<CommandQueue>(hCommandQueue)->Synchronize(timeout) ? ZE_RESULT_SUCCESS
                                                                       : ZE_RESULT_NOT_READY;
}

}  // namespace varkon::ze_cpu
