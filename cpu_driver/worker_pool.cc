#include "cpu_driver/worker_pool.h"

namespace varkon::ze_cpu {

WorkerPool::WorkerPool(uint32_t threads) {
  const uint32_t workers = threads > 1 ? threads - 1 : 0;
  workers_.reserve(workers);
  for (uint32_t i = 0; i < workers; ++i) workers_.emplace_back([this] { WorkerLoop(); });
}

WorkerPool::~WorkerPool() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  for (std::thread& t : workers_) t.join();
}

void WorkerPool::Run(const kernel_abi::Launch& launch, kernel_abi::KernelEntry entry,
                     uint64_t total_groups) {
  if (total_groups == 0) return;
  std::lock_guard<std::mutex> run_lock(run_mutex_);
  if (workers_.empty() || total_groups == 1) {
    entry(&launch, 0, total_groups);
    return;
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    launch_ = &launch;
    entry_ = entry;
    total_ = total_groups;
    // About eight batches per thread keeps threads busy when groups differ in cost.
    const uint64_t batches = static_cast<uint64_t>(threads()) * 8;
    batch_ = total_groups > batches ? total_groups / batches : 1;
    next_.store(0, std::memory_order_relaxed);
    busy_ = static_cast<uint32_t>(workers_.size());
    ++generation_;
  }
  wake_.notify_all();
  TakeBatches();
  std::unique_lock<std::mutex> lock(mutex_);
  done_.wait(lock, [this] { return busy_ == 0; });
}

void WorkerPool::TakeBatches() {
  for (;;) {
    const uint64_t first = next_.fetch_add(batch_, std::memory_order_relaxed);
    if (first >= total_) return;
    const uint64_t end = first + batch_ < total_ ? first + batch_ : total_;
    entry_(launch_, first, end);
  }
}

void WorkerPool::WorkerLoop() {
  uint64_t seen = 0;
  for (;;) {
    {
      std::unique_lock<std::mutex> lock(mutex_);
      wake_.wait(lock, [&] { return stop_ || generation_ != seen; });
      if (stop_) return;
      seen = generation_;
    }
    TakeBatches();
    bool last = false;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      last = --busy_ == 0;
    }
    if (last) done_.notify_one();
  }
}

}  // namespace varkon::ze_cpu
