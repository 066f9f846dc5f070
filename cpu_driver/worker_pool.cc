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
// A batch is claimed in units, a claim taking at most one batch and at most half of what is
// left in the thread's lane: a lane's last claims shrink, so that the threads of a launch end
// within a unit of each other rather than a batch (heavy edge rows of an image come last).
constexpr uint64_t kUnitsPerBatch = 4;
// An idle worker spins this long for the next launch before it sleeps, so that the launches
// of a chain find it awake.
constexpr uint64_t kWorkerSpinNs = 50000;
// Workers a launch wakes, and each woken worker after it, while batches stay unclaimed.
constexpr uint32_t kWakeFanOut = 2;
// While launches are expected, an idle worker spins at most this long past its last batch: a
// queue's lists may hold long serial work or wait on the host, and idle CPU stays bounded.
constexpr uint64_t kExpectSpinNs = 2000000;
// Work of at least this long (a launch's batches, back to back) makes a worker one to keep.
constexpr uint64_t kLongWorkNs = 20000;
// Expected launches wake the sleepers only when a worker was busy for long this recently.
constexpr uint64_t kRecentWorkNs = 100000000;
// About what a worker joining a launch costs it (the cache lines it takes over, the count it
// adds): a worker does not join a launch whose pace says it ends sooner.
constexpr uint64_t kJoinNs = 2000;

void FutexWait(std::atomic<uint32_t>* word, uint32_t expected) {
  syscall(SYS_futex, reinterpret_cast<uint32_t*>(word), FUTEX_WAIT_PRIVATE, expected, nullptr,
          nullptr, 0);
}

void FutexWake(std::atomic<uint32_t>* word, uint32_t count) {
  syscall(SYS_futex, reinterpret_cast<uint32_t*>(word), FUTEX_WAKE_PRIVATE,
          std::min<uint32_t>(count, INT_MAX), nullptr, nullptr, 0);
}

// Whether this thread takes its own share of a launch first: only workers busy with long work
// lately, whose caches hold what the launches before wrote; a joiner of a tiny launch taking
// most of it would only make its caller steal.
thread_local bool t_take_home = false;

uint32_t Next(uint64_t range) { return static_cast<uint32_t>(range); }
uint32_t End(uint64_t range) { return static_cast<uint32_t>(range >> 32); }
uint64_t Range(uint32_t next, uint32_t end) { return uint64_t{end} << 32 | next; }

// How long the launch in the slot has run, capped so that products with batch counts cannot
// overflow. A worker may read the fields of a launch that has just ended or begun: they steer
// only whether it joins, never what it claims.
uint64_t Elapsed(uint64_t start_ns) {
  const uint64_t now = HostNanoseconds();
  return now > start_ns ? std::min<uint64_t>(now - start_ns, 1000000000) : 0;
}

}  // namespace

WorkerPool::WorkerPool(uint32_t threads) : lanes_(threads > 1 ? threads : 1) {
  for (Slot& slot : slots_) slot.lanes = std::make_unique<Lane[]>(lanes_);
  workers_.reserve(lanes_ - 1);
  for (uint32_t lane = 1; lane < lanes_; ++lane)
    workers_.emplace_back([this, lane] { WorkerLoop(lane); });
}

