// The linear fits from accumulated sums: exact lines come back exactly, a channel without
// weight fails alone, and the widths of the HDR fit clamp what does not fit.
#include "contrib/utils/linear_fit.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

#include "device/context.h"
#include "testing/log_capture.h"

namespace varkon {
namespace {

// Sums of the points (x, p1·x + p2) with their weights, added to channel c.
void AddLine(uint64_t* sums, int c, double p1, double p2, const std::vector<std::pair<int, int>>& xw) {
  // y is cut to an integer, so a case comes back exactly only if its line gives whole,
  // non-negative values at its x: 0.25 · 400 + 2048 = 2148.
  for (const auto& [x, w] : xw) {
    const auto y = static_cast<uint64_t>(p1 * x + p2);
    const uint64_t ux = x, uw = w;
    // Sum i of channel c sits at i · 4 + c, the layout that AssignAccumulatorArrays sets up for
    // four channels.
    sums[0 * 4 + c] += uw * ux;
    sums[1 * 4 + c] += uw * y;
    sums[2 * 4 + c] += uw * ux * ux;
    sums[3 * 4 + c] += uw * y * y;
    sums[4 * 4 + c] += uw * ux * y;
    sums[5 * 4 + c] += uw;
  }
}

class LinearFitTest : public ::testing::Test {
 protected:
  // AllocateAccumulators asks this context for a Level Zero device, so the tests that allocate
  // need one; those that only call SetResult do not.
  Context context_{static_cast<ID3D11Device*>(nullptr)};
};

TEST_F(LinearFitTest, TheBufferHoldsSixArraysOfFourSumsAndStartsAtZero) {
  DOLLinearFit fit;
  EXPECT_EQ(fit.buffer(), nullptr);
  ASSERT_TRUE(fit.AllocateAccumulators(&context_).ok());
  ASSERT_NE(fit.buffer(), nullptr);
  // 6 arrays · 4 channels · 8 bytes = 192, which is the 24 sums checked below.
  EXPECT_EQ(fit.buffer_size(), 192u);
  EXPECT_EQ(static_cast<void*>(fit.accumulators()), fit.buffer());
  for (int i = 0; i < 24; ++i) EXPECT_EQ(fit.accumulators()[i], 0u) << i;
  // Element 7 is the output sum of channel 3; any non-zero value would do to show the clearing.
  fit.accumulators()[7] = 5;
  // A second allocation replaces the buffer with a cleared one.
  ASSERT_TRUE(fit.AllocateAccumulators(&context_).ok());
  EXPECT_EQ(fit.accumulators()[7], 0u);
}

// The expected slope has 10 fraction bits and the offset 3, with base already added in.
struct LineCase {
  const char* name;
  double p1, p2;
  int base;
  std::vector<std::pair<int, int>> samples;  // (x, weight)
  int32_t slope, offset;
};
// GoogleTest finds this overload by argument lookup and prints the case name instead of the raw
// bytes of the struct.
void PrintTo(const LineCase& c, std::ostream* os) { *os << c.name; }
class ExactLineTest : public LinearFitTest, public ::testing::WithParamInterface<LineCase> {};

TEST_P(ExactLineTest, GivesTheLinesSlopeAndOffsetInFixedPoint) {
  const LineCase& p = GetParam();
  DOLLinearFit fit;
  ASSERT_TRUE(fit.AllocateAccumulators(&context_).ok());
  // All four channels get the same line, so a mix-up in the array layout would show as a wrong
  // result.
  for (int c = 0; c < 4; ++c) AddLine(fit.accumulators(), c, p.p1, p.p2, p.samples);
  ASSERT_TRUE(fit.Fit(p.base).ok());
  for (int c = 0; c < 4; ++c) {
    EXPECT_EQ(fit.slope(c), p.slope) << c;
    EXPECT_EQ(fit.offset(c), p.offset) << c;
  }
}
// In "two_x_plus_100" the weights add up to 13 and the outputs to 15820, a mean of about 1217, so
// the fit scales by 1/2048. The slope is 2 · 1024 = 2048 and the offset 100 · 8 = 800. In
// "quarter_exposure" base and p2 each add 2048 · 8.
INSTANTIATE_TEST_SUITE_P(
    Lines, ExactLineTest,
    ::testing::Values(
        LineCase{"two_x_plus_100", 2, 100, 0, {{10, 1}, {50, 3}, {400, 2}, {900, 7}}, 2048, 800},
        LineCase{"based_at_the_pedestal", 2, 100, 2048, {{1, 8}, {300, 1}, {4000, 4}}, 2048,
                 2048 * 8 + 800},
        LineCase{"quarter_exposure", 0.25, 2048, 2048, {{400, 8}, {1200, 8}, {3000, 2}},
                 256, 2048 * 8 + 2048 * 8},
        LineCase{"many_samples", 1, 0, 2048,
                 [] {
                   // 939 samples with weights 1 to 8 push the sum of squares far beyond 2^24,
                   // where a float no longer holds every integer. The expected values are still
                   // met because the result is rounded to fixed point.
                   std::vector<std::pair<int, int>> v;
                   for (int x = 257; x < 3072; x += 3) v.push_back({x, 1 + x % 8});
                   return v;
                 }(),
                 1024, 2048 * 8}));

TEST_F(LinearFitTest, AChannelWithoutWeightFailsWhileTheOthersUpdate) {
  DOLLinearFit fit;
  ASSERT_TRUE(fit.AllocateAccumulators(&context_).ok());
  // Values no fit here would give, so finding them afterwards proves that channel 2 was left
  // alone.
  fit.SetResult(640, 77, 2);
  // Channel 3 comes after the failing one, so this also checks that Fit carries on past a failure.
  for (int c : {0, 1, 3}) AddLine(fit.accumulators(), c, 2, 100, {{10, 1}, {300, 2}});
  // The capture must exist before Fit, which logs as it makes the status.
  testing::LogCapture log;
  const Status status = fit.Fit(0);
  EXPECT_EQ(status.code(), -3);
  EXPECT_FALSE(log.Matching("Linear fit calculation error").empty());
  EXPECT_EQ(fit.slope(2), 640);
  EXPECT_EQ(fit.offset(2), 77);
  for (int c : {0, 1, 3}) {
    EXPECT_EQ(fit.slope(c), 2048) << c;
    EXPECT_EQ(fit.offset(c), 800) << c;
  }
}

TEST_F(LinearFitTest, WeightedSamplesOfOnePointHaveNoLineAndFail) {
  DOLLinearFit fit;
  ASSERT_TRUE(fit.AllocateAccumulators(&context_).ok());
  // Seeds channel 0 with the values that the failed fit has to leave in place.
  fit.SetResult(1024, 16384, 0);
  // Every sample at the same x: the normal equations are singular.
  for (int c = 0; c < 4; ++c) AddLine(fit.accumulators(), c, 1, 0, {{100, 4}, {100, 2}});
  // The weights sum to 6, x to 600 and x² to 60000; 60000 · 6 - 600² = 0, so the determinant
  // vanishes and the quotients are not finite.
  EXPECT_EQ(fit.Fit(2048).code(), -3);
  EXPECT_EQ(fit.slope(0), 1024);
  EXPECT_EQ(fit.offset(0), 16384);
}

// A mean of 0 would send log2 to minus infinity, which has no integer conversion. With the scale
// left at 1, the determinant stays non-zero while both numerators are 0.
TEST_F(LinearFitTest, AllZeroOutputsDoNotBreakTheScale) {
  DOLLinearFit fit;
  ASSERT_TRUE(fit.AllocateAccumulators(&context_).ok());
  // y = 0 everywhere: the output sum gives no magnitude, and the fit is the flat line.
  for (int c = 0; c < 4; ++c) AddLine(fit.accumulators(), c, 0, 0, {{10, 1}, {20, 1}, {30, 1}});
  ASSERT_TRUE(fit.Fit(0).ok());
  EXPECT_EQ(fit.slope(0), 0);
  EXPECT_EQ(fit.offset(0), 0);
}

struct ClampCase {
  const char* name;
  int64_t slope, offset;
  int32_t dol_slope, dol_offset;  // with the 17/19-bit widths
};
void PrintTo(const ClampCase& c, std::ostream* os) { *os << c.name; }
class ClampTest : public LinearFitTest, public ::testing::WithParamInterface<ClampCase> {};

// No buffer is allocated: SetResult touches only the stored coefficients and the widths.
TEST_P(ClampTest, ResultsAreClampedToTheWidths) {
  const ClampCase& p = GetParam();
  DOLLinearFit fit;
  EXPECT_EQ(fit.slope_bits(), 17);
  EXPECT_EQ(fit.offset_bits(), 19);
  fit.SetResult(p.slope, p.offset, 1);
  EXPECT_EQ(fit.slope(1), p.dol_slope);
  EXPECT_EQ(fit.offset(1), p.dol_offset);
}
// The offsets 524288 and -524289 lie one step outside the range. In "beyond_32_bits" a cast before
// the clamp would turn 2^40 into 0, so the case fixes the order of the two steps.
INSTANTIATE_TEST_SUITE_P(
    Values, ClampTest,
    ::testing::Values(ClampCase{"in_range", 1024, -4000, 1024, -4000},
                      ClampCase{"slope_of_200", 200 * 1024, 0, 131071, 0},
                      ClampCase{"negative_slope", -5, 0, 0, 0},
                      ClampCase{"offset_above", 0, 524288, 0, 524287},
                      ClampCase{"offset_below", 0, -524289, 0, -524288},
                      ClampCase{"beyond_32_bits", int64_t{1} << 40, -(int64_t{1} << 40), 131071,
                                -524288}));

// Takes the clamp through the whole fit: 200 · 1024 = 204800 exceeds 131071, yet Fit still
// succeeds, because clamping is not an error.
TEST_F(LinearFitTest, AFitOfSlope200IsClampedByTheHdrWidths) {
  DOLLinearFit fit;
  ASSERT_TRUE(fit.AllocateAccumulators(&context_).ok());
  for (int c = 0; c < 4; ++c) AddLine(fit.accumulators(), c, 200, 0, {{1, 1}, {5, 1}, {9, 1}});
  ASSERT_TRUE(fit.Fit(0).ok());
  EXPECT_EQ(fit.slope(0), 131071);
}

TEST_F(LinearFitTest, AChannelOutsideTheFourIsLoggedAndIgnored) {
  DOLLinearFit fit;
  testing::LogCapture log;
  // 4 is the first index past the end and -1 the first below the start; either would otherwise
  // write outside the arrays.
  fit.SetResult(1, 1, 4);
  fit.SetResult(1, 1, -1);
  EXPECT_EQ(log.Matching("Linear fit doesn't have channel 4").size(), 1u);
  for (int c = 0; c < 4; ++c) EXPECT_EQ(fit.slope(c), 0);
}

// Fit must return on the null buffer before it reads the arrays, which are null too.
TEST_F(LinearFitTest, FitBeforeAllocationFails) {
  DOLLinearFit fit;
  EXPECT_EQ(fit.Fit(0).code(), -3);
}

}  // namespace
}  // namespace varkon
