/*
 * Drives the singleton against the platform layer's counters of begun and ended periods, with a
 * switch that makes the capability query fail. The learned period, the counters and the switch are
 * all process-wide, so the fixture resets them around each case.
 */
#include "profiling/timer_resolution.h"

#include <gtest/gtest.h>

#include "platform/timeapi/timeapi.h"

namespace varkon {
namespace {

using platform::GetTimerPeriodCounts;
using Counts = std::map<UINT, platform::TimerPeriodCounts>;

// Each case starts as the first use in a process: the period unknown, no requests.
class TimerResolutionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Without this a case would inherit the period an earlier one learned and never reach the
    // capability query.
    internal::g_timer_period.store(0);
    platform::ResetTimerPeriodCounts();
  }
  void TearDown() override { platform::SetTimeGetDevCapsFailsForTesting(false); }
  TimerResolution& timer_ = TimerResolution::GetInstance();
};

TEST_F(TimerResolutionTest, BeginEndBalanceTheMinimumPeriod) {
  timer_.Begin();
  // Keyed by period: {1, {1, 0}} means period 1 was begun once and not yet ended.
  EXPECT_EQ(GetTimerPeriodCounts(), (Counts{{1, {1, 0}}}));
  timer_.End();
  EXPECT_EQ(GetTimerPeriodCounts(), (Counts{{1, {1, 1}}}));
  timer_.Begin();
  timer_.End();
  EXPECT_EQ(GetTimerPeriodCounts(), (Counts{{1, {2, 2}}}));
}

TEST_F(TimerResolutionTest, FailedCapabilityQueryDoesNothingAndIsAskedAgain) {
  platform::SetTimeGetDevCapsFailsForTesting(true);
  timer_.Begin();
  timer_.End();
  EXPECT_TRUE(GetTimerPeriodCounts().empty());
  EXPECT_EQ(internal::g_timer_period.load(), 0u);
  platform::SetTimeGetDevCapsFailsForTesting(false);
  timer_.Begin();
  timer_.End();
  EXPECT_EQ(GetTimerPeriodCounts(), (Counts{{1, {1, 1}}}));
}

TEST_F(TimerResolutionTest, KnownPeriodIsNotAskedForAgain) {
  timer_.Begin();
  timer_.End();
  // With the query failing, a second begin can only come from the stored period.
  platform::SetTimeGetDevCapsFailsForTesting(true);
  timer_.Begin();
  timer_.End();
  EXPECT_EQ(GetTimerPeriodCounts(), (Counts{{1, {2, 2}}}));
}

}  // namespace
}  // namespace varkon