WorkerPool::~WorkerPool() {
  stop_.store(true);
  signal_.fetch_add(kLaunchCount);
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
  uint64_t active_bit = 1;
  for (Slot& s : slots_) {
    bool expected = false;
    if (!s.busy.load(std::memory_order_relaxed) &&
        s.busy.compare_exchange_strong(expected, true, std::memory_order_acquire)) {
      slot = &s;
      break;
    }
    active_bit <<= 1;
  }
  // More launches at once than slots: this one runs on its caller alone.
  if (slot == nullptr) {
    entry(&launch, 0, total_groups);
    return;
  }
  // Up to kBatchesPerThread batches per thread, and a batch per group in launches of fewer
  // groups, so that a few long groups still spread over the threads.
  const uint64_t wanted =
      std::min(total_groups, uint64_t{lanes_} * kBatchesPerThread * kUnitsPerBatch);
  const uint64_t unit = (total_groups + wanted - 1) / wanted;
  const auto units = static_cast<uint32_t>((total_groups + unit - 1) / unit);
  const uint64_t batch_units =
      (units + uint64_t{lanes_} * kBatchesPerThread - 1) / (uint64_t{lanes_} * kBatchesPerThread);
  const auto batches = static_cast<uint32_t>((units + batch_units - 1) / batch_units);
  slot->launch.store(&launch, std::memory_order_relaxed);
  slot->entry.store(entry, std::memory_order_relaxed);
  slot->total.store(total_groups, std::memory_order_relaxed);
  slot->unit.store(unit, std::memory_order_relaxed);
  slot->batch_units.store(static_cast<uint32_t>(batch_units), std::memory_order_relaxed);
  slot->finished.store(0, std::memory_order_relaxed);
  slot->units.store(units, std::memory_order_relaxed);
  slot->batches.store(batches, std::memory_order_relaxed);
  slot->start_ns.store(HostNanoseconds(), std::memory_order_relaxed);
  // Claims made from here on see the fields above. Every batch starts in the caller's lane;
  // the other lanes were left empty by the slot's last launch, which ended only when all its
  // batches were claimed.
  slot->lanes[0].range.store(Range(0, units), std::memory_order_release);

  // The slot's bit is clear: only its caller sets and clears it.
  signal_.fetch_add(kLaunchCount | active_bit);
  // An idle worker that is awake sees the launch and wakes sleepers itself while work
  // remains, so the caller makes no system call unless no worker is idle and awake.
  if (batches > 1 && spinning_.load() == 0) {
    if (const uint32_t sleeping = sleeping_.load(); sleeping > 0)
      Wake(std::min({sleeping, batches - 1, kWakeFanOut}));
  }
  uint64_t total = 0;
  const uint64_t done = Work(*slot, 0, Who::kCaller, &total);
  // A launch its caller ran whole was seen by no other thread: there is nothing to count.
  if (done != total_groups &&
      slot->finished.fetch_add(done, std::memory_order_acq_rel) + done != total_groups) {
    auto finished = [&] { return slot->finished.load(std::memory_order_acquire) == total_groups; };
    if (!SpinFor(kCallerSpinNs, finished)) {
      for (;;) {
        const uint64_t seen = slot->finished.load(std::memory_order_acquire);
        if (seen == total_groups) break;
        slot->finished.wait(seen, std::memory_order_acquire);
      }
    }
  }
  signal_.fetch_sub(active_bit, std::memory_order_relaxed);
  slot->busy.store(false, std::memory_order_release);
}

uint64_t WorkerPool::Work(Slot& slot, uint32_t lane, Who who, uint64_t* total) {
  std::atomic<uint64_t>& own = slot.lanes[lane].range;
  uint64_t done = 0;
  do {
    for (;;) {
      // Looking first keeps a finished lane's cache line where thieves can read it.
      const uint64_t seen = own.load(std::memory_order_relaxed);
      if (Next(seen) >= End(seen)) break;
      // A thief shortening the lane meanwhile makes the claim end at the lane's new end.
      const uint32_t want = std::clamp<uint32_t>((End(seen) - Next(seen)) / 2, 1,
                                                 slot.batch_units.load(std::memory_order_relaxed));
      const uint64_t claimed = own.fetch_add(want, std::memory_order_acq_rel);
      if (Next(claimed) >= End(claimed)) break;
      if (done == 0 && who != Who::kCaller) {
        spinning_.fetch_sub(1);
        WakeMore(slot, lane);
      }
      const kernel_abi::Launch* launch = slot.launch.load(std::memory_order_relaxed);
      const kernel_abi::KernelEntry entry = slot.entry.load(std::memory_order_relaxed);
      const uint64_t unit = slot.unit.load(std::memory_order_relaxed);
      const uint64_t units = slot.units.load(std::memory_order_relaxed);
      *total = slot.total.load(std::memory_order_relaxed);
      // The last unit runs first, with the first ones: the first and last groups of an
      // image's launch hold its edge rows, which are often the slowest, and whatever runs last
      // decides when the launch ends.
      const uint64_t from = Next(claimed);
      const uint64_t to = std::min(Next(claimed) + want, End(claimed));
      if (from == 0) {
        entry(launch, (units - 1) * unit, *total);
        done += *total - (units - 1) * unit;
      }
      const uint64_t first = (from == 0 ? 0 : from - 1) * unit;
      const uint64_t end = std::min((to - 1) * unit, *total);
      if (first < end) {
        entry(launch, first, end);
        done += end - first;
      }
    }
  } while (Steal(slot, lane, done == 0 ? who : Who::kCaller));
  return done;
}

