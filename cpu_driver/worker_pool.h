// The threads that run launches' work-groups.
//
// A launch takes one of a fixed set of job slots and splits its groups into units, all of
// them first in its caller's lane; every thread of the pool has a lane (its own cache line) in
// every slot, claims from its own lane a batch of units, or half of what is left there when
// that is less, so that the threads of a launch end close together (the last unit runs with
// the first claim: an image's slow edge rows lie at both ends), and, once its lane is
// empty, takes the back half of the fullest other lane (or its last unit). Claims thus stay on
// a thread's own cache line and only taking over crosses cores. The caller works on its own
// launch, so a pool of n threads has n - 1 workers and a launch never waits for a worker to
// be free; finished groups are counted. A worker joins a launch only when the launch's pace so
// far says it outlasts what joining costs, so a short launch ends on its caller before any
// worker touches it, and looks again while it spins, so long batches are joined soon.
// Launches from several queues run at once, each in its own slot (a launch finding every slot
// taken runs alone on its caller). Idle workers spin a little on a signal word before they
// sleep; an awake idle worker wakes sleepers for a launch, or its caller when none is awake, as
// many as it has unclaimed batches and at most two at a time, each woken worker waking more. A
// command queue given lists wakes all sleepers at once and keeps idle workers awake, for a
// bounded time, until its lists have run. Nothing is allocated and no lock is taken per launch
// or per batch.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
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

  // Launches are coming (a command queue was given lists): when a worker was busy with a long
  // stretch of batches in the last 100 ms, the sleeping ones wake now, all with one call, so that
  // the first launch finds them awake; idle workers that ran a long stretch of batches in the last
  // 2 ms stay awake until as many Settle calls came.
  void Expect();
  void Settle();
  // Times the workers woke from sleep and the workers asleep now, for tests.
  uint64_t wake_ups() const { return wake_ups_.load(); }
  uint32_t sleeping() const { return sleeping_.load(); }

 private:
  static constexpr int kSlots = 8;

  // One thread's share of a launch's units: the end in the high 32 bits and the next
  // unclaimed unit in the low 32, so one fetch_add claims units and tells whether they
  // exist. A claim past the end is void and harmless; the next launch in the slot writes the
  // lane afresh. Padded so that threads working on their own lanes share no cache line.
  struct alignas(64) Lane {
    std::atomic<uint64_t> range{0};
  };

  // One launch in flight. A thread holding an unfinished batch keeps the launch from
  // finishing, so the fields it reads after its claim stay the launch's. A slot with no
  // launch has no unclaimed batches.
  struct alignas(64) Slot {
    std::atomic<bool> busy{false};  // taken by one caller at a time; no worker reads it
    // Written by the caller before it signals the launch, read-only while the launch runs.
    alignas(64) std::atomic<const kernel_abi::Launch*> launch{nullptr};
    std::atomic<kernel_abi::KernelEntry> entry{nullptr};
    std::atomic<uint64_t> total{0};
    std::atomic<uint64_t> unit{1};         // groups
    std::atomic<uint32_t> batch_units{1};  // the most units a claim takes
    std::atomic<uint32_t> units{0};
    std::atomic<uint32_t> batches{0};  // of batch_units units, the last one short
    std::atomic<uint64_t> start_ns{0};
    std::unique_ptr<Lane[]> lanes;                  // threads() of them, made with the pool
    alignas(64) std::atomic<uint64_t> finished{0};  // groups
  };

  // The signal word: the slots with a launch in flight in its low kSlots bits, above them a
  // count of launches, bumped by each.
  static constexpr uint64_t kActiveMask = (uint64_t{1} << kSlots) - 1;
  static constexpr uint64_t kLaunchCount = uint64_t{1} << kSlots;

  void WorkerLoop(uint32_t lane);
  // Who runs batches: the launch's caller (or a thread already on the launch), a worker
  // joining only a launch whose pace says it lasts, or a worker taking any batch left in a
  // launch in flight for a whole spin.
  enum class Who { kCaller, kWorkerByPace, kWorkerLeftOver };
  enum class Spun { kLaunch, kRan, kTimedOut };
  // Runs unclaimed batches of the slot's launch, its own lane's first; returns the groups it
  // ran and sets *total to the launch's group count when it ran any.
  uint64_t Work(Slot& slot, uint32_t lane, Who who, uint64_t* total);
  // Moves the back half of the unclaimed batches of the fullest other lane to the thread's
  // own empty lane; false when no lane has a batch left, or when a worker joining the
  // launch is not to join it.
  bool Steal(Slot& slot, uint32_t lane, Who who);
  bool WorkAnywhere(uint32_t lane, Who who);
  // Spins until a launch comes after the one seen, or until it ran batches of a launch in
  // flight that proved worth joining, or until the host clock reaches end.
  // *work_start is when it began running batches.
  Spun SpinForLaunch(uint32_t lane, uint64_t seen, uint64_t end, uint64_t* work_start);
  // Wakes as many sleepers as there are unclaimed batches, up to the fan-out.
  void WakeMore(const Slot& slot, uint32_t from_lane);
  void Wake(uint32_t count);

  const uint32_t lanes_;
  Slot slots_[kSlots];
  alignas(64) std::atomic<uint64_t> signal_{0};
  alignas(64) std::atomic<uint32_t> spinning_{0};  // workers awake and running no batch
  alignas(64) std::atomic<uint32_t> sleeping_{0};
  std::atomic<uint32_t> tokens_{0};  // wake-ups handed out, a futex word
  // Written per submission by the queue's callers and thread, apart from what workers write.
  alignas(64) std::atomic<int32_t> expected_{0};  // Expect calls not yet settled, less early ones
  std::atomic<uint64_t> settled_ns_{0};           // host clock at the last Settle
  alignas(64) std::atomic<uint64_t> long_work_ns_{0};  // when a worker last ended a long stretch
  std::atomic<uint64_t> wake_ups_{0};
  std::atomic<bool> stop_{false};
  std::vector<std::thread> workers_;
};

}  // namespace varkon::ze_cpu
