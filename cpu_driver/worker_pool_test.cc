#include "cpu_driver/worker_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

namespace varkon::ze_cpu {
namespace {

// What the test kernels see through the launch's argument list.
struct Record {
  std::vector<std::atomic<uint32_t>> runs;  // per group
  std::atomic<uint32_t> out_of_range{0};
  explicit Record(uint64_t groups) : runs(groups) {}
};

Record& RecordOf(const kernel_abi::Launch* launch) {
  return *static_cast<Record*>(const_cast<void*>(launch->args[0]));
}

void CountRuns(const kernel_abi::Launch* launch, uint64_t first, uint64_t end) {
  Record& record = RecordOf(launch);
  if (first >= end || end > record.runs.size()) {
    record.out_of_range.fetch_add(1);
    return;
  }
  for (uint64_t g = first; g < end; ++g) record.runs[g].fetch_add(1, std::memory_order_relaxed);
}

// Every group of a launch, in runs of one, on every thread the launch may use at once.
struct Meeting {
  std::atomic<uint32_t> arrived{0};
  uint32_t expected = 0;
  std::atomic<bool> all_met{true};
};

void MeetEveryGroup(const kernel_abi::Launch* launch, uint64_t first, uint64_t end) {
  auto& meeting = *static_cast<Meeting*>(const_cast<void*>(launch->args[0]));
  // Only a fault waits this long: the groups never ran at the same time.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  for (uint64_t g = first; g < end; ++g) {
    meeting.arrived.fetch_add(1);
    while (meeting.arrived.load() < meeting.expected) {
      if (std::chrono::steady_clock::now() > give_up) {
        meeting.all_met.store(false);
        return;
      }
      std::this_thread::yield();
    }
  }
}

// As MeetEveryGroup, each group then staying a millisecond: long work for a worker.
void MeetEveryGroupAndStay(const kernel_abi::Launch* launch, uint64_t first, uint64_t end) {
  MeetEveryGroup(launch, first, end);
  std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

kernel_abi::Launch LaunchWith(void* arg, const void** args) {
  args[0] = arg;
  kernel_abi::Launch launch = {};
  launch.args = args;
  return launch;
}

void ExpectEachGroupRanOnce(const Record& record, const std::string& what) {
  EXPECT_EQ(record.out_of_range.load(), 0u) << what;
  uint64_t wrong = 0;
  for (const auto& runs : record.runs) wrong += runs.load() != 1 ? 1 : 0;
  EXPECT_EQ(wrong, 0u) << what << ": groups not run exactly once";
}

TEST(WorkerPoolTest, EveryGroupRunsExactlyOnce) {
  // Launches smaller than the pool, around the batch and unit counts, uneven and large.
  const uint64_t kGroups[] = {1,  2,  3,  7,  15,  16,  31,  32,  33,   59,
                              60, 61, 79, 81, 239, 240, 241, 961, 2048, 100003};
  for (const uint32_t threads : {1u, 2u, 5u, 15u}) {
    WorkerPool pool(threads);
    for (const uint64_t groups : kGroups) {
      // Back to back, so that launches meet workers still busy with the one before.
      for (int round = 0; round < 20; ++round) {
        Record record(groups);
        const void* args[1];
        const kernel_abi::Launch launch = LaunchWith(&record, args);
        pool.Run(launch, CountRuns, groups);
        ExpectEachGroupRanOnce(
            record, std::to_string(threads) + " threads, " + std::to_string(groups) + " groups");
      }
    }
  }
}

// Launches of a few long groups are not left to their caller: each group waits until every
// other has started, so the launch ends only when the pool runs them all at once. The pool
// first idles long enough for its workers to sleep.
TEST(WorkerPoolTest, FewLongGroupsRunAtTheSameTime) {
  for (const uint32_t threads : {2u, 4u, 8u}) {
    WorkerPool pool(threads);
    for (const bool after_sleep : {false, true}) {
      if (after_sleep) std::this_thread::sleep_for(std::chrono::milliseconds(20));
      Meeting meeting;
      meeting.expected = threads;
      const void* args[1];
      const kernel_abi::Launch launch = LaunchWith(&meeting, args);
      pool.Run(launch, MeetEveryGroup, threads);
      EXPECT_TRUE(meeting.all_met.load())
          << threads << " threads" << (after_sleep ? ", after sleeping" : "");
      EXPECT_EQ(meeting.arrived.load(), threads);
    }
  }
}

// Waits, on a fault for at most a minute, until done() holds.
template <class Done>
bool Eventually(Done done) {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!done()) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return true;
}

// A queue given lists tells the pool that launches are coming: after launches that kept the
// workers busy, every sleeping worker wakes then, before any launch. While launches are expected
// the workers still go back to sleep in the end, so that a queue whose lists never end burns no CPU
// for ever.
TEST(WorkerPoolTest, ExpectedLaunchesWakeSleepersAndTheyStillSleepInTheEnd) {
  for (const uint32_t threads : {2u, 5u}) {
    WorkerPool pool(threads);
    const uint32_t workers = threads - 1;
    // A launch every worker joins (its groups wait for each other) and stays on for long.
    Meeting meeting;
    meeting.expected = threads;
    const void* meeting_args[1];
    pool.Run(LaunchWith(&meeting, meeting_args), MeetEveryGroupAndStay, threads);
    ASSERT_TRUE(meeting.all_met.load());
    ASSERT_TRUE(Eventually([&] { return pool.sleeping() == workers; })) << threads;
    const uint64_t woken = pool.wake_ups();
    pool.Expect();
    EXPECT_TRUE(Eventually([&] { return pool.wake_ups() >= woken + workers; }))
        << threads << " threads: sleepers not woken by Expect";
    EXPECT_TRUE(Eventually([&] { return pool.sleeping() == workers; }))
        << threads << " threads: workers spin while launches are expected";
    // Launches still run, with the workers woken by the launch itself.
    Record record(threads * 64);
    const void* args[1];
    const kernel_abi::Launch launch = LaunchWith(&record, args);
    pool.Run(launch, CountRuns, threads * 64);
    ExpectEachGroupRanOnce(record, std::to_string(threads) + " threads, expected");
    pool.Settle();
  }
}

// More callers at once than the pool has launch slots, each with launches of its own size.
TEST(WorkerPoolTest, CallersLaunchingAtOnceEachRunTheirOwnGroups) {
  constexpr int kCallers = 12;
  constexpr int kRounds = 300;
  WorkerPool pool(6);
  std::atomic<int> faults{0};
  std::vector<std::thread> callers;
  for (int c = 0; c < kCallers; ++c) {
    callers.emplace_back([&, c] {
      const uint64_t groups = 2 + static_cast<uint64_t>(c) * 37;
      for (int round = 0; round < kRounds; ++round) {
        Record record(groups);
        const void* args[1];
        const kernel_abi::Launch launch = LaunchWith(&record, args);
        pool.Run(launch, CountRuns, groups);
        bool ok = record.out_of_range.load() == 0;
        for (const auto& runs : record.runs) ok &= runs.load() == 1;
        if (!ok) faults.fetch_add(1);
      }
    });
  }
  for (std::thread& t : callers) t.join();
  EXPECT_EQ(faults.load(), 0);
}

}  // namespace
}  // namespace varkon::ze_cpu
