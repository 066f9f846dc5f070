#include "motion_search/block_match_primitives.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace varkon {
namespace {

using ::testing::Each;
using ::testing::Eq;

TEST(MlbpTransformTest, CodesFollowTheNeighboursAboveTheirMean) {
  // A 5 x 5 image has one coded pixel, (2, 2); its samples sit at the corners and edge
  // middles. Sample order: top-left, top, top-right, right, bottom-right, bottom,
  // bottom-left, left.
  struct Case {
    int samples[8];
    int centre;
    uint8_t code;
  };
  const Case cases[] = {
      {{7, 7, 7, 7, 7, 7, 7, 7}, 200, 0x00},  // all at the mean; the centre is not read
      {{9, 0, 0, 0, 0, 0, 0, 0}, 0, 0x01},    // mean (9 + 1) >> 3 = 1
      {{0, 0, 0, 0, 0, 0, 0, 2}, 0, 0x80},
      {{1, 1, 1, 1, 1, 1, 1, 2}, 0, 0x80},  // mean (9 + 1) >> 3 = 1, only the 2 is above
      {{0, 10, 0, 10, 0, 10, 0, 10}, 0, 0xAA},
      {{1, 1, 1, 1, 1, 1, 1, 8}, 0, 0x80},  // mean (15 + 1) >> 3 = 2
      // The rounding offset is 1: (12 + 1) >> 3 = 1, below the twos (an offset of 4
      // would give 2 and no bit).
      {{2, 2, 2, 2, 2, 2, 0, 0}, 0, 0x3F},
      {{2, 2, 2, 2, 2, 2, 2, 1}, 0, 0x00},  // mean 2: equal is not above
  };
  const int at[8][2] = {{0, 0}, {0, 2}, {0, 4}, {2, 4}, {4, 4}, {4, 2}, {4, 0}, {2, 0}};
  for (const Case& c : cases) {
    std::vector<uint8_t> src(25, 0), dst(25, 0xAA);
    for (int k = 0; k < 8; ++k) src[at[k][0] * 5 + at[k][1]] = static_cast<uint8_t>(c.samples[k]);
    src[12] = static_cast<uint8_t>(c.centre);
    MlbpTransform(src.data(), dst.data(), 5, 5);
    EXPECT_EQ(dst[12], c.code) << "samples starting " << c.samples[0];
    dst[12] = 0xAA;
    EXPECT_THAT(dst, Each(Eq(0xAA))) << "only the inner pixel is written";
  }
}

TEST(MlbpTransformTest, ImagesBelowFiveAreLeftAlone) {
  std::vector<uint8_t> src(4 * 16, 9), dst(4 * 16, 0x55);
  MlbpTransform(src.data(), dst.data(), 16, 4);
  EXPECT_THAT(dst, Each(Eq(0x55)));
  MlbpTransform(src.data(), dst.data(), 4, 16);
  EXPECT_THAT(dst, Each(Eq(0x55)));
}

TEST(MlbpTransformTest, SixteenSquareWritesOnlyRowsAndColumnsTwoToThirteen) {
  std::vector<uint8_t> src(256), dst(256, 0x33);
  for (int i = 0; i < 256; ++i) src[i] = static_cast<uint8_t>((i * 37) % 251);
  MlbpTransform(src.data(), dst.data(), 16, 16);
  for (int r = 0; r < 16; ++r) {
    for (int c = 0; c < 16; ++c) {
      const bool inner = r >= 2 && r <= 13 && c >= 2 && c <= 13;
      if (!inner) {
        EXPECT_EQ(dst[r * 16 + c], 0x33) << r << "," << c;
      }
    }
  }
}

std::vector<uint8_t> Patch(uint8_t fill) { return std::vector<uint8_t>(256, fill); }

TEST(TemplateVarianceTest, TakesTheMaskTheCostDoesNotUse) {
  // Grey: the inner 12 x 12 square; MLBP: the 208-pixel disc.
  std::vector<uint8_t> checker = Patch(0);
  for (int r = 0; r < 16; ++r) {
    for (int c = 0; c < 16; ++c) checker[r * 16 + c] = (r + c) % 2 ? 2 : 0;
  }
  // Outside the inner square but inside the disc, so only MLBP sees it.
  std::vector<uint8_t> ring = Patch(0);
  ring[0 * 16 + 7] = 208;
  struct Case {
    std::vector<uint8_t> patch;
    int32_t feature;
    int32_t variance;
  };
  const Case cases[] = {
      {Patch(77), kGrayFeature, 0},
      {Patch(77), kMlbpFeature, 0},
      {checker, kGrayFeature, 1},  // mean 1, mean square 2
      {checker, kMlbpFeature, 1},
      {ring, kGrayFeature, 0},
      // n 208, s 208, q 208²: 208 - 1.
      {ring, kMlbpFeature, 207},
      {checker, 5, 1},  // unknown codes behave as grey
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TemplateVariance(c.patch.data(), c.feature), c.variance) << c.feature;
  }
}

