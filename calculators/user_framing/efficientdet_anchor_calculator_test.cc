/*
 * Checks anchor generation through the calculator's ports and box decoding through the plain
 * functions. The calculator tests fill the input lists, open, and compare the output list by its
 * size or its numbers; one goes on to change the size between Process calls. The decoding test
 * skips the calculator, generates anchors directly, encodes known boxes against them and expects
 * the decoder to give those boxes back as corners. Anchors are flat lists throughout, four numbers
 * each, so sizes and indexes are multiples of four.
 */
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "calculators/testing/calculator_harness.h"
#include "calculators/user_framing/efficientdet_anchors.h"
#include "calculators/user_framing/efficientdet_box_decoding.h"

namespace varkon {
namespace {

using ::testing::DoubleNear;
using ::testing::ElementsAre;
using ::testing::Pointwise;

constexpr const char* kAnchors = "varkon::EfficientdetAnchorCalculator";

// One row of settings with the status code Open must return. The last field counts numbers in the
// output, not anchors, so it is four times the anchor count; it is 0 for a refusal and also for a
// successful Open without a size.
struct OpenCase {
  const char* what;
  std::vector<double> levels, strides, ratios;
  std::vector<double> image_size;
  int32_t code;
  size_t anchor_numbers;
};

TEST(EfficientdetAnchorTest, OpenMakesAnchorsOrRefusesSettings) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::vector<double> levels{3, 4, 5, 6, 7};
  const std::vector<double> pairs{1, 1, 1.4, 0.7, 0.7, 1.4};
  // At 512 x 512, strides 8 to 128 give 4096 + 1024 + 256 + 64 + 16 = 5456 positions. Three scales
  // times three ratios make 9 anchors at each, so 49104 anchors or 196416 numbers. At 4096 x 4096
  // that grows 64 times to 3142656 anchors, still under the bound of 2^22, while stride 1 alone
  // would need 4096 x 4096 x 9. Level -30 is refused as a stride, since 2^-30 is below one pixel.
  const OpenCase cases[] = {
      {"defaults at 512 x 512", levels, {}, pairs, {512, 512}, 0, 196416},
      {"strides instead of levels", {}, {8, 16, 32, 64, 128}, pairs, {512, 512}, 0, 196416},
      {"strides win over levels", {0}, {128}, pairs, {512, 512}, 0, 16 * 9 * 4},
      {"one ratio pair", levels, {}, {1, 1}, {512, 512}, 0, 196416 / 3},
      {"size still unknown", levels, {}, pairs, {}, 0, 0},
      {"odd ratios", levels, {}, {1, 1, 1.4}, {512, 512}, -8, 0},
      {"zero stride", levels, {8, 0}, pairs, {512, 512}, -8, 0},
      {"negative stride", levels, {-8}, pairs, {512, 512}, -8, 0},
      {"sub-pixel stride", levels, {0.5}, pairs, {512, 512}, -8, 0},
      {"level far below zero", {3, -30}, {}, pairs, {512, 512}, -8, 0},
      {"NaN stride", levels, {nan}, pairs, {512, 512}, -8, 0},
      // Sizes that would loop for ever or take gigabytes.
      {"astronomical height", levels, {}, pairs, {1e300, 1}, -8, 0},
      {"30000 x 30000", levels, {}, pairs, {30000, 30000}, -8, 0},
      {"infinite width", levels, {}, pairs, {512, std::numeric_limits<double>::infinity()}, -8, 0},
      {"NaN height", levels, {}, pairs, {nan, 512}, -8, 0},
      {"largest side", levels, {}, pairs, {4096, 4096}, 0, 196416 * 64},
      {"too many anchors at stride 1", levels, {1}, pairs, {4096, 4096}, -8, 0},
  };
  for (const OpenCase& c : cases) {
    // A new harness for each row keeps the settings and output of one case out of the next.
    testing::CalculatorHarness anchors;
    ASSERT_TRUE(anchors.Create(kAnchors).ok());
    *anchors.Port("pyramid_levels").list_value = c.levels;
    *anchors.Port("strides").list_value = c.strides;
    *anchors.Port("ratios").list_value = c.ratios;
    *anchors.Port("image_size").list_value = c.image_size;
    EXPECT_EQ(anchors.calculator->SetupInterfaceAndOpen(&anchors.interface).code(), c.code)
        << c.what;
    EXPECT_EQ(anchors.Port("anchors").list_value->size(), c.anchor_numbers) << c.what;
  }
}

// Pins the order of the anchors, which a decoder relies on when it pairs regression i with anchor
// i. The size stays at 512 x 512 with the default settings, so the first level has 64 x 64
// positions.
TEST(EfficientdetAnchorTest, AnchorsRunLevelByLevelRowByRowScalesOuterRatiosInner) {
  testing::CalculatorHarness anchors;
  ASSERT_TRUE(anchors.Create(kAnchors).ok());
  *anchors.Port("image_size").list_value = {512, 512};
  ASSERT_TRUE(anchors.calculator->SetupInterfaceAndOpen(&anchors.interface).ok());
  const std::vector<double>& a = *anchors.Port("anchors").list_value;
  ASSERT_EQ(a.size(), 196416u);
  auto anchor = [&a](size_t i) {
    return std::vector<double>(a.begin() + 4 * i, a.begin() + 4 * i + 4);
  };
  // The first centre lies half a stride in, 4 / 512 = 0.0078125, and the side is scale 4 times
  // stride 8, so 32 / 512 = 0.0625.
  EXPECT_THAT(anchor(0), Pointwise(DoubleNear(1e-12), {0.0078125, 0.0078125, 0.0625, 0.0625}));
  // Same centre with the ratio pair 1.4 and 0.7: width 0.0625 x 1.4 = 0.0875, height 0.0625 x 0.7
  // = 0.04375.
  EXPECT_THAT(anchor(1), Pointwise(DoubleNear(1e-12), {0.0078125, 0.0078125, 0.0875, 0.04375}));
  // Anchor 3 is the second scale's first ratio, 9 the next position on the row, 9 x 64 the
  // next row, 9 x 64 x 64 the first of stride 16.
  EXPECT_THAT(anchor(3), Pointwise(DoubleNear(1e-12),
                                   {0.0078125, 0.0078125, 0.0625 * 1.2599, 0.0625 * 1.2599}));
  EXPECT_THAT(anchor(9), Pointwise(DoubleNear(1e-12), {12 / 512.0, 4 / 512.0, 0.0625, 0.0625}));
  EXPECT_THAT(anchor(9 * 64),
              Pointwise(DoubleNear(1e-12), {4 / 512.0, 12 / 512.0, 0.0625, 0.0625}));
  // Stride 16 starts again at half a stride, 8 pixels, with a side of 4 x 16 = 64 pixels.
  EXPECT_THAT(anchor(9 * 64 * 64),
              Pointwise(DoubleNear(1e-12), {8 / 512.0, 8 / 512.0, 0.125, 0.125}));
}

TEST(EfficientdetAnchorTest, ProcessRegeneratesOnlyWhenTheSizeChanges) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  testing::CalculatorHarness anchors;
  ASSERT_TRUE(anchors.Create(kAnchors).ok());
  *anchors.Port("strides").list_value = {256};
  *anchors.Port("scales").list_value = {1};
  *anchors.Port("ratios").list_value = {1, 1};
  *anchors.Port("image_size").list_value = {512, 256};
  ASSERT_TRUE(anchors.calculator->SetupInterfaceAndOpen(&anchors.interface).ok());
  std::vector<double>& out = *anchors.Port("anchors").list_value;
  std::vector<double>& size = *anchors.Port("image_size").list_value;
  // Height 512 and width 256 at stride 256 give two rows of one position. The 1024 pixel side is
  // divided by each image side separately, so it is 4 wide and 2 high; the centres lie at 128 /
  // 512 and 384 / 512 down the image. The unequal sides would expose swapped axes.
  EXPECT_THAT(out, ElementsAre(0.5, 0.25, 4, 2, 0.5, 0.75, 4, 2));