bool WorkerPool::Steal(Slot& slot, uint32_t lane, Who who) {
  if (who == Who::kWorkerLeftOver) {
    // Only a launch in flight for a whole spin: the others are left to their pace.
    if (Elapsed(slot.start_ns.load(std::memory_order_relaxed)) < kWorkerSpinNs) return false;
  }
  const bool joining = who == Who::kWorkerByPace;
  if (joining) {
    // Even were every batch but one left, the launch would end soon: the lanes are not
    // worth a look, which would take their cache lines from the threads on them.
    const uint64_t elapsed = Elapsed(slot.start_ns.load(std::memory_order_relaxed));
    if (elapsed * slot.batches.load(std::memory_order_relaxed) < kJoinNs) return false;
  }
  // The thread's own share of an even split: taken while unclaimed, it gives every thread the
  // same groups in launch after launch, so a launch reads what this thread wrote in the one
  // before from its own cache.
  const auto home =
      static_cast<uint32_t>(uint64_t{slot.units.load(std::memory_order_relaxed)} * lane / lanes_);
  for (;;) {
    // The lane holding the thread's share gives up what lies from there on; failing that, the
    // lane with the most unclaimed units gives up the back half of them, or its last one: its
    // owner may be held up in a long batch.
    uint32_t victim = lane;
    uint64_t seen = 0;
    uint32_t most = 0;
    uint64_t unclaimed = 0;
    uint32_t home_victim = lane;
    uint64_t home_seen = 0;
    for (uint32_t k = 1; k < lanes_; ++k) {
      const uint32_t l = lane + k < lanes_ ? lane + k : lane + k - lanes_;
      const uint64_t range = slot.lanes[l].range.load(std::memory_order_relaxed);
      if (Next(range) >= End(range)) continue;
      unclaimed += End(range) - Next(range);
      if (End(range) - Next(range) > most) {
        victim = l;
        seen = range;
        most = End(range) - Next(range);
      }
      if (Next(range) < home && home < End(range)) {
        home_victim = l;
        home_seen = range;
      }
    }
    if (victim == lane) return false;
    if (joining) {
      // At the pace the launch has gone so far, what is left ends before a thread joining now
      // would have sped it up: leave it to the threads on it.
      // Until its first claim, the caller's first batch counts as claimed: an idle worker
      // looks again while the launch runs, and joins once its batches prove long.
      const uint64_t units = slot.units.load(std::memory_order_relaxed);
      const uint64_t claimed =
          unclaimed < units ? units - unclaimed : slot.batch_units.load(std::memory_order_relaxed);
      const uint64_t elapsed = Elapsed(slot.start_ns.load(std::memory_order_relaxed));
      if (unclaimed * elapsed < kJoinNs * claimed) return false;
    }
    uint32_t middle = Next(seen) + most / 2;
    if (home_victim != lane && t_take_home) {
      victim = home_victim;
      seen = home_seen;
      middle = home;
    }
    if (slot.lanes[victim].range.compare_exchange_strong(seen, Range(Next(seen), middle),
                                                         std::memory_order_acq_rel,
                                                         std::memory_order_relaxed)) {
      slot.lanes[lane].range.store(Range(middle, End(seen)), std::memory_order_release);
      return true;
    }
  }
}

bool WorkerPool::WorkAnywhere(uint32_t lane, Who who) {
  bool ran = false;
  const uint64_t active = signal_.load(std::memory_order_acquire) & kActiveMask;
  for (int i = 0; i < kSlots; ++i) {
    if ((active >> i & 1) == 0) continue;
    Slot& slot = slots_[i];
    uint64_t total = 0;
    const uint64_t done = Work(slot, lane, who, &total);
    if (done == 0) continue;
    spinning_.fetch_add(1);
    ran = true;
    // The last count lets the caller return and the launch's memory go; the slot itself stays.
    if (slot.finished.fetch_add(done, std::memory_order_acq_rel) + done == total)
      slot.finished.notify_all();
  }
  return ran;
}

void WorkerPool::WakeMore(const Slot& slot, uint32_t from_lane) {
  const uint32_t sleeping = sleeping_.load(std::memory_order_relaxed);
  if (sleeping == 0) return;
  uint32_t unclaimed = 0;
  for (uint32_t k = 0; k < lanes_ && unclaimed < kWakeFanOut; ++k) {
    const uint32_t l = from_lane + k < lanes_ ? from_lane + k : from_lane + k - lanes_;
    const uint64_t range = slot.lanes[l].range.load(std::memory_order_relaxed);
    if (Next(range) < End(range)) unclaimed += End(range) - Next(range);
  }
  if (unclaimed > 0) Wake(std::min({sleeping, unclaimed, kWakeFanOut}));
}

void WorkerPool::Expect() {
  expected_.fetch_add(1);
  // Lists of launches too short to keep a worker busy for long keep the workers asleep.
  if (const uint32_t sleeping = sleeping_.load();
      sleeping > 0 &&
      HostNanoseconds() < long_work_ns_.load(std::memory_order_relaxed) + kRecentWorkNs) {
    Wake(sleeping);
  }
}

