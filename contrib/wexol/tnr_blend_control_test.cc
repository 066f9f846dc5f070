// The blend stage's host-side rules: the feedback table, the coefficient targets and steps
// with their trace lines, and the global protection gain curve.
#include "contrib/wexol/tnr_blend_control.h"

#include <gtest/gtest.h>

#include <vector>

#include "logging/log.h"
#include "testing/log_capture.h"

namespace varkon {
namespace {

TEST(TnrBlendControlTest, FeedbackTableStartValues) {
  const struct {
    int i;
    uint16_t value;
  } cases[] = {{0, 0}, {8, 0}, {9, 114}, {16, 512}, {24, 683}, {255, 992}};
  for (const auto& c : cases) EXPECT_EQ(FeedbackTableStart(c.i), c.value) << c.i;
  for (int i = 0; i < kFeedbackTableSize; ++i) EXPECT_LE(FeedbackTableStart(i), 992) << i;
}

TEST(TnrBlendControlTest, CoefficientTargets) {
  const struct {
    int k;
    int32_t value;
  } cases[] = {{0, 2047}, {1, 1820}, {8, 1024}, {56, 256}, {62, 234}};
  for (const auto& c : cases) EXPECT_EQ(CoefficientTarget(c.k), c.value) << c.k;
}

struct Histograms {
  std::vector<int32_t> bins[3] = {std::vector<int32_t>(64), std::vector<int32_t>(64),
                                  std::vector<int32_t>(64)};
  const int32_t* pointers[3] = {bins[0].data(), bins[1].data(), bins[2].data()};
};

TEST(TnrBlendControlTest, CoefficientsStepHalfWayToTheirTargets) {
  struct Case {
    const char* name;
    std::vector<std::pair<int, int32_t>> votes[3];  // (bin, count) per histogram
    int32_t before[3];
    int32_t after[3];
  };
  const Case cases[] = {
      // All of histogram 0 in bin 8: target 1024, so 100 becomes (100 + 1 + 1024) >> 1.
      // Histograms 1 and 2 never pass the threshold: bin 62's target 234.
      {"Bin8AndNever", {{{8, 1000}}, {}, {}}, {100, 100, 0}, {562, 167, 117}},
      // The running sum passes 1/256 of 25600 (100) in the bin holding the 101st vote.
      {"Threshold",
       {{{2, 100}, {40, 25500}}, {{3, 101}, {50, 1}}, {{62, 500}}},
       {0, 0, 0},
       {(1 + 16384 / 48 + 1) >> 1, (1 + 1489) >> 1, (1 + 234) >> 1}},
      // Only the first 63 bins count: the last bin holds pixels not counted.
      {"LastBinIgnored", {{{63, 5000}}, {{0, 5}}, {}}, {7, 7, 7}, {7, 7, 7}},
      {"EmptyFirstHistogram", {{}, {{0, 5000}}, {{0, 5000}}}, {7, 8, 9}, {7, 8, 9}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Histograms h;
    for (int i = 0; i < 3; ++i) {
      for (const auto& [bin, count] : c.votes[i]) h.bins[i][bin] = count;
    }
    int32_t coeffs[3] = {c.before[0], c.before[1], c.before[2]};
    UpdateBlendCoefficients(h.pointers, coeffs, 4);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(coeffs[i], c.after[i]) << i;
  }
}

TEST(TnrBlendControlTest, EachStepIsTracedWithItsTarget) {
  const int32_t level = GetLogLevel();
  SetLogLevel(kLogTrace);
  testing::LogCapture log;
  Histograms h;
  h.bins[0][8] = h.bins[1][8] = h.bins[2][8] = 1000;
  int32_t coeffs[3] = {100, 100, 100};
  UpdateBlendCoefficients(h.pointers, coeffs, 6);
  SetLogLevel(level);
  EXPECT_EQ(log.Matching("Check last frame coeffs, frame_ID - 1:6").size(), 3u);
  EXPECT_EQ(log.Matching("BCBlend: agr = 0; LUT new_coeff = 1024, m_coeffs=562").size(), 1u);
  EXPECT_EQ(log.Matching("BCBlend: agr = 2; LUT new_coeff = 1024, m_coeffs=562").size(), 1u);
}

TEST(TnrBlendControlTest, GlobalProtectionGainCurve) {
  struct Case {
    const char* name;
    int32_t inv, sum;  // m = (inv * sum + 2^19) >> 20, limited to 0 .. 255
    int32_t knees[3], slopes[2];
    int32_t gain;
  };
  constexpr int32_t kOne = 1 << 20;  // inv so that m is the sum itself
  const Case cases[] = {
      {"ZeroKneesAnyMean", kOne, 1, {0, 0, 0}, {0, 0}, 256},
      {"ZeroKneesZeroMean", kOne, 0, {0, 0, 0}, {0, 0}, 0},
      {"BelowFirstKnee", kOne, 128, {128, 192, 220}, {512, 1170}, 0},
      {"Rising", kOne, 160, {128, 192, 220}, {512, 1170}, (32 * 512 + 128) >> 8},
      {"Saturating", kOne, 200, {128, 192, 220}, {512, 1170}, 256 - ((20 * 1170 + 128) >> 8)},
      {"AboveLastKnee", kOne, 221, {128, 192, 220}, {512, 1170}, 256},
      // The product is taken in 64 bits and the mean limited to 255.
      {"LargeProduct", kOne, 1 << 26, {128, 192, 220}, {512, 1170}, 256},
      // Slopes that overshoot the knees keep the gain within 0 .. 256.
      {"HugeSlope", kOne, 160, {128, 192, 220}, {INT32_MAX, 1170}, 256},
      {"HugeFallingSlope", kOne, 200, {128, 192, 220}, {512, INT32_MAX}, 0},
      {"Scaled", kOne / 4, 640, {128, 192, 220}, {512, 1170}, (32 * 512 + 128) >> 8},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(GlobalProtectionGain(c.inv, c.sum, c.knees, c.slopes), c.gain) << c.name;
  }
}

}  // namespace
}  // namespace varkon
