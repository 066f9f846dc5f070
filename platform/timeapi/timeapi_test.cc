/*
 * Checks the capability query and the request tally through the public calls. The tally and the
 * failure switch are process-wide, so the fixture clears the first before a case and the second
 * after it.
 */
#include "platform/timeapi/timeapi.h"

#include <gtest/gtest.h>

namespace {

using varkon::platform::GetTimerPeriodCounts;
using varkon::platform::TimerPeriodCounts;

class TimeApiTest : public ::testing::Test {
 protected:
  void SetUp() override { varkon::platform::ResetTimerPeriodCounts(); }
  void TearDown() override { varkon::platform::SetTimeGetDevCapsFailsForTesting(false); }
};

TEST_F(TimeApiTest, Capabilities) {
  TIMECAPS caps{};
  ASSERT_EQ(timeGetDevCaps(&caps, sizeof(caps)), TIMERR_NOERROR);
  EXPECT_EQ(caps.wPeriodMin, 1u);
  EXPECT_EQ(caps.wPeriodMax, 1'000'000u);
  EXPECT_EQ(timeGetDevCaps(nullptr, sizeof(caps)), TIMERR_NOCANDO);
  // The size must match exactly; one byte short is refused.
  EXPECT_EQ(timeGetDevCaps(&caps, sizeof(caps) - 1), TIMERR_NOCANDO);
  // The switch wins over valid arguments, and TearDown turns it off again.
  varkon::platform::SetTimeGetDevCapsFailsForTesting(true);
  EXPECT_EQ(timeGetDevCaps(&caps, sizeof(caps)), TIMERR_NOCANDO);
}

TEST_F(TimeApiTest, RequestsAreCountedPerPeriodAndEndsNeedABegin) {
  // These three refused calls must leave no trace: the expected map below has entries for periods
  // 1 and 5 only.
  EXPECT_EQ(timeEndPeriod(1), TIMERR_NOCANDO);
  EXPECT_EQ(timeBeginPeriod(0), TIMERR_NOCANDO);
  EXPECT_EQ(timeBeginPeriod(1'000'001), TIMERR_NOCANDO);
  EXPECT_EQ(timeBeginPeriod(1), TIMERR_NOERROR);
  EXPECT_EQ(timeBeginPeriod(1), TIMERR_NOERROR);
  EXPECT_EQ(timeBeginPeriod(5), TIMERR_NOERROR);
  EXPECT_EQ(timeEndPeriod(1), TIMERR_NOERROR);
  EXPECT_EQ(timeEndPeriod(5), TIMERR_NOERROR);
  // The single begin of 5 is already matched, so this end fails and its count stays at {1, 1}.
  EXPECT_EQ(timeEndPeriod(5), TIMERR_NOCANDO);
  const std::map<UINT, TimerPeriodCounts> expected = {{1, {2, 1}}, {5, {1, 1}}};
  EXPECT_EQ(GetTimerPeriodCounts(), expected);
  varkon::platform::ResetTimerPeriodCounts();
  EXPECT_TRUE(GetTimerPeriodCounts().empty());
}

}  // namespace
