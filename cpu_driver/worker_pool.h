// The threads that run launches' work-groups.
//
// A launch takes one of a fixed set of job slots, hands out batches of consecutive groups
// through the slot's cursor and counts finished groups; the calling thread works on its own
// launch as well, so a pool of n threads has n - 1 workers and a launch never waits for a
// worker to be free. Launches from several queues run at once, each in its own slot (a launch
// finding every slot taken runs alone on its caller). Idle workers spin a little on the
// launch counter before they sleep; a launch wakes only as many sleepers as it has batches
// for, and each woken worker wakes at most one more while batches stay unclaimed. Nothing is
// allocated and no lock is taken per launch or per batch.
#pragma once

#include <atomic>
#include <cstdint>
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
  static constexpr int kSlots = 8;

  // One launch in flight. The cursor holds the launch's batch count in its high 32 bits and
  // the next batch in its low 32, so one fetch_add claims a batch and tells whether it exists.
  // A thread holding an unfinished batch keeps the launch from finishing, so the fields it
  // reads after its claim stay the launch's. A slot with no launch has no batches.
  static constexpr uint64_t kClosed = 0;

  struct alignas(64) Slot {
    std::atomic<uint64_t> cursor{kClosed};
    std::atomic<const kernel_abi::Launch*> launch{nullptr};
    std::atomic<kernel_abi::KernelEntry> entry{nullptr};
    std::atomic<uint64_t> total{0};
    std::atomic<uint64_t> batch{1};
    alignas(64) std::atomic<uint64_t> finished{0};  // groups
    std::atomic<bool> busy{false};
  };

  void WorkerLoop();
  // Runs unclaimed batches of the slot's launch; true when it ran any.
  bool Work(Slot& slot, bool wake_more);
  bool WorkAnywhere();
  void Wake(uint32_t count);

  Slot slots_[kSlots];
  alignas(64) std::atomic<uint32_t> launches_{0};  // bumped by every launch that wants workers
  alignas(64) std::atomic<uint32_t> sleeping_{0};
  std::atomic<uint32_t> tokens_{0};  // wake-ups handed out, a futex word
  std::atomic<bool> stop_{false};
  std::vector<std::thread> workers_;
};

}  // namespace varkon::ze_cpu
