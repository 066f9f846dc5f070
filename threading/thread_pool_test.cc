/*
 * Exercises the pool on real threads: concurrency limit, delivery of statuses and exceptions,
 * cancellation, destruction and slot reuse. Promises and atomics mostly set the order of events,
 * while sleeps only widen a window. Overlap measures concurrency by holding tasks inside Run until
 * enough have entered. Where tasks capture locals by reference, the pool is declared before those
 * locals and so outlives them; such a test must see its tasks finished or cancelled before it
 * returns.
 */
#include "threading/thread_pool.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "testing/log_capture.h"

namespace varkon {
namespace {

using ::testing::ElementsAre;
using namespace std::chrono_literals;

// Long enough never to expire in a passing run; bounds a failing one.
constexpr auto kPatience = 10s;

ThreadPool::Ptr MakePool(uint32_t max_threads) {
  ThreadPool::Ptr pool;
  ThreadPool::Create(pool, max_threads);
  EXPECT_NE(pool, nullptr);
  return pool;
}

bool Ready(const std::shared_future<Status>& result) {
  return result.wait_for(0s) == std::future_status::ready;
}

// Tracks how many tasks run at once.
struct Overlap {
  std::mutex mutex;
  std::condition_variable changed;
  int active = 0;
  int peak = 0;

