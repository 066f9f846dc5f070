#include "cpu_driver/worker_pool.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <climits>

#include "cpu_driver/spin.h"

namespace varkon::ze_cpu {

namespace {

// Batches per thread: enough to even out groups of different cost, few enough that claiming
// them does not dominate a launch of small groups.
constexpr uint64_t kBatchesPerThread = 4;
// An idle worker spins this long for the next launch before it sleeps, so that the launches
// of a chain find it awake.
constexpr uint64_t kWorkerSpinNs = 50000;
// Workers a launch wakes, and each woken worker after it, while batches stay unclaimed.
constexpr uint32_t kWakeFanOut = 2;

void FutexWait(std::atomic<uint32_t>* word, uint32_t expected) {
  syscall(SYS_futex, reinterpret_cast<uint32_t*>(word), FUTEX_WAIT_PRIVATE, expected, nullptr,
          nullptr, 0);
}

void FutexWake(std::atomic<uint32_t>* word, uint32_t count) {
  syscall(SYS_futex, reinterpret_cast<uint32_t*>(word), FUTEX_WAKE_PRIVATE,
          std::min<uint32_t>(count, INT_MAX), nullptr, nullptr, 0);
}

}  // namespace

WorkerPool::WorkerPool(uint32_t threads) {
  const uint32_t workers = threads > 1 ? threads - 1 : 0;
  workers_.reserve(workers);
  for (uint32_t i = 0; i < workers; ++i) workers_.emplace_back([this] { WorkerLoop(); });
}

WorkerPool::~WorkerPool() {
  stop_.store(true);
  launches_.fetch_add(1);
  tokens_.fetch_add(static_cast<uint32_t>(workers_.size()));
  FutexWake(&tokens_, UINT32_MAX);
  for (std::thread& t : workers_) t.join();
}

void WorkerPool::Run(const kernel_abi::Launch& launch, kernel_abi::KernelEntry entry,
                     uint64_t total_groups) {
  if (total_groups == 0) return;
  if (workers_.empty() || total_groups == 1) {
    entry(&launch, 0, total_groups);
    return;
  }
  Slot* slot = nullptr;
  for (Slot& s : slots_) {
    bool expected = false;
    if (!s.busy.load(std::memory_order_relaxed) &&
        s.busy.compare_exchange_strong(expected, true, std::memory_order_acquire)) {
      slot = &s;
      break;
    }
  }
  // More launches at once than slots: this one runs on its caller alone.
  if (slot == nullptr) {
    entry(&launch, 0, total_groups);
    return;
  }
  const uint64_t wanted = static_cast<uint64_t>(threads()) * kBatchesPerThread;
  const uint64_t batch = (total_groups + wanted - 1) / std::min(total_groups, wanted);
  const auto batches = static_cast<uint32_t>((total_groups + batch - 1) / batch);
  slot->launch.store(&launch, std::memory_order_relaxed);
  slot->entry.store(entry, std::memory_order_relaxed);
  slot->total.store(total_groups, std::memory_order_relaxed);
  slot->batch.store(batch, std::memory_order_relaxed);
  slot->finished.store(0, std::memory_order_relaxed);
  // Claims made from here on see the fields above.
  slot->cursor.store(uint64_t{batches} << 32, std::memory_order_release);

  launches_.fetch_add(1);
  if (const uint32_t sleeping = sleeping_.load(); sleeping > 0 && batches > 1) {
    Wake(std::min({sleeping, batches - 1, kWakeFanOut}));
  }
  Work(*slot, false);

  auto finished = [&] { return slot->finished.load(std::memory_order_acquire) == total_groups; };
  if (!SpinFor(kCallerSpinNs, finished)) {
    for (;;) {
      const uint64_t seen = slot->finished.load(std::memory_order_acquire);
      if (seen == total_groups) break;
      slot->finished.wait(seen, std::memory_order_acquire);
    }
  }
  slot->cursor.store(kClosed, std::memory_order_relaxed);
  slot->busy.store(false, std::memory_order_release);
}

bool WorkerPool::Work(Slot& slot, bool wake_more) {
  uint64_t done = 0;
  uint64_t total = 0;
  for (;;) {
    // Past the last batch (or on a slot with no launch) the claim is void and harmless.
    const uint64_t cursor = slot.cursor.fetch_add(1, std::memory_order_acq_rel);
    const auto index = static_cast<uint32_t>(cursor);
    const auto batches = static_cast<uint32_t>(cursor >> 32);
    if (index >= batches) break;
    if (done == 0 && wake_more && batches - index > 2) {
      if (const uint32_t sleeping = sleeping_.load(); sleeping > 0)
        Wake(std::min(sleeping, kWakeFanOut));
    }
    const kernel_abi::Launch* launch = slot.launch.load(std::memory_order_relaxed);
    const kernel_abi::KernelEntry entry = slot.entry.load(std::memory_order_relaxed);
    const uint64_t batch = slot.batch.load(std::memory_order_relaxed);
    total = slot.total.load(std::memory_order_relaxed);
    const uint64_t first = index * batch;
    const uint64_t end = std::min(first + batch, total);
    entry(launch, first, end);
    done += end - first;
  }
  if (done == 0) return false;
  // The last count lets the caller return and the launch's memory go; the slot itself stays.
  if (slot.finished.fetch_add(done, std::memory_order_acq_rel) + done == total)
    slot.finished.notify_all();
  return true;
}

bool WorkerPool::WorkAnywhere() {
  bool ran = false;
  for (Slot& slot : slots_) {
    if (!slot.busy.load(std::memory_order_acquire)) continue;
    ran |= Work(slot, true);
  }
  return ran;
}

void WorkerPool::Wake(uint32_t count) {
  tokens_.fetch_add(count);
  FutexWake(&tokens_, count);
}

void WorkerPool::WorkerLoop() {
  for (;;) {
    if (stop_.load(std::memory_order_relaxed)) return;
    const uint32_t seen = launches_.load();
    if (WorkAnywhere()) continue;
    if (SpinFor(kWorkerSpinNs, [&] { return launches_.load(std::memory_order_relaxed) != seen; }))
      continue;
    // A launch that counts itself after this increment sees a sleeper and wakes one; one that
    // counted itself before is seen here.
    sleeping_.fetch_add(1);
    if (launches_.load() == seen) {
      for (;;) {
        uint32_t tokens = tokens_.load();
        if (tokens > 0) {
          if (tokens_.compare_exchange_weak(tokens, tokens - 1)) break;
          continue;
        }
        FutexWait(&tokens_, 0);
      }
    }
    sleeping_.fetch_sub(1);
  }
}

}  // namespace varkon::ze_cpu
