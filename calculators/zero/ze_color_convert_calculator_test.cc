// The colour conversion calculator on the CPU Level Zero driver: both directions and both
// coefficient sets against the scalar conversion and OpenCV, crop windows clipped to the
// input with outputs of the window's size, pads, group counts and refusals.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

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

// Converts small frames in both directions and compares them with a scalar reference, and for the
// "matlab" mode with OpenCV as well. The node looks up its two memory objects when it opens, so a
// test that changes frames has to reopen it, while mode and crop are read on each run and may be
// set afterwards. Larger frames serve to read group counts and pads from the log. The last tests
// cover refusals and a kernel choice that has to be repeated after a failure.
class ZeColorConvertTest : public ZeCalculatorTest {
 protected:
  void OpenWith(std::shared_ptr<MemoryObject> in, std::shared_ptr<MemoryObject> out) {
    Create("varkon::ZeColorConvertCalculator");
    SetMemory("frame_in", std::move(in));
    SetMemory("frame_out", std::move(out));
    ASSERT_TRUE(Open().ok());
  }
  // Setting the ports of an open node would not be enough, because Process uses the pointers that
  // Open stored.
  void Reopen(std::shared_ptr<MemoryObject> in, std::shared_ptr<MemoryObject> out) {
    Reset();
    OpenWith(std::move(in), std::move(out));
  }
};

