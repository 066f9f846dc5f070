// The threads that run a launch's work-groups.
//
// Run hands out batches of consecutive groups through one atomic counter; the calling thread
// works as well, so a pool of n threads has n - 1 workers. One launch runs at a time; nothing
// is allocated and no lock is taken per group or per batch.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "kernels/device/kernel_abi.h"

namespace varkon::ze_cpu {

class WorkerPool {
 public:
  explicit WorkerPool(uint32_t threads);
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  uint32_t threads() const { return static_cast<uint32_t>(workers_.size()) + 1; }

  // Calls entry over groups [0, total_groups) and returns when every group has run.
  void Run(const kernel_abi::Launch& launch, kernel_abi::KernelEntry entry, uint64_t total_groups);

 private:
  void WorkerLoop();
  void TakeBatches();

  std::mutex run_mutex_;  // one launch at a time
  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable done_;
  uint64_t generation_ = 0;
  uint32_t busy_ = 0;
  bool stop_ = false;

  const kernel_abi::Launch* launch_ = nullptr;
  kernel_abi::KernelEntry entry_ = nullptr;
  uint64_t total_ = 0;
  uint64_t batch_ = 1;
  std::atomic<uint64_t> next_{0};

  std::vector<std::thread> workers_;
};

}  // namespace varkon::ze_cpu