TEST(WindowCostTest, DiscAndInnerSquareWeights) {
  const std::vector<uint8_t> zero = Patch(0);
  struct Case {
    int r, c;  // the one differing pixel of the image window (-1: all differ)
    uint32_t disc, inner;
  };
  const Case cases[] = {
      {-1, -1, 208 * 4, 144 * 4},
      {0, 0, 0, 0},  // corner: in neither mask
      {0, 7, 4, 0},  // disc only
      {2, 2, 4, 4},  // both
      {8, 0, 4, 0},  // left edge of the disc's middle rows
      {13, 13, 4, 4},
  };
  for (const Case& c : cases) {
    // A 20 x 18 image with the window at (3, 1), stride 20.
    std::vector<uint8_t> image(20 * 18, 0);
    for (int r = 0; r < 16; ++r) {
      for (int col = 0; col < 16; ++col) {
        if (c.r < 0 || (r == c.r && col == c.c)) image[(1 + r) * 20 + 3 + col] = 2;
      }
    }
    EXPECT_EQ(DiscWeightedSsd(zero.data(), image.data(), 20, 3, 1), c.disc) << c.r << "," << c.c;
    EXPECT_EQ(InnerSquareSsd(zero.data(), image.data(), 20, 3, 1), c.inner) << c.r << "," << c.c;
  }
}

TEST(PrepareSearchRegionTest, PadsThePartsOutsideTheImageWithoutStretching) {
  // Image 100 x 50 whose pixels hold their column + 1 (so no visible pixel is 0).
  constexpr int kW = 100, kH = 50;
  std::vector<uint8_t> image(kW * kH);
  for (int r = 0; r < kH; ++r) {
    for (int c = 0; c < kW; ++c) image[r * kW + c] = static_cast<uint8_t>(c + 1);
  }
  struct Case {
    double box[4];
    int width, height;  // destination, one pixel per image pixel
    int zero_left, zero_right, zero_top, zero_bottom;
    int first_column;  // image column at the first visible destination column
  };
  const Case cases[] = {
      {{-0.1, 0, 0.3, 1}, 30, 50, 10, 0, 0, 0, 0},
      {{0.8, 0, 0.3, 1}, 30, 50, 0, 10, 0, 0, 80},
      {{0.2, -0.2, 0.3, 1}, 30, 50, 0, 0, 10, 0, 20},
      {{0.2, 0.2, 0.3, 1}, 30, 50, 0, 0, 0, 10, 20},
      // Wider than the image on both sides: the whole image sits between equal pads.
      {{-0.25, 0, 1.5, 1}, 150, 50, 25, 25, 0, 0, 0},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> dst(c.width * c.height, 0xEE);
    ASSERT_TRUE(
        PrepareSearchRegion(image.data(), kW, kH, c.box, dst.data(), c.width, c.height).ok());
    for (int r = 0; r < c.height; ++r) {
      for (int col = 0; col < c.width; ++col) {
        const bool pad = col < c.zero_left || col >= c.width - c.zero_right || r < c.zero_top ||
                         r >= c.height - c.zero_bottom;
        const int expected = pad ? 0 : c.first_column + (col - c.zero_left) + 1;
        ASSERT_EQ(dst[r * c.width + col], expected)
            << "box left " << c.box[0] << " at " << r << "," << col;
      }
    }
  }
}