TEST_F(ZeColorConvertTest, Nv12ToRgbaMatchesTheScalarConversionInBothModes) {
  const cv::Mat planes = RandomMat(21, 22, CV_8U, 31);
  struct Case {
    const char* mode;
    // The node's own mode numbers, 1 for "bt709" and 2 for "matlab", handed to the scalar
    // reference.
    int number;
    std::vector<double> crop;
    int x, y, w, h;
  };
  // Corners are truncated before they are clipped: {-4, -2, 6.7, 9.2} becomes -4, -2, 6, 9 and
  // then 0, 0, 6, 9. In the case before it, 100 and 100 clip to 22 and 14, which leaves 12x10.
  const std::vector<Case> cases = {
      {"matlab", 2, {}, 0, 0, 22, 14},
      {"bt709", 1, {}, 0, 0, 22, 14},
      // A window with an origin: the output is the window's size.
      {"bt709", 1, {3, 5, 20, 12}, 3, 5, 17, 7},
      // Past the input: clipped to it.
      {"matlab", 2, {10, 4, 100, 100}, 10, 4, 12, 10},
      {"matlab", 2, {-4, -2, 6.7, 9.2}, 0, 0, 6, 9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    SCOPED_TRACE(c.x);
    // A new output for each case has no 2-D shape yet; one that had would keep it instead of
    // taking the window's size.
    auto out = OpenFrame();
    Reopen(Nv12Frame(planes), out);
    SetString("mode", c.mode);
    SetList("crop", c.crop);
    ASSERT_TRUE(Run().ok());
    EXPECT_EQ(out->format, MemoryFormat::kRgba);
    EXPECT_EQ(out->shape, (Shape{uint64_t(c.h), uint64_t(c.w)}));
    EXPECT_TRUE(SameMat(Read(out), Nv12ToRgba(planes, c.number, c.x, c.y, c.w, c.h)));
  }
}

TEST_F(ZeColorConvertTest, RgbaToNv12MatchesTheScalarConversionFromTheWindowsOrigin) {
  const cv::Mat rgba = RandomMat(11, 15, CV_8UC4, 32);
  for (const auto& [mode, number] : {std::pair{"matlab", 2}, std::pair{"bt709", 1}}) {
    SCOPED_TRACE(mode);
    // The format is set here because "target_format" defaults to rgba and is read when the
    // output's format is unknown. The empty shape lets the window decide the size.
    auto out = MakeFrame({}, MemoryFormat::kNv12);
    Reopen(RgbaFrame(rgba), out);
    SetString("mode", mode);
    // The window is 13 - 1 = 12 wide and 11 - 1 = 10 high, even as NV12 needs, though its origin
    // and the input's sides are odd.
    SetList("crop", {1, 1, 13, 11});
    ASSERT_TRUE(Run().ok());
    EXPECT_EQ(out->shape, (Shape{10, 12}));
    EXPECT_TRUE(SameMat(Read(out), RgbaToNv12(rgba, number, 1, 1, 12, 10)));
  }
}

TEST_F(ZeColorConvertTest, MatlabModeIsOpencvsNv12Conversion) {
  // Smooth content: the two sides sample chroma differently.
  cv::Mat rgba(32, 48, CV_8UC4);
  for (int y = 0; y < rgba.rows; ++y) {
    for (int x = 0; x < rgba.cols; ++x) {
      // The ramps stay inside a byte over 48x32 pixels: they end at 228, 185 and 106, so no value
      // wraps and breaks the smoothness.
      rgba.at<cv::Vec4b>(y, x) = {uint8_t(40 + 4 * x), uint8_t(30 + 5 * y), uint8_t(200 - 2 * x),
                                  255};
    }
  }
  auto nv12 = MakeFrame({}, MemoryFormat::kNv12);
  OpenWith(RgbaFrame(rgba), nv12);
  // No mode is set, so the contract's default, "matlab", applies.
  ASSERT_TRUE(Run().ok());
  const cv::Mat planes = Read(nv12);
  cv::Mat i420;
  cv::cvtColor(rgba, i420, cv::COLOR_RGBA2YUV_I420);
  // Compares the 32 luma rows alone, since I420 keeps its chroma in separate planes and NV12
  // interleaves it.
  EXPECT_LE(cv::norm(planes.rowRange(0, 32), i420.rowRange(0, 32), cv::NORM_INF), 1);
  cv::Mat rgb_back;
  // OpenCV and the node both start from the node's own planes, so the error of the first
  // conversion does not count in the second comparison.
  cv::cvtColor(planes, rgb_back, cv::COLOR_YUV2RGBA_NV12);
  auto back = OpenFrame();
  Reopen(FrameOf(planes, {32, 48}, MemoryFormat::kNv12), back);
  ASSERT_TRUE(Run().ok());
  EXPECT_LE(cv::norm(Read(back), rgb_back, cv::NORM_INF), 2);
}

TEST_F(ZeColorConvertTest, GroupCountAndPadsFollowTheWindow) {
  struct Case {
    std::vector<double> crop;
    const char* groups;
    const char* pads;
  };
  // With tiles of 8, a width of 1001 leaves a remainder of 1, so the pad is ((8 - 1) >> 1) + 1 = 4
  // and the groups are (1001 + 7) / 8 = 126. A side without a remainder has pad 1.
  const std::vector<Case> cases = {
      {{}, "color_convert::nv122rgb groups (240, 135, 1)", "pads 1 1"},
      {{0, 0, 1000, 600}, "color_convert::nv122rgb groups (125, 75, 1)", "pads 1 1"},
      {{0, 0, 1001, 600}, "color_convert::nv122rgb groups (126, 75, 1)", "pads 4 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pads);
    auto out = OpenFrame();
    Reopen(MakeFrame({1080, 1920}, MemoryFormat::kNv12), out);
    SetList("crop", c.crop);
    log_.Clear();
    ASSERT_TRUE(Run().ok());
    EXPECT_THAT(log_.Matching(c.groups), SizeIs(1));
    EXPECT_THAT(log_.Matching(c.pads), SizeIs(1));
  }
  // NV12 has no odd sizes: an odd window of an even frame.
  auto out = OpenFrame();
  Reopen(MakeFrame({1082, 1922}, MemoryFormat::kNv12), out);
  SetList("crop", {0, 0, 1921, 1081});
  log_.Clear();
  ASSERT_TRUE(Run().ok());
  EXPECT_THAT(log_.Matching("nv122rgb groups (241, 136, 1)"), SizeIs(1));
}

TEST_F(ZeColorConvertTest, WhatItCannotConvertIsRefused) {
  struct Case {
    const char* name;
    std::shared_ptr<MemoryObject> in, out;
    const char* mode;
    std::vector<double> crop;
    int code;
    const char* text;
  };
  // The node checks memory, shape, crop and mode before it looks at the formats, so each case is
  // valid up to the check it aims at. In the last one, 30 and 40 both clip to 8 and the window has
  // no width.
  const std::vector<Case> cases = {
      {"no input", nullptr, OpenFrame(), "matlab", {}, -9, "Can't get memory!"},
      {"3-d", MakeFrame({1, 8, 8}, MemoryFormat::kNv12), OpenFrame(), "matlab", {}, -9,
       "Memory shape is not 2D!"},
      {"upper case", MakeFrame({8, 8}, MemoryFormat::kNv12), OpenFrame(), "BT709", {}, -9,
       "CSC mode is not support BT709!"},
      {"rgb", MakeFrame({8, 8}, MemoryFormat::kRgb), OpenFrame(), "matlab", {}, -6,
       "Can't convert rgb to rgba"},
      {"nv12 to nv12", MakeFrame({8, 8}, MemoryFormat::kNv12), MakeFrame({}, MemoryFormat::kNv12),
       "matlab", {}, -6, "Can't convert nv12 to nv12"},
      {"empty window", MakeFrame({8, 8}, MemoryFormat::kNv12), OpenFrame(), "matlab",
       {30, 0, 40, 8}, -3, "leaves nothing of the 8x8 frame"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Reopen(c.in, c.out);
    SetString("mode", c.mode);
    SetList("crop", c.crop);
    log_.Clear();
    EXPECT_EQ(Run().code(), c.code);
    EXPECT_THAT(log_.Matching(c.text), Not(IsEmpty()));
  }
}

TEST_F(ZeColorConvertTest, AFailedChoiceIsMadeAgainOnTheNextFrame) {
  const cv::Mat planes = RandomMat(12, 8, CV_8U, 33);
  // Only the format may change, so the node cannot replace the 3-D shape with the window's.
  auto out = MakeFrame({1, 8, 8}, MemoryFormat::kRgba, kMutableFormat);
  OpenWith(Nv12Frame(planes), out);
  EXPECT_EQ(Run().code(), -9);
  // Formats and corners equal those of the first run. The node chooses again because its selected_
  // flag stayed false; without that, this frame would skip the choice.
  EXPECT_EQ(Run().code(), -9);
  out->mutable_mask = kAllMutable;
  ASSERT_TRUE(out->SetShape({8, 8}).ok());
  // Again neither the formats nor the corners have changed, so this success also depends on the
  // repeated choice.
  ASSERT_TRUE(Run().ok());
  EXPECT_TRUE(SameMat(Read(out), Nv12ToRgba(planes, 2, 0, 0, 8, 8)));
}

}  // namespace
}  // namespace varkon::testing
