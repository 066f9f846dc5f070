/*
 * Checks the begin/complete pair first from one thread and then with several threads contending
 * for one INIT_ONCE. Begin wraps the call and returns its status, pending flag and context
 * together, so that threads can hand their results back through a vector. The concurrent tests
 * claim the attempt on the main thread, start the waiters, end the attempt and join before looking
 * at any result.
 */
#include "platform/synch/init_once.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace {

// Eight-byte alignment leaves the low bits of the address zero, as a context must have its two
// reserved bits clear.
alignas(8) int g_context_object = 0;
LPVOID const kContext = &g_context_object;

struct BeginResult {
  BOOL ok = FALSE;
  BOOL pending = FALSE;
  LPVOID context = nullptr;
};

BeginResult Begin(INIT_ONCE& once) {
  BeginResult r;
  r.ok = InitOnceBeginInitialize(&once, 0, &r.pending, &r.context);
  return r;
}

TEST(InitOnceTest, FirstCallerInitialisesAndLaterCallersReadTheContext) {
  INIT_ONCE once = INIT_ONCE_STATIC_INIT;
  const BeginResult first = Begin(once);
  ASSERT_TRUE(first.ok);
  EXPECT_TRUE(first.pending);
  ASSERT_TRUE(InitOnceComplete(&once, 0, kContext));
  for (int i = 0; i < 2; ++i) {
    const BeginResult later = Begin(once);
    EXPECT_TRUE(later.ok);
    EXPECT_FALSE(later.pending);
    EXPECT_EQ(later.context, kContext);
  }
  // Starts TRUE so that the check below proves the call wrote FALSE.
  BOOL pending = TRUE;
  EXPECT_TRUE(InitOnceBeginInitialize(&once, 0, &pending, nullptr)) << "context is optional";
  EXPECT_FALSE(pending);
}

TEST(InitOnceTest, AFailedAttemptLetsTheNextCallerTryAgain) {
  INIT_ONCE once = INIT_ONCE_STATIC_INIT;
  ASSERT_TRUE(Begin(once).pending);
  ASSERT_TRUE(InitOnceComplete(&once, INIT_ONCE_INIT_FAILED, nullptr));
  const BeginResult retry = Begin(once);
  ASSERT_TRUE(retry.ok);
  EXPECT_TRUE(retry.pending);
  // A null context is valid on success: the done state alone tells the finished word from an
  // untouched one.
  ASSERT_TRUE(InitOnceComplete(&once, 0, nullptr));
  const BeginResult done = Begin(once);
  EXPECT_FALSE(done.pending);
  EXPECT_EQ(done.context, nullptr);
}

TEST(InitOnceTest, ConcurrentCallersBlockUntilTheFirstCompletes) {
  INIT_ONCE once = INIT_ONCE_STATIC_INIT;
  ASSERT_TRUE(Begin(once).pending);
  // Sized before the threads start, so each thread writes its own element and no reference is
  // invalidated by growth.
  std::vector<BeginResult> results(4);
  std::vector<std::thread> waiters;
  for (auto& r : results) waiters.emplace_back([&] { r = Begin(once); });
  // Gives the waiters time to arrive while the attempt still runs.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_TRUE(InitOnceComplete(&once, 0, kContext));
  for (auto& t : waiters) t.join();
  for (const auto& r : results) {
    EXPECT_TRUE(r.ok);
    EXPECT_FALSE(r.pending) << "a waiter must not start a second attempt";
    EXPECT_EQ(r.context, kContext);
  }
}

TEST(InitOnceTest, AWaiterTakesOverAfterAFailedAttempt) {
  INIT_ONCE once = INIT_ONCE_STATIC_INIT;
  ASSERT_TRUE(Begin(once).pending);
  std::atomic<int> initialisers{0};
  std::vector<BeginResult> results(3);
  std::vector<std::thread> waiters;
  for (auto& r : results) {
    waiters.emplace_back([&] {
      r = Begin(once);
      if (r.pending) {
        ++initialisers;
        InitOnceComplete(&once, 0, kContext);
      }
    });
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_TRUE(InitOnceComplete(&once, INIT_ONCE_INIT_FAILED, nullptr));
  for (auto& t : waiters) t.join();
  // The failure wakes all waiters, but only one may claim the retry; the others get the context it
  // stores.
  EXPECT_EQ(initialisers, 1);
  for (const auto& r : results) {
    // The caller that was told to initialise received no context from Begin, so only the others
    // are compared.
    if (!r.pending) {
      EXPECT_EQ(r.context, kContext);
    }
  }
}

TEST(InitOnceTest, RejectsBadCalls) {
  INIT_ONCE idle = INIT_ONCE_STATIC_INIT;
  EXPECT_FALSE(InitOnceComplete(&idle, 0, nullptr)) << "no attempt running";
  BOOL pending = FALSE;
  EXPECT_FALSE(InitOnceBeginInitialize(&idle, 0, nullptr, nullptr));
  EXPECT_FALSE(InitOnceBeginInitialize(nullptr, 0, &pending, nullptr));
  EXPECT_FALSE(InitOnceBeginInitialize(&idle, 0x2, &pending, nullptr)) << "asynchronous form";

  INIT_ONCE once = INIT_ONCE_STATIC_INIT;
  ASSERT_TRUE(Begin(once).pending);
  const uintptr_t context = reinterpret_cast<uintptr_t>(kContext);
  const struct {
    DWORD flags;
    uintptr_t context;
    const char* why;
  } cases[] = {
      {0, context | 1, "reserved bit 0 set"},
      {0, context | 2, "reserved bit 1 set"},
      {INIT_ONCE_INIT_FAILED, context, "context with a failure"},
      {0x8, 0, "unknown flag"},
  };
  // Each rejected call must leave the attempt pending, which the successful completion after the
  // loop confirms.
  for (const auto& c : cases) {
    EXPECT_FALSE(InitOnceComplete(&once, c.flags, reinterpret_cast<LPVOID>(c.context))) << c.why;
  }
  ASSERT_TRUE(InitOnceComplete(&once, 0, kContext)) << "the attempt is still running";
  EXPECT_FALSE(InitOnceComplete(&once, 0, kContext)) << "already done";
  EXPECT_EQ(Begin(once).context, kContext);
}

}  // namespace
