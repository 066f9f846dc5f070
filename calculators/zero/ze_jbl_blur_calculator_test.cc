// The joint bilateral blur on the CPU Level Zero driver: one to five passes against the scalar
// guided two-pass blur, passes added at an unchanged size, the iteration limits and refusals.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include <opencv2/core.hpp>

#include "calculators/zero/testing/image_references.h"
#include "calculators/zero/testing/ze_calculator_test.h"
#include "contrib/utils/ze_blur_weights.h"

namespace varkon::testing {
namespace {

using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::SizeIs;

// The tests compare the calculator's output with a scalar model built here. GuideWeight turns a
// guide into a weight function, and GuidedPasses feeds each pass's result into the next with that
// same function. OpenWith starts a new node for each case, while several tests then change
// "iteration" or the frame itself between runs to check what the calculator keeps from one frame
// to the next. The returned function refers to the guide without copying it, so the matrix must
// outlive it.
RangeWeight GuideWeight(const cv::Mat& guide) {
  return [&guide](int x0, int y0, int x1, int y1) {
    // Positions are held to the guide's edges and values to [0, 1], so a guide value of -0.1
    // counts as 0 and 1.1 as 1.
    auto g = [&](int x, int y) {
      return std::clamp(guide.at<float>(ClampIndex(y, guide.rows), ClampIndex(x, guide.cols)),
                        0.0f, 1.0f);
    };
    // Equal guide values weigh 1, a difference of 0.2 gives 2^-1 = 0.5 and the largest, 1, gives
    // 2^-5 = 0.03125. The absolute value makes the order of the two points irrelevant.
    return std::exp2(-5.0f * std::fabs(g(x1, y1) - g(x0, y0)));
  };
}

// n passes of the guided blur; every pass sees the same guide.
cv::Mat GuidedPasses(const cv::Mat& in, const cv::Mat& guide, float width, int n) {
  // Nine taps reach four pixels to each side, hence the 4 in the calls below.
  const std::vector<float> taps = BlurWeightTable(9, width);
  cv::Mat v = in;
  for (int i = 0; i < n; ++i) {
    // Byte images stay bytes between passes, as the calculator's temporaries keep the frame's
    // format. Rounding only once at the end would break the exact comparison for several passes.
    v = in.depth() == CV_32F ? SeparableBlur(v, taps.data(), 4, GuideWeight(guide), LimitUnit)
                             : BlurBytes(v, taps.data(), 4, GuideWeight(guide));
  }
  return v;
}

class ZeJblTest : public ZeCalculatorTest {
 protected:
  // Memory must be set before Open, because this calculator takes its three memory objects there
  // and not in Process. Later changes have to be made on the same objects; the numbers are read
  // again on every frame.
  void OpenWith(std::shared_ptr<MemoryObject> in, std::shared_ptr<MemoryObject> guide,
                std::shared_ptr<MemoryObject> out, int iteration, float width = 3.0f) {
    Reset();
    Create("varkon::ZeJBLBlurCalculator");
    SetMemory("frame_in", std::move(in));
    SetMemory("guide", std::move(guide));
    SetMemory("frame_out", std::move(out));
    SetNumber("iteration", iteration);
    SetNumber("blur_width", width);
    ASSERT_TRUE(Open().ok());
  }
};

TEST_F(ZeJblTest, PassesMatchTheScalarGuidedBlur) {
  // A guide with a hard edge down the middle and noise on both sides.
  cv::Mat guide = RandomFloats(11, 13, -0.1f, 0.3f, 81);
  // The right side now spans 0.7 to 1.1 and the left -0.1 to 0.3, so both limits of the guide are
  // used. Across the edge the limited values differ by 0.4 to 1, which weighs a tap by 0.25 down
  // to about 0.03.
  guide.colRange(6, 13) += 0.8f;
  struct Case {
    const char* name;
    MemoryFormat format;
    cv::Mat in;
    int iteration;
  };
  // The counts cover each route through the temporaries: one pass writes the output directly, two
  // go by A, three by A and B, and five by A, B, A, B before the output.
  const std::vector<Case> cases = {
      {"l, one pass", MemoryFormat::kL, RandomMat(11, 13, CV_8U, 82), 1},
      {"float, two", MemoryFormat::kFloat32, RandomFloats(11, 13, 0.0f, 1.0f, 83), 2},
      {"rgba, three", MemoryFormat::kRgba, RandomMat(11, 13, CV_8UC4, 84), 3},
      {"bgra, four", MemoryFormat::kBgra, RandomMat(11, 13, CV_8UC4, 85), 4},
      {"l, five", MemoryFormat::kL, RandomMat(11, 13, CV_8U, 86), 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto out = OpenFrame();
    OpenWith(FrameOf(c.in, {11, 13}, c.format), FloatFrame(guide), out, c.iteration);
    ASSERT_TRUE(Run().ok());
    EXPECT_EQ(out->format, c.format);
    EXPECT_EQ(out->shape, (Shape{11, 13}));
    // Bytes must match exactly; floats may differ by 1e-5.
    EXPECT_LE(cv::norm(Read(out), GuidedPasses(c.in, guide, 3.0f, c.iteration), cv::NORM_INF),
              c.format == MemoryFormat::kFloat32 ? 1e-5 : 0);
  }
}

TEST_F(ZeJblTest, Nv12UnderAFlatGuideIsTheNormalisedGaussian) {
  // 14 luma rows and 7 chroma rows make the 21, so the guide is 14 x 22.
  const cv::Mat planes = RandomMat(21, 22, CV_8U, 87);
  auto out = OpenFrame();
  OpenWith(Nv12Frame(planes), FloatFrame(cv::Mat(14, 22, CV_32F, cv::Scalar(0.5))), out, 1);
  ASSERT_TRUE(Run().ok());
  const std::vector<float> taps = BlurWeightTable(9, 3.0f);
  // A constant guide has no differences, and 2^0 = 1 for every tap.
  const RangeWeight flat = [](int, int, int, int) { return 1.0f; };
  EXPECT_TRUE(SameMat(Read(out), BlurNv12(planes, taps.data(), taps.data() + 9, flat, flat)));
}

TEST_F(ZeJblTest, MorePassesAtAnUnchangedSizeGetTheirTemporaryImages) {
  const cv::Mat in = RandomMat(11, 13, CV_8U, 88);
  const cv::Mat guide = RandomFloats(11, 13, 0.0f, 1.0f, 89);
  auto out = OpenFrame();
  OpenWith(FrameOf(in, {11, 13}, MemoryFormat::kL), FloatFrame(guide), out, 1);
  // The first run needs no temporaries. The step to 3 must create them though format and size,
  // which decide the kernel choice, are unchanged; 5 then finds them still there after a
  // single-pass frame.
  for (int iteration : {1, 3, 2, 1, 5}) {
    SCOPED_TRACE(iteration);
    SetNumber("iteration", iteration);
    ASSERT_TRUE(Run().ok());
    EXPECT_TRUE(SameMat(Read(out), GuidedPasses(in, guide, 3.0f, iteration)));
  }
}

TEST_F(ZeJblTest, AGuideOfAnotherSizeIsReadAsItIs) {
  // Positions past the smaller guide read its edge.
  const cv::Mat in = RandomMat(11, 13, CV_8U, 94);
  // Row 8, columns 9 and 11, both read guide row 5, column 6, so their weight is 1 and only the
  // Gaussian acts there.
  const cv::Mat guide = RandomFloats(6, 7, 0.0f, 1.0f, 95);
  auto out = OpenFrame();
  OpenWith(FrameOf(in, {11, 13}, MemoryFormat::kL), FloatFrame(guide), out, 1);
  ASSERT_TRUE(Run().ok());
  EXPECT_TRUE(SameMat(Read(out), GuidedPasses(in, guide, 3.0f, 1)));
}

TEST_F(ZeJblTest, IterationsAreLimitedToOneToFive) {
  const cv::Mat in = RandomMat(9, 10, CV_8U, 90);
  const cv::Mat guide = RandomFloats(9, 10, 0.0f, 1.0f, 91);
  auto out = OpenFrame();
  // Opening with 0 succeeds, as the limit is applied in Process.
  OpenWith(FrameOf(in, {9, 10}, MemoryFormat::kL), FloatFrame(guide), out, 0);
  for (const auto& [asked, runs, line] : {std::tuple{0, 1, "Reset invalid iteration 0 as 1"},
                                          std::tuple{-3, 1, "Reset invalid iteration -3 as 1"},
                                          std::tuple{9, 5, "Reset invalid iteration 9 as 5"}}) {
    SetNumber("iteration", asked);
    log_.Clear();
    ASSERT_TRUE(Run().ok());
    EXPECT_THAT(log_.Matching(line), SizeIs(1));
    EXPECT_TRUE(SameMat(Read(out), GuidedPasses(in, guide, 3.0f, runs)));
  }
}

TEST_F(ZeJblTest, GroupCountsAndRefusals) {
  auto out = OpenFrame();
  OpenWith(MakeFrame({720, 1280}, MemoryFormat::kL), MakeFrame({720, 1280}, MemoryFormat::kFloat32),
           out, 3);
  ASSERT_TRUE(Run().ok());
  // 1280 / 8 = 160 and 720 / 8 = 90. One line for three passes shows that the kernel is chosen per
  // frame size, not per pass.
  EXPECT_THAT(log_.Matching("jbl_blur::blur_y groups (160, 90, 1)"), SizeIs(1));

  struct Case {
    const char* name;
    std::shared_ptr<MemoryObject> in;
    int iteration;
    int code;
    const char* text;
  };
  // NV12 does get its kernel; it is the temporary images for the second pass that are refused.
  const std::vector<Case> cases = {
      {"nv12, two passes", MakeFrame({16, 16}, MemoryFormat::kNv12), 2, -6,
       "NV12 layout needs driver to support ZE_experimental_image_view extension"},
      {"yuva", MakeFrame({16, 16}, MemoryFormat::kYuva), 1, -6, "No kernel supports for yuva"},
      {"3-d", MakeFrame({1, 16, 16}, MemoryFormat::kL), 1, -9, "Memory shape is not 2D!"},
      {"no input", nullptr, 1, -9, "Can't get memory!"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OpenWith(c.in, MakeFrame({16, 16}, MemoryFormat::kFloat32), OpenFrame(), c.iteration);
    log_.Clear();
    EXPECT_EQ(Run().code(), c.code);
    EXPECT_THAT(log_.Matching(c.text), Not(IsEmpty()));
  }
}

TEST_F(ZeJblTest, AFailedChoiceIsMadeAgainOnTheNextFrame) {
  const cv::Mat in = RandomMat(11, 13, CV_8U, 92);
  const cv::Mat guide = RandomFloats(11, 13, 0.0f, 1.0f, 93);
  // Kept by the test so that its format can be changed in place after Open.
  auto frame = FrameOf(in, {11, 13}, MemoryFormat::kL);
  auto out = OpenFrame();
  OpenWith(frame, FloatFrame(guide), out, 1);
  // A format no kernel takes is refused on every frame, not launched with no kernel.
  frame->format = MemoryFormat::kYuva;
  EXPECT_EQ(Run().code(), -6);
  // The failed frame has already stored the new format, so comparing formats would show no change
  // here. Only the flag that stays false after a failure makes the choice run again.
  EXPECT_EQ(Run().code(), -6);
  frame->format = MemoryFormat::kL;
  ASSERT_TRUE(Run().ok());
  EXPECT_TRUE(SameMat(Read(out), GuidedPasses(in, guide, 3.0f, 1)));
}

}  // namespace
}  // namespace varkon::testing