  // Runs one task body: enters, waits until `together` tasks are in (or holds for
  // `hold`), leaves.
  void Run(int together, std::chrono::milliseconds hold) {
    std::unique_lock lock(mutex);
    peak = std::max(peak, ++active);
    changed.notify_all();
    // The wait gives up the mutex, so other tasks can enter meanwhile. It tests peak, which never
    // falls, and not active: a task that leaves early then cannot strand the rest. With `together`
    // 0 the predicate stays false and the wait just lasts `hold`.
    changed.wait_for(lock, together > 0 ? kPatience : hold,
                     [&] { return together > 0 && peak >= together; });
    --active;
  }
};

TEST(ThreadPoolTest, MaximumOfOneNeverOverlapsTasks) {
  ThreadPool::Ptr pool = MakePool(1);
  Overlap overlap;
  std::vector<std::shared_future<Status>> results;
  for (int i = 0; i < 20; ++i) {
    results.push_back(pool->Submit([&] {
      overlap.Run(0, 1ms);
      return OkStatus();
    }));
  }
  for (auto& r : results) EXPECT_EQ(r.get(), StatusCode::kSuccess);
  EXPECT_EQ(overlap.peak, 1);
}

TEST(ThreadPoolTest, RunsAsManyTasksAtOnceAsTheMaximum) {
  ThreadPool::Ptr pool = MakePool(4);
  Overlap overlap;
  std::vector<std::shared_future<Status>> results;
  for (int i = 0; i < 4; ++i) {
    results.push_back(pool->Submit([&] {
      // Each task waits for the other three, so a pool with fewer threads would run into kPatience
      // and leave peak below 4.
      overlap.Run(4, 0ms);
      return OkStatus();
    }));
  }
  for (auto& r : results) r.wait();
  EXPECT_EQ(overlap.peak, 4);
}

TEST(ThreadPoolTest, EmptyCallableGivesOk) {
  ThreadPool::Ptr pool = MakePool(2);
  // Null makes an empty std::function, which WorkCallback skips, leaving the default status.
  EXPECT_EQ(pool->Submit(nullptr).get().code(), 0);
  EXPECT_EQ(pool->Submit(ThreadPool::Task()).get().code(), 0);
}

TEST(ThreadPoolTest, FailingStatusComesBackAndThePoolCarriesOn) {
  ThreadPool::Ptr pool = MakePool(2);
  for (StatusCode code : {StatusCode::kWaitTimeOut, StatusCode::kInvalidArguments,
                          StatusCode::kWarning, StatusCode::kSuccess}) {
    const std::shared_future<Status> result = pool->Submit([code] { return Status(code); });
    EXPECT_EQ(result.get(), code) << static_cast<int>(code);
  }
}

TEST(ThreadPoolTest, ThrowingTaskGivesInternalErrorAndThePoolCarriesOn) {
  testing::LogCapture capture;
  ThreadPool::Ptr pool = MakePool(1);
  // The braces check that the exception text is passed as an argument and not parsed as a format.
  const std::shared_future<Status> standard =
      pool->Submit([]() -> Status { throw std::runtime_error("boom {x}"); });
  const std::shared_future<Status> other = pool->Submit([]() -> Status { throw 42; });
  EXPECT_EQ(standard.get().code(), -99);
  EXPECT_EQ(other.get().code(), -99);
  EXPECT_EQ(pool->Submit([] { return OkStatus(); }).get(), StatusCode::kSuccess);
  EXPECT_THAT(capture.Matching("threw"),
              ElementsAre("[varkon][error] Thread-pool task threw: boom {x}",
                          "[varkon][error] Thread-pool task threw a non-standard exception"));
}

TEST(ThreadPoolTest, CancelSkipsQueuedWorkAndWaitsForRunningWork) {
  // With one thread, the running task keeps the three later ones queued.
  ThreadPool::Ptr pool = MakePool(1);
  std::promise<void> started;
  std::atomic<bool> finished{false};
  std::atomic<int> queued_runs{0};
  const std::shared_future<Status> running = pool->Submit([&] {
    started.set_value();
    // Leaves the cancel ample time to arrive while this task still runs.
    std::this_thread::sleep_for(200ms);
    finished = true;
    return Status(StatusCode::kWarning);
  });
  std::vector<std::shared_future<Status>> queued;
  for (int i = 0; i < 3; ++i) {
    queued.push_back(pool->Submit([&] {
      ++queued_runs;
      return OkStatus();
    }));
  }
  // Without this the cancel could come before the first task starts and drop it too.
  started.get_future().wait();
  pool->CancelPendingAndWait();
  EXPECT_TRUE(finished) << "returned before the running task ended";
  ASSERT_TRUE(Ready(running));
  EXPECT_EQ(running.get(), StatusCode::kWarning);
  // Their promises live on in the ring until the pool goes, so the futures are neither ready nor
  // broken.
  for (const auto& q : queued) EXPECT_FALSE(Ready(q));
  EXPECT_EQ(queued_runs, 0);

  testing::LogCapture capture;
  EXPECT_EQ(pool->Submit(nullptr).get(), StatusCode::kInvalidCall)
      << "must not hang on a cancelled slot";
  EXPECT_THAT(capture.Matching("Submit"),
              ElementsAre("[varkon][warning] INVALID_CALL: Submit after CancelPendingAndWait"));
}

TEST(ThreadPoolTest, CancelWithNothingOutstandingReturnsAtOnce) {
  ThreadPool::Ptr pool = MakePool(2);
  pool->CancelPendingAndWait();
  ThreadPool::Ptr used = MakePool(2);
  EXPECT_EQ(used->Submit(nullptr).get(), StatusCode::kSuccess);
  used->CancelPendingAndWait();
}

TEST(ThreadPoolTest, DestroyWakesWaitersOfCancelledWorkWithBrokenPromise) {
  ThreadPool::Ptr pool = MakePool(1);
  std::promise<void> started;
  pool->Submit([&] {
    started.set_value();
    std::this_thread::sleep_for(200ms);
    return OkStatus();
  });
  const std::shared_future<Status> cancelled = pool->Submit(nullptr);
  std::promise<std::future_errc> woke;
  std::thread waiter([&] {
    try {
      cancelled.get();
    } catch (const std::future_error& e) {
      woke.set_value(static_cast<std::future_errc>(e.code().value()));
    }
  });
  started.get_future().wait();
  pool->CancelPendingAndWait();
  EXPECT_FALSE(Ready(cancelled));
  // Destroys the ring and with it the unfulfilled promise, which wakes the waiter; the shared
  // state itself lives on through `cancelled`.
  pool.reset();
  std::future<std::future_errc> error = woke.get_future();
  ASSERT_EQ(error.wait_for(kPatience), std::future_status::ready);
  EXPECT_EQ(error.get(), std::future_errc::broken_promise);
  waiter.join();
}

TEST(ThreadPoolTest, SubmissionToABusySlotWaitsForItsPreviousTask) {
  ThreadPool::Ptr pool = MakePool(2);
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> first_done{false};
  const std::shared_future<Status> first = pool->Submit([&] {
    released.wait();
    first_done = true;
    return OkStatus();
  });
  // Takes slots 1 to 1023, which brings the counter to 1024 and the next submission back to slot
  // 0. The second pool thread works these off while the first is blocked.
  for (int i = 1; i < 1024; ++i) pool->Submit(nullptr);

  std::atomic<bool> submitted{false};
  std::shared_future<Status> second;
  std::atomic<bool> saw_first_done{false};
  std::thread submitter([&] {
    second = pool->Submit([&] {
      saw_first_done = first_done.load();
      return OkStatus();
    });
    submitted = true;
  });
  // Gives the submitter time to reach its wait. A slow start cannot fail the check, since
  // `submitted` would still be false.
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(submitted) << "the 1025th submission must wait for slot 0";
  release.set_value();
  submitter.join();
  EXPECT_EQ(second.get(), StatusCode::kSuccess);
  EXPECT_TRUE(saw_first_done);
  // The slot got a new promise, but `first` still holds the old shared state.
  EXPECT_EQ(first.get(), StatusCode::kSuccess) << "the earlier result stays readable";
}

TEST(ThreadPoolTest, ConcurrentSubmittersGetIndependentResults) {
  ThreadPool::Ptr pool = MakePool(4);
  // Two threads make 600 submissions, fewer than the 1024 slots, so none waits for a slot.
  constexpr int kPerThread = 300;
  const StatusCode codes[] = {StatusCode::kSuccess, StatusCode::kWaitTimeOut,
                              StatusCode::kObjectNotFound};
  // The same index gives different codes per thread: index 1 is kWaitTimeOut for thread 0 and
  // kObjectNotFound for thread 1, so a swapped result shows.
  auto expected = [&](int thread, int i) { return codes[(thread + i) % 3]; };
  std::vector<std::shared_future<Status>> results[2];
  // Sized beforehand so that each task writes its own element without a lock or a reallocation.
  std::vector<int> seen[2] = {std::vector<int>(kPerThread, -1), std::vector<int>(kPerThread, -1)};
  std::atomic<int> ready{0};
  std::vector<std::thread> submitters;
  for (int t = 0; t < 2; ++t) {
    submitters.emplace_back([&, t] {
      ++ready;
      while (ready < 2) std::this_thread::yield();
      for (int i = 0; i < kPerThread; ++i) {
        results[t].push_back(pool->Submit([&, t, i] {
          seen[t][i] = i;
          return Status(expected(t, i));
        }));
      }
    });
  }
  for (auto& s : submitters) s.join();

  // Copies of every result, read by several threads, several times each.
  std::atomic<int> mismatches{0};
  std::vector<std::thread> readers;
  for (int r = 0; r < 3; ++r) {
    // Each reader works on its own copies, the way a shared_future is meant to be used across
    // threads.
    readers.emplace_back([&, copies = std::vector{results[0], results[1]}] {
      for (int pass = 0; pass < 2; ++pass) {
        for (int t = 0; t < 2; ++t) {
          for (int i = 0; i < kPerThread; ++i) {
            if (!(copies[t][i].get() == expected(t, i))) ++mismatches;
          }
        }
      }
    });
  }
  for (auto& r : readers) r.join();
  EXPECT_EQ(mismatches, 0);
  for (int t = 0; t < 2; ++t) {
    for (int i = 0; i < kPerThread; ++i) ASSERT_EQ(seen[t][i], i) << t;
  }
}

// A unique_ptr skips its deleter when empty, so only a direct call reaches the null check.
TEST(ThreadPoolTest, DestroyOfAnEmptyPointerDoesNothing) { ThreadPool::Destroy(nullptr); }

}  // namespace
}  // namespace varkon