TEST(PrepareSearchRegionTest, BoxOutsideTheImageGivesZeros) {
  std::vector<uint8_t> image(40 * 30, 9);
  const double boxes[][4] = {
      {1.2, 0.1, 0.3, 0.3}, {-0.5, 0.1, 0.3, 0.3}, {0.1, 1.5, 0.2, 0.2}, {0.1, 0.1, 1e-9, 0.3}};
  for (const auto& box : boxes) {
    std::vector<uint8_t> dst(24 * 24, 0xEE);
    ASSERT_TRUE(PrepareSearchRegion(image.data(), 40, 30, box, dst.data(), 24, 24).ok());
    EXPECT_THAT(dst, Each(Eq(0))) << box[0] << "," << box[1];
  }
}

TEST(PrepareSearchRegionTest, RefusesNullsAndSizesBelowOne) {
  std::vector<uint8_t> image(16, 1), dst(16, 0xEE);
  const double box[4] = {0, 0, 1, 1};
  struct Case {
    const uint8_t* image;
    uint8_t* dst;
    int w, h, dw, dh;
  };
  const Case cases[] = {
      {nullptr, dst.data(), 4, 4, 4, 4},      {image.data(), nullptr, 4, 4, 4, 4},
      {image.data(), dst.data(), 0, 4, 4, 4}, {image.data(), dst.data(), 4, -1, 4, 4},
      {image.data(), dst.data(), 4, 4, 0, 4}, {image.data(), dst.data(), 4, 4, 4, 0}};
  for (const Case& c : cases) {
    EXPECT_EQ(PrepareSearchRegion(c.image, c.w, c.h, box, c.dst, c.dw, c.dh).code(), -3);
  }
  EXPECT_THAT(dst, Each(Eq(0xEE)));
}

TEST(DiamondSearchTest, SixteenSquareRegionGivesTheStartOnly) {
  std::vector<uint8_t> templ = Patch(0), region(256, 1), codes(256);
  int32_t motion[2] = {7, 7};
  EXPECT_EQ(
      DiamondSearch(templ.data(), region.data(), codes.data(), 16, 16, 16, motion, kGrayFeature),
      208);
  EXPECT_EQ(motion[0], 0);
  EXPECT_EQ(motion[1], 0);
}

TEST(DiamondSearchTest, FlatCostsWalkToTheTopLeft) {
  for (int32_t feature : {kGrayFeature, kMlbpFeature}) {
    std::vector<uint8_t> templ = Patch(3), region(24 * 24, 3), codes(24 * 24);
    int32_t motion[2] = {0, 0};
    (void)DiamondSearch(templ.data(), region.data(), codes.data(), 24, 24, 16, motion, feature);
    EXPECT_EQ(motion[0], -4) << feature;
    EXPECT_EQ(motion[1], -4) << feature;
  }
}

TEST(DiamondSearchTest, RegionWithoutAWindowKeepsTheMotion) {
  std::vector<uint8_t> templ = Patch(0), region(15 * 40, 0), codes(15 * 40);
  int32_t motion[2] = {5, -5};
  EXPECT_EQ(
      DiamondSearch(templ.data(), region.data(), codes.data(), 15, 40, 16, motion, kGrayFeature),
      kNoMatchCost);
  EXPECT_EQ(
      DiamondSearch(templ.data(), region.data(), codes.data(), 40, 15, 16, motion, kMlbpFeature),
      kNoMatchCost);
  EXPECT_EQ(motion[0], 5);
  EXPECT_EQ(motion[1], -5);
}

}  // namespace
}  // namespace varkon
