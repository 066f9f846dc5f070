// The blend's border sizes and the short image's saturation settings.
#include "calculators/dol/dol_blend_params.h"

#include <gtest/gtest.h>

namespace varkon::dol {
namespace {

// The default tile makes blocks of 32 columns and 8 rows. Width 1928 leaves 8 columns, giving 10,
// while 1920 divides evenly and gives 32 + 2 = 34.
TEST(BlendBordersTest, RowsAndColumnsOfTheLastTiles) {
  const struct {
    uint32_t width, height;
    int32_t rows, cols;
  } cases[] = {{1928, 1088, 10, 10}, {1920, 1080, 10, 34}, {70, 38, 8, 8}, {64, 48, 10, 34},
               {24, 20, 6, 26}};
  for (const auto& c : cases) {
    const BlendBorders b = ComputeBorders(c.width, c.height);
    EXPECT_EQ(b.last_rows, c.rows) << c.width << "x" << c.height;
    EXPECT_EQ(b.last_cols, c.cols) << c.width << "x" << c.height;
  }
}

TEST(ShortSaturationTest, WeightAndLevelPerChannel) {
  const int32_t slope[4] = {640, 1024, 256, 131071};
  const int32_t reciprocal[4] = {1638, 1024, 4096, 8};
  const int32_t bias[4] = {0, 16384, -20000, 524287};
  const ShortSaturation s = ComputeShortSaturation(slope, reciprocal, bias, 64, 2048);
  EXPECT_EQ(s.weight[0], 102);  // (1638 x 64 + 512) >> 10
  EXPECT_EQ(s.weight[1], 64);
  EXPECT_EQ(s.weight[2], 255);  // 256, limited
  // (8 x 64 + 512) >> 10: exactly one half rounds up.
  EXPECT_EQ(s.weight[3], 1);
  EXPECT_EQ(s.level[0], 1280);          // (640 x 2048 + 512) >> 10
  EXPECT_EQ(s.level[1], 2048 + 2048);   // plus the bias in whole units
  EXPECT_EQ(s.level[2], 0);             // 512 - 2500, limited
  // 262142 from the slope plus 65536 from the bias, limited to the top of the range.
  EXPECT_EQ(s.level[3], 16383);
}

}  // namespace
}  // namespace varkon::dol
