// The long exposure's saturation tracking and the distance reciprocals.
#include "calculators/dol/dol_saturation_tracking.h"

#include <gtest/gtest.h>

namespace varkon::dol {
namespace {

struct TrackCase {
  const char* name;
  SaturationTrack previous;
  bool ramp;  // d_ml[p] = 100 p, else all 0
  int32_t update_limit, transition;
  SaturationTrack next;
};

TEST(SaturationTrackingTest, FollowsTheFirstBinsPast2048And1024) {
  const TrackCase cases[] = {
      // No bin passes: the levels go to bins 31 and 29 at full weight.
      {"no_bin_passes", {2048, 2048, 64}, false, 128, 16, {3968, 496, 9}},
      // Bins 21 and 11; a change of 3 steps weighs 224.
      {"ramp", {2048, 2048, 64}, true, 128, 16, {2608, 326, 14}},
      // Downward changes count in steps half as large.
      {"falling", {3000, 300, 64}, true, 128, 16, {2766, 346, 13}},
      // A limit of 0 still tracks, with weight (3 x 256 + 2) >> 2.
      {"limit_0", {2048, 2048, 64}, true, 0, 16, {2528, 316, 14}},
      // Full level and bias meet: the coefficient keeps its value.
      {"levels_meet", {3968, 5000, 77}, false, 128, 128, {3968, 3968, 77}},
  };
  for (const TrackCase& c : cases) {
    int32_t d_ml[32];
    for (int p = 0; p < 32; ++p) d_ml[p] = c.ramp ? 100 * p : 0;
    const SaturationTrack next = TrackSaturation(c.previous, d_ml, 12, c.update_limit, c.transition);
    EXPECT_EQ(next.full, c.next.full) << c.name;
    EXPECT_EQ(next.bias, c.next.bias) << c.name;
    EXPECT_EQ(next.coefficient, c.next.coefficient) << c.name;
  }
}

TEST(DistanceReciprocalTest, RoundedAndLimited) {
  EXPECT_EQ(DistanceReciprocal(0), 0);
  EXPECT_EQ(DistanceReciprocal(-3), 0);
  EXPECT_EQ(DistanceReciprocal(16), 4095);  // 4096, limited
  EXPECT_EQ(DistanceReciprocal(17), 3855);  // 3855.06
  EXPECT_EQ(DistanceReciprocal(256), 256);
  EXPECT_EQ(DistanceReciprocal(4095), 16);
}

}  // namespace
}  // namespace varkon::dol
