// The Gaussian blur calculator on the CPU Level Zero driver: its tap table from the width rule,
// every format against the scalar two-pass blur and against OpenCV's Gaussian of the same
// sigma, the group counts and the refusals.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "calculators/zero/testing/image_references.h"
#include "calculators/zero/testing/ze_calculator_test.h"
#include "contrib/utils/ze_blur_weights.h"

namespace varkon::testing {
namespace {

using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::SizeIs;

// Checks the tap table by itself against Gaussians summed in double, then uses that same table to
// feed the scalar blurs that the node's output is compared with. The node tests share a fixture
// that creates the node, sets its ports and opens it; a test that loops over cases resets the
// fixture before each one. Group counts are read from the node's trace line, and a refusal is
// judged by its code, its log text and the absence of a task.
TEST(BlurWeightTableTest, NineLumaAndFiveChromaTapsOfTheWidthsGaussian) {
  for (float width : {1.0f, 3.0f, 0.0f, 7.5f}) {
    SCOPED_TRACE(width);
    const std::vector<float> table = BlurWeightTable(9, width);
    ASSERT_THAT(table, SizeIs(19));
    // The epsilon keeps the divisor above zero at width 0, where all weight then falls on the
    // centre tap. Width 3 gives a sigma² of about 1.
    const double sigma2 = double(width) * width / 9 + FLT_EPSILON;
    double luma = 0, chroma = 0;
    for (int i = -4; i <= 4; ++i) luma += std::exp(-0.5 * i * i / sigma2);
    // Chroma taps lie two luma pixels apart: -0.5 * (2j)² is the -2 * j² used here.
    for (int j = -2; j <= 2; ++j) chroma += std::exp(-2.0 * j * j / sigma2);
    for (int i = -4; i <= 4; ++i) {
      EXPECT_NEAR(table[i + 4], std::exp(-0.5 * i * i / sigma2) / luma, 1e-6) << i;
    }
    for (int j = -2; j <= 2; ++j) {
      // The table holds luma at 0 to 8 with its centre at 4, chroma at 9 to 13 with its centre at
      // 11, and zeros from 14 to 18.
      EXPECT_NEAR(table[11 + j], std::exp(-2.0 * j * j / sigma2) / chroma, 1e-6) << j;
    }
    for (int i = 14; i < 19; ++i) EXPECT_EQ(table[i], 0.0f);
  }
  // Width 1: nearly all weight on the centre tap.
  EXPECT_GT(BlurWeightTable(9, 1.0f)[4], 0.97f);
  EXPECT_THAT(BlurWeightTable(8, 1.0f), IsEmpty());
}

class ZeBlurTest : public ZeCalculatorTest {
 protected:
  // The assertion returns from this helper alone, so a test goes on to its own checks after a
  // failed open.
  void OpenWith(std::shared_ptr<MemoryObject> in, std::shared_ptr<MemoryObject> out,
                float width) {
    Create("varkon::ZeBlurCalculator");
    SetMemory("frame_in", std::move(in));
    SetMemory("frame_out", std::move(out));
    SetNumber("blur_width", width);
    ASSERT_TRUE(Open().ok());
  }
};

// Takes sigma from the same width rule and replicates the border. Width 5 gives the root of 25 /
// 9, about 1.67.
cv::Mat Gaussian(const cv::Mat& in, float width) {
  const double sigma = std::sqrt(double(width) * width / 9 + FLT_EPSILON);
  cv::Mat out;
  cv::GaussianBlur(in, out, cv::Size(9, 9), sigma, sigma, cv::BORDER_REPLICATE);
  return out;
}

TEST_F(ZeBlurTest, EachFormatMatchesTheScalarBlurAndOpencv) {
  struct Case {
    const char* name;
    MemoryFormat format;
    cv::Mat in;
    double opencv_tolerance;  // two truncations against OpenCV's rounding
  };
  // Neither 13 nor 11 is a multiple of the 8-pixel tile, so the last column and row of tiles are
  // partial.
  const cv::Mat grey = RandomMat(11, 13, CV_8U, 21);
  const cv::Mat rgba = RandomMat(11, 13, CV_8UC4, 22);
  const cv::Mat floats = RandomFloats(11, 13, 0.0f, 1.0f, 23);
  const std::vector<Case> cases = {
      {"l", MemoryFormat::kL, grey, 2}, {"rgba", MemoryFormat::kRgba, rgba, 2},
      {"bgra", MemoryFormat::kBgra, rgba, 2}, {"float32", MemoryFormat::kFloat32, floats, 1e-5}};
  for (float width : {3.0f, 5.0f}) {
    const std::vector<float> taps = BlurWeightTable(9, width);
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      SCOPED_TRACE(width);
      Reset();
      auto out = OpenFrame();
      OpenWith(FrameOf(c.in, {11, 13}, c.format), out, width);
      ASSERT_TRUE(Run().ok());
      EXPECT_EQ(out->format, c.format);
      EXPECT_EQ(out->shape, (Shape{11, 13}));
      const cv::Mat got = Read(out);
      cv::Mat want;
      if (c.in.depth() == CV_32F) {
        // The 4 is the radius: 2 * 4 + 1 = 9 taps. Float frames have their own reference because
        // BlurBytes works on bytes.
        want = SeparableBlur(c.in, taps.data(), 4, nullptr, LimitUnit);
      } else {
        want = BlurBytes(c.in, taps.data(), 4);
      }
      EXPECT_TRUE(SameMat(got, want));
      // NORM_INF is the largest single difference, so one bad pixel or channel fails the case.
      EXPECT_LE(cv::norm(got, Gaussian(c.in, width), cv::NORM_INF), c.opencv_tolerance);
      CloseNode();
    }
  }
}

TEST_F(ZeBlurTest, Nv12BlursLumaWithNineTapsAndEachChromaComponentWithFive) {
  // The 21 rows are 14 of luma and 7 of interleaved chroma, which makes a 22x14 frame.
  const cv::Mat planes = RandomMat(21, 22, CV_8U, 24);
  auto out = OpenFrame();
  OpenWith(Nv12Frame(planes), out, 4.0f);
  ASSERT_TRUE(Run().ok());
  const std::vector<float> taps = BlurWeightTable(9, 4.0f);
  EXPECT_TRUE(SameMat(Read(out), BlurNv12(planes, taps.data(), taps.data() + 9)));
}

TEST_F(ZeBlurTest, AChangedKernelRebuildsTheSameTapsAndAChangedWidthNewOnes) {
  const cv::Mat grey = RandomMat(9, 17, CV_8U, 25);
  auto out = OpenFrame();
  OpenWith(FrameOf(grey, {9, 17}, MemoryFormat::kL), out, 2.0f);
  ASSERT_TRUE(Run().ok());
  const cv::Mat first = Read(out);
  // The contract's default is 7, so 5 is a real change on a node that has already run.
  SetNumber("blur_kernel", 5);
  ASSERT_TRUE(Run().ok());
  EXPECT_TRUE(SameMat(Read(out), first));
  SetNumber("blur_width", 6.0);
  ASSERT_TRUE(Run().ok());
  EXPECT_TRUE(SameMat(Read(out), BlurBytes(grey, BlurWeightTable(9, 6.0f).data(), 4)));
}

TEST_F(ZeBlurTest, GroupsCoverTheFrameInEightByEightTiles) {
  auto in = MakeFrame({1080, 1920}, MemoryFormat::kNv12);
  auto out = OpenFrame();
  OpenWith(in, out, 1.0f);
  ASSERT_TRUE(Run().ok());
  EXPECT_THAT(log_.Matching("gaussian_blur::blur_nv12 groups (240, 135, 1)"), SizeIs(1));
  // NV12 has no odd sizes: the odd frame is grey.
  ASSERT_TRUE(in->SetFormat(MemoryFormat::kL).ok());
  ASSERT_TRUE(in->SetShape({1081, 1921}).ok());
  // Drops the first run's trace, so the count below covers the second run alone.
  log_.Clear();
  ASSERT_TRUE(Run().ok());
  // (1921 + 7) / 8 = 241 and (1081 + 7) / 8 = 136. The new format also makes the open node switch
  // kernels.
  EXPECT_THAT(log_.Matching("gaussian_blur::blur_y groups (241, 136, 1)"), SizeIs(1));
  EXPECT_EQ(out->shape, (Shape{1081, 1921}));
}

TEST_F(ZeBlurTest, FramesItCannotBlurAreRefused) {
  struct Case {
    const char* name;
    std::shared_ptr<MemoryObject> in, out;
    int code;
    const char* text;
  };
  // The -9 and -6 cases are the node's own refusals; -11 comes from SetShape on an output whose
  // mutable mask is 0.
  const std::vector<Case> cases = {
      {"no input", nullptr, OpenFrame(), -9, "Can't get memory!"},
      {"no output", MakeFrame({8, 8}, MemoryFormat::kL), nullptr, -9, "Can't get memory!"},
      {"3-d", MakeFrame({1, 8, 8}, MemoryFormat::kL), OpenFrame(), -9, "Memory shape is not 2D!"},
      {"1-d", MakeFrame({64}, MemoryFormat::kL), OpenFrame(), -9, "Memory shape is not 2D!"},
      {"float16", MakeFrame({8, 8}, MemoryFormat::kFloat16), OpenFrame(), -6,
       "No kernel supports for float16"},
      {"rgb", MakeFrame({8, 8}, MemoryFormat::kRgb), OpenFrame(), -6, "No kernel supports for rgb"},
      {"fixed output", MakeFrame({8, 8}, MemoryFormat::kL), MakeFrame({4, 4}, MemoryFormat::kL, 0),
       -11, "You can only modify a mutable memory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Reset();
    OpenWith(c.in, c.out, 1.0f);
    log_.Clear();
    EXPECT_EQ(Run().code(), c.code);
    EXPECT_THAT(log_.Matching(c.text), Not(IsEmpty()));
    // No task on the interface shows that the refused frame submitted nothing.
    EXPECT_EQ(node().interface.GetTask(), nullptr);
    CloseNode();
  }
}

}  // namespace
}  // namespace varkon::testing
