// The normalisation stage's sizes, levels and exposure-ratio steps.
#include "calculators/dol/dol_exposure_ratio.h"

#include <gtest/gtest.h>

namespace varkon::dol {
namespace {

TEST(DolSizesTest, TheDefaultFrameAndAnOddOne) {
  const DolSizes s = ComputeSizes(1928, 1088);
  EXPECT_EQ(s.h2, 544u);
  EXPECT_EQ(s.w2, 964u);
  EXPECT_EQ(s.distance_height, 272u);
  EXPECT_EQ(s.distance_width, 482u);
  EXPECT_EQ(s.luma_height, 272u);
  EXPECT_EQ(s.luma_width, 482u);
  EXPECT_EQ(s.scratch_height, 832u);
  EXPECT_EQ(s.scratch_width, 976u);
  const DolSizes odd = ComputeSizes(70, 38);
  EXPECT_EQ(odd.w2, 35u);
  EXPECT_EQ(odd.h2, 19u);
  EXPECT_EQ(odd.distance_width, 17u);
  EXPECT_EQ(odd.distance_height, 9u);
  EXPECT_EQ(odd.scratch_width, 48u);
  EXPECT_EQ(odd.scratch_height, 64u);  // 5 block rows of 6, rounded up with 64 to spare
}

TEST(DolLevelsTest, FollowTheSensorDepth) {
  const struct {
    int32_t bpp, high, low, shift;
  } cases[] = {{12, 3072, 256, 4}, {10, 768, 64, 2}, {14, 3072, 256, 6}};
  for (const auto& c : cases) {
    const DolLevels l = ComputeLevels(c.bpp);
    EXPECT_EQ(l.high, c.high) << c.bpp;
    EXPECT_EQ(l.low, c.low) << c.bpp;
    EXPECT_EQ(l.luma_shift, c.shift) << c.bpp;
  }
}

TEST(ReciprocalSlopeTest, RoundsAndNeverDividesByZero) {
  EXPECT_EQ(ReciprocalSlope(640), 1638);  // 1638.4
  EXPECT_EQ(ReciprocalSlope(1024), 1024);
  EXPECT_EQ(ReciprocalSlope(3), 349525);  // 349525.33
  EXPECT_EQ(ReciprocalSlope(131071), 8);
  // A slope of 0 (or a negative one) counts as 1.
  EXPECT_EQ(ReciprocalSlope(0), 1048576);
  EXPECT_EQ(ReciprocalSlope(-7), 1048576);
}

TEST(StepTowardFitTest, TheWeightGrowsWithTheRelativeChange) {
  const struct {
    const char* name;
    int32_t fit_slope, update_limit;
    int32_t change, m, weight;
  } cases[] = {
      {"same", 640, 128, 0, 0, 128},
      {"plus_10_percent", 704, 128, 102, 2, 192},  // update_limit + (256 - limit) / 2
      {"plus_20_percent", 768, 128, 205, 3, 224},
      {"minus_20_percent", 512, 128, -205, 3, 224},
      {"doubled", 1280, 128, 1024, 4, 256},
      {"limit_0", 704, 0, 102, 2, 128},
  };
  for (const auto& c : cases) {
    const EtrStep step = StepTowardFit(c.fit_slope, 16384, 640, 16000, ReciprocalSlope(640),
                                       c.update_limit);
    EXPECT_EQ(step.change, c.change) << c.name;
    EXPECT_EQ(step.m, c.m) << c.name;
    EXPECT_EQ(step.weight, c.weight) << c.name;
    EXPECT_EQ(step.slope, 640 + (((c.fit_slope - 640) * c.weight + 128) >> 8)) << c.name;
    EXPECT_EQ(step.bias, 16000 + ((384 * c.weight + 128) >> 8)) << c.name;
  }
  // New fits outside the widths are clamped first.
  const EtrStep wild = StepTowardFit(1 << 30, -(1 << 30), 640, 0, 1638, 256);
  EXPECT_EQ(wild.slope, kSlopeMax);
  EXPECT_EQ(wild.bias, kBiasMin);
}

TEST(SmoothFitTest, BlendsByTheUpdateLimit) {
  const SlopeBias half = BlendSmoothFit(1024, 100, 640, 0, 128);
  EXPECT_EQ(half.slope, 832);
  EXPECT_EQ(half.bias, 50);
  EXPECT_EQ(BlendSmoothFit(1024, 100, 640, 0, 0).slope, 640);
}

TEST(ScaleByGainTest, FollowsTheGainAboutThePedestal) {
  // Unchanged gains keep everything.
  EXPECT_EQ(ScaleByGain(640, 300, 4096, 4096, 2048).slope, 640);
  EXPECT_EQ(ScaleByGain(640, 300, 4096, 4096, 2048).bias, 300);
  // Gain doubled: the slope doubles and the pedestal is kept in place.
  const SlopeBias doubled = ScaleByGain(640, 300, 8192, 4096, 2048);
  EXPECT_EQ(doubled.slope, 1280);
  EXPECT_EQ(doubled.bias, -2048 * 8 + 600);
  // A previous gain of 0 or below has no ratio: nothing changes.
  for (const int32_t previous : {0, -4096}) {
    const SlopeBias kept = ScaleByGain(640, 300, 4096, previous, 2048);
    EXPECT_EQ(kept.slope, 640) << previous;
    EXPECT_EQ(kept.bias, 300) << previous;
  }
  // Results beyond the widths are clamped.
  EXPECT_EQ(ScaleByGain(131071, 0, 8192, 1, 2048).slope, kSlopeMax);
  EXPECT_EQ(ScaleByGain(640, 0, 8192, 1, 2048).bias, kBiasMin);
}

TEST(SaturationLevelTest, WhereTheLongImageClips) {
  // Slope 1.0 (1024) and offset 2048 << 3: 4096 + 2048 - 2048.
  EXPECT_EQ(SaturationLevel(12, 1024, 2048 * 8, 10, 3, 2048), 4096);
  // A quarter: 1024 + 2048 - 2048.
  EXPECT_EQ(SaturationLevel(12, 256, 2048 * 8, 10, 3, 2048), 1024);
  // Below the pedestal compares as a large unsigned value.
  EXPECT_EQ(SaturationLevel(12, 0, 0, 10, 3, 2048), 32767);
  EXPECT_EQ(SaturationLevel(14, 131071, 524287, 10, 3, 0), 32767);
}

}  // namespace
}  // namespace varkon::dol
