/*
 * Cuts patches out of small frames with known pixels and checks where they came from. RegisterNode
 * sets up and opens the node; a test then sets the frame and the boxes, calls Process and reads
 * the patch memory back as one tall matrix, in which patch i starts at row i * block_size. Most
 * boxes are exactly one patch in size, so that pixels are copied one to one and a value names its
 * source column. The remaining tests cover boxes with nothing to cut, and input that Process
 * refuses.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "calculators/core/test_frames.h"
#include "calculators/testing/calculator_harness.h"
#include "logging/log.h"
#include "testing/log_capture.h"

namespace varkon {
namespace {

using F = MemoryFormat;
using testing::FrameOf;
using testing::MakeFrame;
using testing::Read;

// Pixel (r, c) holds c mod 256 in the first 256 columns and the row beyond, so that a
// patch shows which columns and rows it was cut from.
cv::Mat Columns(int rows, int cols) {
  cv::Mat mat(rows, cols, CV_8U);
  for (int r = 0; r < rows; ++r) {
    // Every row gets the same values, and they start over at column 256: column 300 holds 44.
    for (int c = 0; c < cols; ++c) mat.at<uint8_t>(r, c) = static_cast<uint8_t>(c % 256);
  }
  return mat;
}

// Holds a node that has been through setup and Open; the result is kept in open_status for the
// tests to check.
struct RegisterNode {
  explicit RegisterNode(double block_size = 16) {
    EXPECT_TRUE(node.Create("varkon::BlockMatchNewRegisterCalculator").ok());
    // Both ports must be filled before Open, which fails without patch memory and reads the block
    // size just once. The tiny 1x1x1 shape is replaced there.
    node.Port("patch").object_value =
        MakeFrame({1, 1, 1}, F::kL, testing::kAllMutable, MemoryLayout::kNchw);
    *node.Port("block_size").number_value = block_size;
    open_status = node.calculator->SetupInterfaceAndOpen(&node.interface);
  }
  cv::Mat Patches() {
    const auto& patch = node.Port("patch").object_value;
    // Folds the patches into rows: [32, 16, 16] is read as 512 rows of 16 bytes.
    return Read(patch, F::kL, patch->shape.ToRank(2));
  }
  testing::CalculatorHarness node;
  Status open_status;
};

TEST(BlockMatchNewRegisterCalculatorTest, OpenGivesRoomForThirtyTwoPatches) {
  for (double block_size : {16.0, 0.0, -3.0, 8.0}) {
    RegisterNode reg(block_size);
    ASSERT_TRUE(reg.open_status.ok());
    // Sizes below 1 fall back to 16, so 0 and -3 give the same shape as 16.
    const uint64_t side = block_size < 1 ? 16 : uint64_t(block_size);
    EXPECT_EQ(reg.node.Port("patch").object_value->shape, (Shape{32, side, side}));
  }
}

TEST(BlockMatchNewRegisterCalculatorTest, BoxCornersRoundHalfToEven) {
  struct Case {
    int width;
    double x1;
    int first_column;
  };
  // 0.1 * 640 + 0.5 = 64.5 -> 64; 0.1 * 650 + 0.5 = 65.5 -> 66.
  for (const Case& c : {Case{640, 0.1, 64}, Case{650, 0.1, 66}}) {
    RegisterNode reg;
    // Box 16 pixels wide and high: the patch is the frame's pixels one to one.
    reg.node.Port("frame").object_value =
        FrameOf(Columns(64, c.width), {64, uint64_t(c.width)}, F::kL);
    *reg.node.Port("bbox").list_value = {c.x1, 0.0, c.x1 + 16.0 / c.width, 16.0 / 64};
    ASSERT_TRUE(reg.node.Process().ok());
    const cv::Mat patches = reg.Patches();
    EXPECT_EQ(patches.at<uint8_t>(0, 0), c.first_column) << c.width;
    // The last column shows that nothing was scaled: 16 source columns fill 16 patch columns, so
    // 64 is followed by 79 at the end.
    EXPECT_EQ(patches.at<uint8_t>(0, 15), c.first_column + 15) << c.width;
  }
}

// 40 boxes do not fit the 32 patches made by Open, so Process takes the larger of 32 and 2 * 40.
TEST(BlockMatchNewRegisterCalculatorTest, FortyBoxesGrowThePatchMemoryToEighty) {
  RegisterNode reg;
  reg.node.Port("frame").object_value = FrameOf(Columns(128, 256), {128, 256}, F::kL);
  std::vector<double> boxes;
  for (int i = 0; i < 40; ++i) {
    // Box i starts at pixel 4 * i; with the added half, 4 * i + 0.5 rounds to the even 4 * i. The
    // last box ends at 156 + 16 = 172, inside the 256 columns.
    const double x = i * 4 / 256.0;
    boxes.insert(boxes.end(), {x, 0.125, x + 16 / 256.0, 0.125 + 16 / 128.0});
  }
  *reg.node.Port("bbox").list_value = boxes;
  ASSERT_TRUE(reg.node.Process().ok());
  EXPECT_EQ(reg.node.Port("patch").object_value->shape, (Shape{80, 16, 16}));
  const cv::Mat patches = reg.Patches();
  for (int i = 0; i < 40; ++i) EXPECT_EQ(patches.at<uint8_t>(i * 16, 0), i * 4) << i;
}

TEST(BlockMatchNewRegisterCalculatorTest, ColourFramesAreCutFromTheirGreyImage) {
  const cv::Mat colour = testing::RandomMat(48, 64, CV_8UC3, 7);
  struct Case {
    F format;
    int code;
  };
  for (const Case& c : {Case{F::kRgb, cv::COLOR_RGB2GRAY}, Case{F::kBgr, cv::COLOR_BGR2GRAY}}) {
    RegisterNode reg;
    reg.node.Port("frame").object_value = FrameOf(colour, {48, 64}, c.format);
    *reg.node.Port("bbox").list_value = {0.25, 0.25, 0.5, 0.25 + 16.0 / 48};
    ASSERT_TRUE(reg.node.Process().ok());
    cv::Mat gray;
    cv::cvtColor(colour, gray, c.code);
    // The box starts at 0.25 * 64 + 0.5 = 16.5 -> 16 and 0.25 * 48 + 0.5 = 12.5 -> 12, and is 16
    // pixels wide and high, hence the region compared here.
    EXPECT_TRUE(
        testing::SameMat(reg.Patches()(cv::Rect(0, 0, 16, 16)), gray(cv::Rect(16, 12, 16, 16))));
  }
  // An nv12 frame gives its luma plane.
  RegisterNode reg;
  // 48 luma rows and 24 chroma rows make 72. The shape below says 48, and the box heights scale
  // with that.
  const cv::Mat nv12 = testing::RandomMat(72, 64, CV_8U, 9);
  reg.node.Port("frame").object_value = FrameOf(nv12, {48, 64}, F::kNv12);
  *reg.node.Port("bbox").list_value = {0, 0, 0.25, 16.0 / 48};
  ASSERT_TRUE(reg.node.Process().ok());
  EXPECT_TRUE(
      testing::SameMat(reg.Patches()(cv::Rect(0, 0, 16, 16)), nv12(cv::Rect(0, 0, 16, 16))));
}

TEST(BlockMatchNewRegisterCalculatorTest, CropMakesTheBoxesRelativeToIt) {
  RegisterNode reg;
  reg.node.Port("frame").object_value = FrameOf(Columns(64, 128), {64, 128}, F::kL);
  *reg.node.Port("input_crop_xywh").list_value = {32, 8, 64, 32};
  *reg.node.Port("bbox").list_value = {0.5, 0, 0.75, 0.5};
  ASSERT_TRUE(reg.node.Process().ok());
  // The crop is 64 wide, so the box starts at 0.5 * 64 = 32 within it, and the crop itself starts
  // at column 32 of the frame.
  EXPECT_EQ(reg.Patches().at<uint8_t>(0, 0), 32 + 32);
}

TEST(BlockMatchNewRegisterCalculatorTest, BoxesWithoutAnythingToCutLeaveTheirPatch) {
  const cv::Mat frame = Columns(40, 40);
  struct Case {
    const char* name;
    std::vector<double> box;
  };
  // On 40 pixels, the first box spans x -19.5 to -3.5, and both edges clamp to 0. The second
  // starts at y 48.5, which clamps to 40 like its lower edge. The sliver runs from 39.7 to 40, and
  // its width of 0.3 rounds to 0. NaN passes through the clamps and fails the size comparison.
  const Case cases[] = {
      {"left of the frame", {-0.5, 0.1, -0.1, 0.5}},
      {"below the frame", {0.1, 1.2, 0.5, 1.5}},
      // Visible part under half a pixel: it rounds to no pixel at all.
      {"a sliver at the right edge", {0.98, 0.1, 1.5, 0.5}},
      {"NaN corners", {std::nan(""), 0.1, 0.5, 0.5}},
  };
  for (const Case& c : cases) {
    RegisterNode reg;
    reg.node.Port("frame").object_value = FrameOf(frame, {40, 40}, F::kL);
    // A known byte in all 32 patches makes any write visible.
    testing::Fill(reg.node.Port("patch").object_value, cv::Mat(32 * 16, 16, CV_8U, 0xAB),
                  Shape{32 * 16, 16});
    *reg.node.Port("bbox").list_value = c.box;
    SetLogLevel(kLogWarn);
    testing::LogCapture capture;
    // A box with nothing to cut is no error: Process warns, leaves that patch as it was and still
    // returns ok.
    ASSERT_TRUE(reg.node.Process().ok()) << c.name;
    SetLogLevel(kLogInfo);
    EXPECT_THAT(capture.lines(),
                ::testing::ElementsAre("[varkon][warning] [block_match_new_register_calculator] "
                                       "input crop is out of scope!"))
        << c.name;
    EXPECT_EQ(cv::countNonZero(reg.Patches() != 0xAB), 0) << c.name;
  }
}

TEST(BlockMatchNewRegisterCalculatorTest, EdgesRoundedPastTheFrameAreKeptInside) {
  // Width 11: corner x 1.5 rounds to 2 and the width 9.5 to 10, one pixel past the frame.
  RegisterNode reg;
  reg.node.Port("frame").object_value = FrameOf(Columns(16, 11), {16, 11}, F::kL);
  *reg.node.Port("bbox").list_value = {1.0 / 11, 0, 10.5 / 11, 1};
  ASSERT_TRUE(reg.node.Process().ok());
  const cv::Mat patches = reg.Patches();
  EXPECT_EQ(patches.at<uint8_t>(0, 0), 2);
  // The width is cut from 10 to 11 - 2 = 9, so columns 2 to 10 are stretched over 16. Patch column
  // 15 maps to 15 * 9 / 16 = 8.4 -> 8, which is frame column 10.
  EXPECT_EQ(patches.at<uint8_t>(0, 15), 10);
}

TEST(BlockMatchNewRegisterCalculatorTest, EmptyBoxListTouchesNothing) {
  RegisterNode reg;
  // No frame either: nothing is read.
  reg.node.Port("frame").object_value = MakeFrame({4, 4}, F::kFloat32);
  // GrayImageOf refuses float frames, so an ok result shows that Process returned before it looked
  // at the format.
  ASSERT_TRUE(reg.node.Process().ok());
  EXPECT_EQ(reg.node.Port("patch").object_value->shape, (Shape{32, 16, 16}));
}

TEST(BlockMatchNewRegisterCalculatorTest, RefusesWhatItCannotCut) {
  struct Case {
    const char* name;
    F format;
    std::vector<double> crop;
    int32_t code;
  };
  // The -6 cases come from GrayImageOf and the -3 cases from CropGrayImage. In the 40x40 frame,
  // the crop at 8 with width 40 would end at 48, and a width of 0.2 rounds to 0.
  const Case cases[] = {
      {"float frame", F::kFloat32, {}, -6},
      {"16-bit frame", F::kUint16, {}, -6},
      {"crop of three values", F::kL, {0, 0, 8}, -3},
      {"crop past the frame", F::kL, {8, 8, 40, 8}, -3},
      {"crop of no width", F::kL, {8, 8, 0.2, 8}, -3},
      {"crop left of the frame", F::kL, {-4, 0, 8, 8}, -3},
  };
  for (const Case& c : cases) {
    RegisterNode reg;
    reg.node.Port("frame").object_value = MakeFrame({40, 40}, c.format);
    *reg.node.Port("input_crop_xywh").list_value = c.crop;
    *reg.node.Port("bbox").list_value = {0.1, 0.1, 0.5, 0.5};
    EXPECT_EQ(reg.node.Process().code(), c.code) << c.name;
  }
  RegisterNode reg;
  // A null frame is refused ahead of everything else, even before the box list is read.
  reg.node.Port("frame").object_value = nullptr;
  *reg.node.Port("bbox").list_value = {0.1, 0.1, 0.5, 0.5};
  EXPECT_EQ(reg.node.Process().code(), -9);
}

}  // namespace
}  // namespace varkon
