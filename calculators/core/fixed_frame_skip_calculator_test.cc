#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "calculators/testing/calculator_harness.h"

namespace varkon {
namespace {

using ::testing::ElementsAreArray;

struct Sequence {
  const char* what;
  double interval;
  int frames;
  int reset_on;  // 1-based frame whose "reset" is true, 0 for none
  std::vector<bool> allow;
};

TEST(FixedFrameSkipTest, Sequences) {
  const bool T = true, F = false;
  const Sequence cases[] = {
      {"interval 3", 3, 7, 0, {T, F, F, T, F, F, T}},
      {"interval 0", 0, 4, 0, {T, T, T, T}},
      {"interval 1", 1, 4, 0, {T, T, T, T}},
      {"reset on frame 3", 3, 4, 3, {T, F, T, F}},
      {"interval 2.9 is 2", 2.9, 5, 0, {T, F, T, F, T}},
      {"negative interval", -1, 5, 0, {T, F, F, F, F}},
      {"negative interval reset", -1, 4, 3, {T, F, T, F}},
  };
  for (const Sequence& c : cases) {
    testing::CalculatorHarness skip;
    ASSERT_TRUE(skip.CreateAndOpen("varkon::FixedFrameSkipCalculator").ok()) << c.what;
    *skip.Port("interval").number_value = c.interval;
    std::vector<bool> allow;
    for (int frame = 1; frame <= c.frames; ++frame) {
      if (frame == c.reset_on) *skip.Port("reset").bool_value = true;
      ASSERT_TRUE(skip.Process().ok()) << c.what;
      allow.push_back(skip.Port("allow").AsBool());
      EXPECT_FALSE(skip.Port("reset").AsBool()) << c.what << ": a reset is consumed";
    }
    EXPECT_THAT(allow, ElementsAreArray(c.allow)) << c.what;
  }
}

TEST(FixedFrameSkipTest, OpenRestartsTheCount) {
  testing::CalculatorHarness skip;
  ASSERT_TRUE(skip.CreateAndOpen("varkon::FixedFrameSkipCalculator").ok());
  EXPECT_TRUE(skip.Port("allow").AsBool());
  *skip.Port("interval").number_value = 3;
  ASSERT_TRUE(skip.Process().ok());
  ASSERT_TRUE(skip.Process().ok());
  EXPECT_FALSE(skip.Port("allow").AsBool());
  ASSERT_TRUE(skip.calculator->Open(&skip.interface).ok());
  ASSERT_TRUE(skip.Process().ok());
  EXPECT_TRUE(skip.Port("allow").AsBool());
}

}  // namespace
}  // namespace varkon