void WorkerPool::Settle() {
  settled_ns_.store(HostNanoseconds(), std::memory_order_relaxed);
  expected_.fetch_sub(1);
}

void WorkerPool::Wake(uint32_t count) {
  tokens_.fetch_add(count);
  FutexWake(&tokens_, count);
}

WorkerPool::Spun WorkerPool::SpinForLaunch(uint32_t lane, uint64_t seen, uint64_t end,
                                           uint64_t* work_start) {
  while (HostNanoseconds() < end) {
    uint64_t signal = 0;
    for (int i = 0; i < 64; ++i) {
      signal = signal_.load(std::memory_order_relaxed);
      if (signal / kLaunchCount != seen) return Spun::kLaunch;
      __builtin_ia32_pause();
    }
    // The launches in flight that this worker did not join may by now have shown that they
    // take long enough.
    if ((signal & kActiveMask) != 0) {
      *work_start = HostNanoseconds();
      if (WorkAnywhere(lane, Who::kWorkerByPace)) return Spun::kRan;
    }
    sched_yield();
  }
  return Spun::kTimedOut;
}

void WorkerPool::WorkerLoop(uint32_t lane) {
  // The first worker stays awake while launches come, to join or wake for those that last;
  // the others stay awake only while they get work, so that short launches keep no more
  // threads spinning than there are cores to spare.
  const bool watcher = lane == 1;
  spinning_.fetch_add(1);
  uint64_t spin_end = HostNanoseconds() + kWorkerSpinNs;
  // When the worker last ended a long stretch of work: only such workers are kept awake for
  // expected launches, so that a stream of tiny launches keeps no more threads spinning (and
  // joining) than it did.
  uint64_t busy_ns = 0;
  auto ran = [&](uint64_t start) {
    const uint64_t now = HostNanoseconds();
    if (now - start >= kLongWorkNs) {
      busy_ns = now;
      long_work_ns_.store(now, std::memory_order_relaxed);
    }
    spin_end = now + kWorkerSpinNs;
  };
  for (;;) {
    if (stop_.load(std::memory_order_relaxed)) return;
    t_take_home = HostNanoseconds() < busy_ns + kExpectSpinNs;
    const uint64_t seen = signal_.load() / kLaunchCount;
    if (const uint64_t start = HostNanoseconds(); WorkAnywhere(lane, Who::kWorkerByPace)) {
      ran(start);
      continue;
    }
    uint64_t work_start = 0;
    const Spun spun = SpinForLaunch(lane, seen, spin_end, &work_start);
    if (spun == Spun::kRan) ran(work_start);
    if (spun == Spun::kLaunch && watcher) spin_end = HostNanoseconds() + kWorkerSpinNs;
    if (spun != Spun::kTimedOut) continue;
    if (const uint64_t now = HostNanoseconds(); now < busy_ns + kExpectSpinNs) {
      if (expected_.load(std::memory_order_relaxed) > 0) {
        spin_end = std::min(now + kWorkerSpinNs, busy_ns + kExpectSpinNs);
        continue;
      }
      // Whoever waited for the lists often copies their results at once.
      if (const uint64_t settled = settled_ns_.load(std::memory_order_relaxed);
          now < settled + kWorkerSpinNs) {
        spin_end = settled + kWorkerSpinNs;
        continue;
      }
    }
    // A launch in flight for a whole spin is no short one: before sleeping, the worker takes
    // any batch left in it, whatever its pace.
    if (const uint64_t start = HostNanoseconds(); WorkAnywhere(lane, Who::kWorkerLeftOver)) {
      ran(start);
      continue;
    }
    // A launch that finds this worker idle wakes nobody, so the worker stops counting itself
    // idle before its last look for launches. A launch that counts itself after the sleeper's
    // increment sees it and wakes one; one that counted itself before is seen here.
    spinning_.fetch_sub(1);
    sleeping_.fetch_add(1);
    // Likewise an Expect that counted no sleeper is seen here.
    if (signal_.load() / kLaunchCount == seen &&
        !(expected_.load() > 0 && HostNanoseconds() < busy_ns + kExpectSpinNs)) {
      for (;;) {
        uint32_t tokens = tokens_.load();
        if (tokens > 0) {
          if (tokens_.compare_exchange_weak(tokens, tokens - 1)) break;
          continue;
        }
        FutexWait(&tokens_, 0);
      }
      wake_ups_.fetch_add(1, std::memory_order_relaxed);
    }
    sleeping_.fetch_sub(1);
    spinning_.fetch_add(1);
    spin_end = HostNanoseconds() + kWorkerSpinNs;
  }
}

}  // namespace varkon::ze_cpu