  struct Frame {
    std::vector<double> size;
    std::vector<double> anchors;
  };
  // A single number can't be a list of anchors, so finding it after Process proves that the output
  // was not written.
  const std::vector<double> kMarker{-1};
  // The rows depend on their order, because each size is compared with the one before it, and the
  // first with the size given to Open. The second NaN row would keep the marker if NaN counted as
  // equal to itself. The valid rows after refused ones show that a bad size doesn't stop later
  // generation.
  const Frame frames[] = {
      {{512, 256}, kMarker},  // unchanged: the output is left alone
      {{256, 256}, {0.5, 0.5, 4, 4}},
      {{256}, {}},  // not [height, width]: no anchors, nothing read past the end
      {{}, {}},
      {{256, 256}, {0.5, 0.5, 4, 4}},
      {{nan, 256}, {}},  // NaN always differs
      {{nan, 256}, {}},
      {{256, 256}, {0.5, 0.5, 4, 4}},
      {{1e300, 1}, {}},  // beyond the bounds: none, and at once
  };
  for (const Frame& f : frames) {
    size = f.size;
    out = kMarker;
    ASSERT_TRUE(anchors.Process().ok());
    EXPECT_EQ(out, f.anchors) << ::testing::PrintToString(f.size);
  }
}

// Open appends the ratio pairs one by one, so it has to reset the settings first. Without that, a
// second Open would hold six pairs and give 392832 numbers.
TEST(EfficientdetAnchorTest, OpenAgainStartsFromTheSettings) {
  testing::CalculatorHarness anchors;
  ASSERT_TRUE(anchors.Create(kAnchors).ok());
  *anchors.Port("image_size").list_value = {512, 512};
  ASSERT_TRUE(anchors.calculator->SetupInterfaceAndOpen(&anchors.interface).ok());
  ASSERT_TRUE(anchors.calculator->Open(&anchors.interface).ok());
  EXPECT_EQ(anchors.Port("anchors").list_value->size(), 196416u);
}

