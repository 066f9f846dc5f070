/*
 * Checks the counter's unit and direction on the real clock, then its frozen mode.
 */
#include "platform/process/performance_counter.h"

#include <gtest/gtest.h>

namespace {

TEST(PerformanceCounterTest, NanosecondCountsThatNeverGoBack) {
  LARGE_INTEGER frequency{};
  ASSERT_TRUE(QueryPerformanceFrequency(&frequency));
  EXPECT_EQ(frequency.QuadPart, 1'000'000'000);
  LARGE_INTEGER a{}, b{};
  ASSERT_TRUE(QueryPerformanceCounter(&a));
  ASSERT_TRUE(QueryPerformanceCounter(&b));
  EXPECT_GT(a.QuadPart, 0);
  // Equality is allowed, since two reads can fall on the same clock tick.
  EXPECT_GE(b.QuadPart, a.QuadPart);
  EXPECT_FALSE(QueryPerformanceCounter(nullptr));
  EXPECT_FALSE(QueryPerformanceFrequency(nullptr));
}

TEST(PerformanceCounterTest, TestValueHoldsUntilReset) {
  varkon::platform::SetPerformanceCounterForTesting(1234);
  LARGE_INTEGER count{};
  ASSERT_TRUE(QueryPerformanceCounter(&count));
  EXPECT_EQ(count.QuadPart, 1234);
  // The frozen state is process-wide, so leaving it set would reach later tests.
  varkon::platform::SetPerformanceCounterForTesting(std::nullopt);
  ASSERT_TRUE(QueryPerformanceCounter(&count));
  // Relies on the real clock being past 1234 nanoseconds.
  EXPECT_GT(count.QuadPart, 1234);
}

}  // namespace
