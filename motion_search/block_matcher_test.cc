#include "motion_search/block_matcher.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "logging/log.h"
#include "motion_search/block_match_primitives.h"
#include "testing/log_capture.h"

namespace varkon {
namespace {

// A smooth random texture: noise blurred so that the search surface has a basin around
// the true shift, stretched over the full byte range.
cv::Mat Texture(int width, int height, uint64_t seed) {
  cv::Mat noise(height, width, CV_32F);
  cv::RNG rng(seed);
  rng.fill(noise, cv::RNG::UNIFORM, 0.0, 1.0);
  cv::GaussianBlur(noise, noise, cv::Size(0, 0), 2.5);
  cv::Mat texture;
  cv::normalize(noise, texture, 0, 255, cv::NORM_MINMAX, CV_8U);
  return texture;
}

// The 16 x 16 patch of a box of the frame, cut as the tracker's registration cuts it.
std::vector<uint8_t> PatchOf(const cv::Mat& frame, const cv::Rect& box) {
  cv::Mat patch;
  cv::resize(frame(box), patch, cv::Size(16, 16), 0, 0, cv::INTER_NEAREST);
  return std::vector<uint8_t>(patch.begin<uint8_t>(), patch.end<uint8_t>());
}

TEST(BlockMatcherTest, FindsAKnownShiftOfATexturedSquare) {
  constexpr int kW = 320, kH = 240;
  const cv::Mat texture = Texture(kW + 64, kH + 64, 11);
  struct Case {
    int32_t feature;
    int side;    // box side in image pixels; the region has 16 / side pixels per pixel
    int dx, dy;  // shift per frame in image pixels
  };
  const Case cases[] = {
      {kGrayFeature, 16, 2, 0},  {kGrayFeature, 16, 0, -3}, {kGrayFeature, 16, -1, 2},
      {kGrayFeature, 48, 3, -3}, {kGrayFeature, 48, -6, 0}, {kMlbpFeature, 16, 2, 0},
      {kMlbpFeature, 16, 0, -3}, {kMlbpFeature, 16, -1, 2}, {kMlbpFeature, 48, 3, 3},
      {kMlbpFeature, 48, 0, 6},
  };
  for (const Case& c : cases) {
    // The square sits at (120, 90) in frame 0 and moves by (dx, dy) per frame; the search
    // is made around the registered box, so frame k shows k times the shift.
    const cv::Rect registered(120, 90, c.side, c.side);
    const auto frame_at = [&](int k) {
      return texture(cv::Rect(32 - k * c.dx, 32 - k * c.dy, kW, kH)).clone();
    };
    const std::vector<uint8_t> patch = PatchOf(frame_at(0), registered);
    const double scale_x = 16.0 / kW / (double(c.side) / kW);
    const double scale_y = 16.0 / kH / (double(c.side) / kH);
    BlockMatcher matcher(patch.data(), scale_x, scale_y, 320000, c.feature);
    ASSERT_GT(matcher.threshold(), 0);
    const double w = double(c.side) / kW, h = double(c.side) / kH;
    const double search[4] = {double(registered.x) / kW - 0.25 * w,
                              double(registered.y) / kH - 0.25 * h, 1.5 * w, 1.5 * h};
    // The search region covers a quarter of the box on each side: two shifts stay inside.
    for (int k = 0; k <= 2; ++k) {
      if (std::abs(k * c.dx) * 16 > 4 * c.side || std::abs(k * c.dy) * 16 > 4 * c.side) break;
      const cv::Mat frame = frame_at(k);
      const BlockMatchResult result = matcher.Search(frame.data, kW, kH, search);
      SCOPED_TRACE(::testing::Message() << "feature " << c.feature << " side " << c.side
                                        << " shift " << c.dx << "," << c.dy << " frame " << k);
      ASSERT_FALSE(matcher.lost());
      EXPECT_NEAR(result.displacement_x * kW, k * c.dx, 1e-9);
      EXPECT_NEAR(result.displacement_y * kH, k * c.dy, 1e-9);
      EXPECT_NEAR(result.left * kW, registered.x + k * c.dx, 1e-9);
      EXPECT_NEAR(result.top * kH, registered.y + k * c.dy, 1e-9);
      EXPECT_NEAR(result.width * kW, c.side, 1e-9);
      EXPECT_NEAR(result.height * kH, c.side, 1e-9);
    }
  }
}

TEST(BlockMatcherTest, LosesAnObjectThatIsGone) {
  constexpr int kW = 160, kH = 120;
  const cv::Mat frame = Texture(kW, kH, 5);
  const std::vector<uint8_t> patch = PatchOf(frame, cv::Rect(60, 50, 16, 16));
  const double search[4] = {56.0 / kW, 46.0 / kH, 24.0 / kW, 24.0 / kH};
  // The codes' variance includes the zero border inside the disc, so the default threshold
  // takes nearly any texture for them; a factor of 10 tells one texture from another.
  for (int32_t feature : {kGrayFeature, kMlbpFeature}) {
    BlockMatcher matcher(patch.data(), 1.0, 1.0, feature == kMlbpFeature ? 12960 : 320000, feature);
    EXPECT_FALSE(matcher.lost()) << "a new matcher is not lost";
    (void)matcher.Search(frame.data, kW, kH, search);
    EXPECT_FALSE(matcher.lost());
    // Grey: the negative of the frame, every pixel far from the template; the codes: a
    // texture of another grain.
    cv::Mat other = 255 - frame;
    if (feature == kMlbpFeature) {
      other = cv::Mat(kH, kW, CV_8U);
      cv::RNG(3).fill(other, cv::RNG::UNIFORM, 0, 256);
    }
    const BlockMatchResult result = matcher.Search(other.data, kW, kH, search);
    EXPECT_TRUE(matcher.lost()) << feature;
    EXPECT_EQ(result.left, 0);
    EXPECT_EQ(result.width, 0);
    EXPECT_EQ(result.displacement_x, 0);
  }
}

TEST(BlockMatcherTest, ThresholdFactorIsTheTruncatedQuotientOf1296) {
  std::vector<uint8_t> patch(256);
  for (int i = 0; i < 256; ++i) patch[i] = static_cast<uint8_t>((i % 16) * 8);
  const int32_t variance = TemplateVariance(patch.data(), kGrayFeature);
  ASSERT_GT(variance, 0);
  struct Case {
    int32_t search_threshold;
    int64_t factor;
  };
  for (const Case& c : {Case{320000, 246}, Case{1296, 1}, Case{1295, 0}, Case{-1296, -1},
                        // Widened before the product instead of overflowing 32 bits.
                        Case{2000000000, 1543209}}) {
    BlockMatcher matcher(patch.data(), 1, 1, c.search_threshold, kGrayFeature);
    EXPECT_EQ(matcher.threshold(), variance * c.factor) << c.search_threshold;
  }
  // Factor 0: even the exact place is not below the threshold.
  BlockMatcher matcher(patch.data(), 1, 1, 1295, kGrayFeature);
  std::vector<uint8_t> image(24 * 24, 0);
  for (int r = 0; r < 16; ++r) {
    for (int c = 0; c < 16; ++c) image[(r + 4) * 24 + c + 4] = patch[r * 16 + c];
  }
  const double box[4] = {0, 0, 1, 1};
  (void)matcher.Search(image.data(), 24, 24, box);
  EXPECT_TRUE(matcher.lost());
}

TEST(BlockMatcherTest, MlbpTemplateHasAZeroBorderAndUniformPatchesAreNeverFound) {
  std::vector<uint8_t> patch(256);
  for (int i = 0; i < 256; ++i) patch[i] = static_cast<uint8_t>((i * 53) % 256);
  BlockMatcher mlbp(patch.data(), 1, 1, 320000, kMlbpFeature);
  for (int r = 0; r < 16; ++r) {
    for (int c = 0; c < 16; ++c) {
      if (r < 2 || r > 13 || c < 2 || c > 13) {
        EXPECT_EQ(mlbp.templ()[r * 16 + c], 0);
      }
    }
  }
  const std::vector<uint8_t> flat(256, 128);
  BlockMatcher uniform(flat.data(), 1, 1, 320000, kGrayFeature);
  EXPECT_EQ(uniform.threshold(), 0);
  std::vector<uint8_t> image(24 * 24, 128);
  const double box[4] = {0, 0, 1, 1};
  (void)uniform.Search(image.data(), 24, 24, box);
  EXPECT_TRUE(uniform.lost());
}

TEST(BlockMatcherTest, RegionsTooSmallForAWindowFailEvenUnderAHugeThreshold) {
  std::vector<uint8_t> patch(256);
  for (int i = 0; i < 256; ++i) patch[i] = static_cast<uint8_t>(i);
  BlockMatcher matcher(patch.data(), 1, 1, 2000000000, kGrayFeature);
  ASSERT_GT(matcher.threshold(), 2147483647);
  std::vector<uint8_t> image(64 * 64, 7);
  const double boxes[][4] = {{0.1, 0.1, 0.2, 0.2}, {0.1, 0.1, 0, 0.5}, {0.1, 0.1, -1, 0.5}};
  for (const auto& box : boxes) {
    (void)matcher.Search(image.data(), 64, 64, box);
    EXPECT_TRUE(matcher.lost()) << box[2];
  }
  (void)matcher.Search(image.data(), 0, 0, boxes[0]);
  EXPECT_TRUE(matcher.lost());
}

TEST(BlockMatcherTest, TraceLineShowsTheBoxCostThresholdAndMotion) {
  std::vector<uint8_t> patch(256);
  for (int i = 0; i < 256; ++i) patch[i] = static_cast<uint8_t>((i % 16) * 8);
  BlockMatcher matcher(patch.data(), 1, 1, 320000, kGrayFeature);
  std::vector<uint8_t> image(100 * 100, 0);
  const double box[4] = {0.1, 0.2, 0.3, 0.4};
  SetLogLevel(kLogTrace);
  testing::LogCapture capture;
  (void)matcher.Search(image.data(), 100, 100, box);
  SetLogLevel(kLogInfo);
  const std::vector<std::string> lines = capture.Matching("Region:");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_THAT(lines[0],
              ::testing::MatchesRegex(
                  R"(\[varkon\]\[trace\] Region: \[0\.10 0\.20 0\.30 0\.40\], SSD: [0-9]+/)" +
                  std::to_string(matcher.threshold()) + R"(, MV: \[-?[0-9]+,-?[0-9]+\])"));
}

}  // namespace
}  // namespace varkon
