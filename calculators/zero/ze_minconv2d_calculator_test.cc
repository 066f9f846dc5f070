// The minimum filter on the CPU Level Zero driver: 3 x 3 and 5 x 5 minima against a scalar
// window minimum and cv::erode, limited to [0, 1], with group counts and refusals.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "calculators/zero/testing/image_references.h"
#include "calculators/zero/testing/ze_calculator_test.h"

namespace varkon::testing {
namespace {

using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::SizeIs;

// The calculator's output is checked against two independent minima, this scalar loop and OpenCV's
// erosion, both limited to [0, 1]. OpenWith starts a node, and the tests then change "ksize" or
// the input's shape between runs to see when the kernel is chosen again. The log tells them: a
// line with group counts appears on a new choice and must be absent on an unchanged frame.
cv::Mat WindowMinimum(const cv::Mat& in, int k) {
  cv::Mat out(in.size(), CV_32F);
  // Reach to each side: 1 for k = 3, 2 for k = 5.
  const int r = k / 2;
  for (int y = 0; y < in.rows; ++y) {
    for (int x = 0; x < in.cols; ++x) {
      // Starting at 1 sets the upper limit: a window of values all at 1.2 gives 1.
      float v = 1.0f;
      for (int dy = -r; dy <= r; ++dy) {
        for (int dx = -r; dx <= r; ++dx) {
          v = std::min(v, in.at<float>(ClampIndex(y + dy, in.rows), ClampIndex(x + dx, in.cols)));
        }
      }
      out.at<float>(y, x) = std::clamp(v, 0.0f, 1.0f);
    }
  }
  return out;
}

class ZeMinConv2DTest : public ZeCalculatorTest {
 protected:
  void OpenWith(std::shared_ptr<MemoryObject> in, std::shared_ptr<MemoryObject> out, int ksize) {
    Reset();
    Create("varkon::ZeMinConv2DCalculator");
    SetMemory("frame_in", std::move(in));
    SetMemory("frame_out", std::move(out));
    SetNumber("ksize", ksize);
    ASSERT_TRUE(Open().ok());
  }
};

TEST_F(ZeMinConv2DTest, EachValueIsItsWindowsMinimumAsErodeGivesIt) {
  // Values outside [0, 1] show the limits.
  const cv::Mat in = RandomFloats(11, 13, -0.2f, 1.3f, 61);
  auto out = OpenFrame();
  OpenWith(FloatFrame(in), out, 3);
  // Going back to 3 checks that a size used before is chosen again after 5.
  for (int k : {3, 5, 3}) {
    SCOPED_TRACE(k);
    SetNumber("ksize", k);
    ASSERT_TRUE(Run().ok());
    EXPECT_EQ(out->format, MemoryFormat::kFloat32);
    EXPECT_EQ(out->shape, (Shape{11, 13}));
    const cv::Mat got = Read(out);
    EXPECT_TRUE(SameMat(got, WindowMinimum(in, k)));
    cv::Mat eroded;
    cv::erode(in, eroded, cv::getStructuringElement(cv::MORPH_RECT, {k, k}), {-1, -1}, 1,
              cv::BORDER_REPLICATE);
    // Limiting after the minimum equals limiting each value before it, as the limits keep the
    // order of values.
    eroded = cv::max(cv::min(eroded, 1.0), 0.0);
    // A minimum picks an existing value without arithmetic, so no tolerance is needed.
    EXPECT_EQ(cv::norm(got, eroded, cv::NORM_INF), 0.0);
  }
}

TEST_F(ZeMinConv2DTest, GroupCountsAndKernelChoice) {
  auto in = MakeFrame({90, 160}, MemoryFormat::kFloat32);
  auto out = OpenFrame();
  OpenWith(in, out, 5);
  ASSERT_TRUE(Run().ok());
  // Groups of 8 x 8 are rounded up: 160 / 8 = 20, and 90 / 8 = 11.25 becomes 12.
  EXPECT_THAT(log_.Matching("MinConv2D_5x5 groups (20, 12, 1)"), SizeIs(1));
  log_.Clear();
  ASSERT_TRUE(Run().ok());
  EXPECT_THAT(log_.Matching("groups"), IsEmpty());
  // One past a multiple of 8 each way: 1921 needs 241 groups and 1081 needs 136.
  ASSERT_TRUE(in->SetShape({1081, 1921}).ok());
  SetNumber("ksize", 3);
  log_.Clear();
  ASSERT_TRUE(Run().ok());
  EXPECT_THAT(log_.Matching("MinConv2D_3x3 groups (241, 136, 1)"), SizeIs(1));
  EXPECT_EQ(out->shape, (Shape{1081, 1921}));
}

TEST_F(ZeMinConv2DTest, RefusedSizesAndFrames) {
  OpenWith(MakeFrame({8, 8}, MemoryFormat::kFloat32), OpenFrame(), 4);
  // Refused again on the next frame, not launched with whatever kernel came before.
  for (int frame = 0; frame < 2; ++frame) {
    log_.Clear();
    EXPECT_EQ(Run().code(), -6);
    EXPECT_THAT(log_.Matching("Kernel size 4 not support"), Not(IsEmpty()));
  }
  SetNumber("ksize", 3);
  EXPECT_TRUE(Run().ok());
  SetNumber("ksize", 4);
  EXPECT_EQ(Run().code(), -6);
  // The 3 x 3 kernel from the good frame is still stored, and "ksize" no longer differs from the
  // last one seen; the second refusal shows that neither lets the frame through.
  EXPECT_EQ(Run().code(), -6);

  OpenWith(MakeFrame({1, 8, 8}, MemoryFormat::kFloat32), OpenFrame(), 3);
  EXPECT_EQ(Run().code(), -9);
  EXPECT_THAT(log_.Matching("Memory shape should all be 2D!"), Not(IsEmpty()));
  OpenWith(nullptr, OpenFrame(), 3);
  // Drops earlier lines so that the match below can come only from this run.
  log_.Clear();
  EXPECT_EQ(Run().code(), -9);
  EXPECT_THAT(log_.Matching("Can't get memory"), Not(IsEmpty()));
}

}  // namespace
}  // namespace varkon::testing