// Boxes encoded as regressions against the generated anchors decode back to themselves.
TEST(EfficientdetBoxDecodingTest, RoundTripOverGeneratedAnchors) {
  AnchorSettings settings;
  settings.strides = {8, 16, 32, 64, 128};
  settings.scales = {1, 1.2599, 1.5874};
  settings.ratios = {{1, 1}, {1.4, 0.7}, {0.7, 1.4}};
  const std::vector<double> anchors = GenerateAnchors(settings, 128, 256);
  const size_t count = anchors.size() / 4;
  // Height comes first: 128 x 256 at stride 8 has 16 rows of 32 positions, and at stride 128 one
  // row of 2. That makes 682 positions and 6138 anchors.
  ASSERT_EQ(count, (16 * 32 + 8 * 16 + 4 * 8 + 2 * 4 + 1 * 2) * 9u);

  std::vector<float> zeros(4 * count, 0.0f), regression(4 * count), boxes(4 * count);
  std::vector<float> expected(4 * count);
  for (size_t i = 0; i < count; ++i) {
    const double* a = &anchors[4 * i];
    // A box of its own near each anchor: shifted by up to half its size, scaled 0.5 to 2.
    const double cx = a[0] + a[2] * (static_cast<double>(i % 7) / 7 - 0.5);
    // The moduli 7, 5, 4 and 3 share no factor, so the mix of shifts and sizes repeats only after
    // 420 anchors.
    const double cy = a[1] + a[3] * (static_cast<double>(i % 5) / 5 - 0.5);
    const double w = a[2] * (0.5 + static_cast<double>(i % 4) / 2);
    const double h = a[3] * (2.0 - static_cast<double>(i % 3) / 2);
    // The inverse of the decoding: shifts in units of the anchor's size, sizes as logarithms of
    // the ratio. For anchor 0 this gives -0.5, -0.5, log 0.5 and log 2.
    regression[4 * i + 0] = static_cast<float>((cx - a[0]) / a[2]);
    regression[4 * i + 1] = static_cast<float>((cy - a[1]) / a[3]);
    regression[4 * i + 2] = static_cast<float>(std::log(w / a[2]));
    regression[4 * i + 3] = static_cast<float>(std::log(h / a[3]));
    // The decoder returns corners (left, top, right, bottom), not the centre and size that anchors
    // use.
    expected[4 * i + 0] = static_cast<float>(cx - w / 2);
    expected[4 * i + 1] = static_cast<float>(cy - h / 2);
    expected[4 * i + 2] = static_cast<float>(cx + w / 2);
    expected[4 * i + 3] = static_cast<float>(cy + h / 2);
  }
  DecodeBoxes(anchors.data(), regression.data(), count, boxes.data());
  EXPECT_THAT(boxes, Pointwise(::testing::FloatNear(1e-5f), expected));

  // A zero regression means no shift and a factor of exp(0) = 1, so each box must be its own
  // anchor in corner form.
  DecodeBoxes(anchors.data(), zeros.data(), count, boxes.data());
  for (size_t i = 0; i < count; ++i) {
    const double* a = &anchors[4 * i];
    const std::vector<double> corners{a[0] - a[2] / 2, a[1] - a[3] / 2, a[0] + a[2] / 2,
                                      a[1] + a[3] / 2};
    ASSERT_THAT(std::vector<float>(boxes.begin() + 4 * i, boxes.begin() + 4 * i + 4),
                Pointwise(::testing::FloatNear(1e-6f), corners))
        << "anchor " << i;
  }
  // A case worked by hand, independent of the generator: 0.5 - 0.2 / 2 = 0.4 and 0.5 - 0.1 / 2 =
  // 0.45 for the first corner.
  const double anchor[] = {0.5, 0.5, 0.2, 0.1};
  const float none[4] = {};
  float box[4];
  DecodeBoxes(anchor, none, 1, box);
  EXPECT_THAT(box, Pointwise(::testing::FloatNear(1e-7f), {0.4f, 0.45f, 0.6f, 0.55f}));
}

}  // namespace
}  // namespace varkon
