// The noise table the sharpening kernels take.
#include "calculators/cas/noise_table.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace varkon {
namespace {

using ::testing::ElementsAreArray;

TEST(NoiseTableTest, ReciprocalMantissas) {
  // The shift makes neighbours share a result: 128 and 129 both have m = 64 and give 126, while
  // 130 has m = 65 and gives 124. For 127, 8064 / 127 is 63.496, just under the half, so it rounds
  // down to 63.
  const std::pair<int32_t, int32_t> cases[] = {{2, 126},   {3, 84},   {4, 126},    {5, 101},
                                               {64, 126},  {127, 63}, {128, 126},  {129, 126},
                                               {130, 124}, {511, 63}, {1024, 126}, {2047, 63}};
  for (const auto& [x, r] : cases) EXPECT_EQ(ReciprocalMantissa(x), r) << x;
  // Every x in range gives 126 x 2^e / m to within a half.
  for (int32_t x = 2; x <= 2047; ++x) {
    // The exponent is worked out again here and the division done in floating point, so the
    // integer rounding is checked against an independent value.
    const int l = 31 - __builtin_clz(x), s = std::max(0, l - 6);
    EXPECT_NEAR(ReciprocalMantissa(x), 126.0 * (1 << (l - s)) / (x >> s), 0.5) << x;
  }
}

// These entries already lie within the limits, so lut must come back unchanged. For 105, lg is 6
// and rm is 126 x 64 / 105 = 76.8, rounded to 77.
TEST(NoiseTableTest, TheDefaultTable) {
  const int32_t lut[16] = {2, 32, 105, 129, 135, 116, 106, 105, 101, 91, 70, 63, 55, 52, 33, 2};
  const NoiseTable table = MakeNoiseTable(lut);
  EXPECT_THAT(table.lut, ElementsAreArray(lut));
  EXPECT_THAT(table.lg, ElementsAreArray({1, 5, 6, 7, 7, 6, 6, 6, 6, 6, 6, 5, 5, 5, 5, 1}));
  EXPECT_THAT(table.rm, ElementsAreArray({126, 126, 77, 126, 120, 70, 76, 77, 80, 89, 115, 64, 73,
                                          78, 122, 126}));
}

// Values below 2, negative ones included, become 2, and 2048 and 5000 become 2047; lg and rm must
// follow the limited value.
TEST(NoiseTableTest, EntriesAreClampedToTwoThrough2047) {
  const int32_t lut[16] = {0, 1, 2, 3, 5000, -7, 2047, 2048, 0, 0, 0, 0, 0, 0, 0, 0};
  const NoiseTable table = MakeNoiseTable(lut);
  const std::tuple<int, int32_t, int32_t, int32_t> cases[] = {
      {0, 2, 1, 126},    {1, 2, 1, 126}, {2, 2, 1, 126},    {3, 3, 1, 84},
      {4, 2047, 10, 63}, {5, 2, 1, 126}, {6, 2047, 10, 63}, {7, 2047, 10, 63}};
  for (const auto& [i, value, lg, rm] : cases) {
    EXPECT_EQ(table.lut[i], value) << i;
    EXPECT_EQ(table.lg[i], lg) << i;
    EXPECT_EQ(table.rm[i], rm) << i;
  }
}

}  // namespace
}  // namespace varkon
