// The Level Zero resize on the CPU driver: NV12, RGBA and float crops scaled against a scalar
// sampler and cv::resize, group counts with the 16 x 1 tile of the NV12 kernel, target size
// changes alone, refused options and sizes, and the smart resize's Level Zero path.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "calculators/zero/testing/image_references.h"
#include "calculators/zero/testing/ze_calculator_test.h"
#include "memory/get_view.h"
#include "memory/memory_view_l0.h"

namespace varkon::testing {
namespace {

using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::SizeIs;

class ZeResizeTest : public ZeCalculatorTest {
 protected:
  // Target is [height, width]. Open alone reads interp, input_crop_type and clamp_to_border, so
  // they are set before it; target_size and input_crop are read by each Process, so a test may set
  // or change them after this call.
  void OpenWith(std::shared_ptr<MemoryObject> in, std::shared_ptr<MemoryObject> out,
                std::vector<double> target, int interp = 1, const char* crop_type = "xywh",
                bool border = false) {
    Reset();
    Create("varkon::ZeResizeCalculator");
    SetMemory("frame_in", std::move(in));
    SetMemory("frame_out", std::move(out));
    SetList("target_size", std::move(target));
    SetNumber("interp", interp);
    SetString("input_crop_type", crop_type);
    SetBool("clamp_to_border", border);
    ASSERT_TRUE(Open().ok());
  }
};

TEST_F(ZeResizeTest, CropsScaleAsTheSamplerReadsThem) {
  const cv::Mat rgba = RandomMat(11, 13, CV_8UC4, 41);
  const cv::Mat floats = RandomFloats(11, 13, 0.0f, 1.0f, 42);
  struct Case {
    const char* name;
    std::vector<double> crop;
    const char* type;
    // The rectangle the kernel should end up with, as x, y, width and height whatever the crop's
    // type.
    CropWindow window;
    int ow, oh, interp;
    bool border;
  };
  // ReadCrop turns xyxy corners into a size: {2, 1, 9, 7} becomes 9 - 2 = 7 wide and 7 - 1 = 6
  // high, while as xywh it stays 9 by 7. Two numbers are too few, so the short crop falls back to
  // the whole 13 x 11 frame. The window that starts at -3 and is 19 wide ends at 16, three columns
  // past either edge, where the two address modes differ.
  const std::vector<Case> cases = {
      {"up, whole", {}, "xywh", {0, 0, 13, 11}, 29, 17, 1, false},
      {"down, nearest", {}, "xywh", {0, 0, 13, 11}, 5, 4, 0, false},
      {"xywh", {2, 1, 9, 7}, "xywh", {2, 1, 9, 7}, 7, 9, 1, false},
      {"xyxy", {2, 1, 9, 7}, "xyxy", {2, 1, 7, 6}, 7, 9, 1, false},
      {"short crop", {2, 1}, "xyxy", {0, 0, 13, 11}, 6, 6, 1, false},
      {"past the edge, border", {-3, -2, 19, 15}, "xywh", {-3, -2, 19, 15}, 10, 8, 1, true},
      {"past the edge, clamp", {-3, -2, 19, 15}, "xywh", {-3, -2, 19, 15}, 10, 8, 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const cv::Mat& in : {rgba, floats}) {
      auto out = OpenFrame();
      OpenWith(in.depth() == CV_8U ? RgbaFrame(in) : FloatFrame(in), out,
               {double(c.oh), double(c.ow)}, c.interp, c.type, c.border);
      SetList("input_crop", c.crop);
      ASSERT_TRUE(Run().ok());
      EXPECT_EQ(out->shape, (Shape{uint64_t(c.oh), uint64_t(c.ow)}));
      const cv::Mat want = ResizeChannels(in, c.window, c.ow, c.oh, c.interp != 0, c.border);
      // One step of the 8-bit truncation: the sample positions round in another order.
      EXPECT_LE(cv::norm(Read(out), want, cv::NORM_INF), in.depth() == CV_8U ? 0 : 1e-6);
    }
  }
}

TEST_F(ZeResizeTest, Nv12ScalesBothPlanesAndMatchesOpencv) {
  // 21 rows of 22 bytes are a 22 x 14 picture: 14 luma rows, then 7 rows of interleaved chroma.
  const cv::Mat planes = RandomMat(21, 22, CV_8U, 43);
  auto out = OpenFrame();
  OpenWith(Nv12Frame(planes), out, {10, 16});
  ASSERT_TRUE(Run().ok());
  EXPECT_EQ(out->format, MemoryFormat::kNv12);
  const cv::Mat got = Read(out);
  EXPECT_TRUE(SameMat(got, ResizeNv12(planes, {0, 0, 22, 14}, 16, 10, true)));
  // Same sample positions as OpenCV's bilinear resize; it rounds where the sampler truncates.
  cv::Mat luma;
  cv::resize(planes.rowRange(0, 14), luma, {16, 10}, 0, 0, cv::INTER_LINEAR);
  EXPECT_LE(cv::norm(got.rowRange(0, 10), luma, cv::NORM_INF), 2);
}

TEST_F(ZeResizeTest, FloatsMatchOpencvsLinearAndNearestResize) {
  const cv::Mat floats = RandomFloats(19, 23, 0.0f, 1.0f, 44);
  for (int interp : {1, 0}) {
    SCOPED_TRACE(interp);
    auto out = OpenFrame();
    // target_size takes the height first and cv::Size the width, so {7, 9} here and {9, 7} below
    // are the same output.
    OpenWith(FloatFrame(floats), out, {7, 9}, interp);
    ASSERT_TRUE(Run().ok());
    cv::Mat want;
    cv::resize(floats, want, {9, 7}, 0, 0, interp ? cv::INTER_LINEAR : cv::INTER_NEAREST);
    EXPECT_LE(cv::norm(Read(out), want, cv::NORM_INF), 1e-5);
  }
}

// Groups are the output size divided by the kernel's tile, rounded up. With 16 x 1, 1280 / 16 = 80
// and 720 / 1 = 720; with the 8 x 2 of resize_rgb, 1921 / 8 gives 241 and 1081 / 2 gives 541.
TEST_F(ZeResizeTest, GroupCountsFollowInputAndTargetSizes) {
  auto in = MakeFrame({1080, 1920}, MemoryFormat::kNv12);
  auto out = OpenFrame();
  OpenWith(in, out, {720, 1280});
  ASSERT_TRUE(Run().ok());
  EXPECT_EQ(out->shape, (Shape{720, 1280}));
  EXPECT_THAT(log_.Matching("resize::resize_nv12 groups (80, 720, 1)"), SizeIs(1));
  // A new target alone: the output and its groups follow at once.
  SetList("target_size", {360, 640});
  log_.Clear();
  ASSERT_TRUE(Run().ok());
  EXPECT_EQ(out->shape, (Shape{360, 640}));
  EXPECT_THAT(log_.Matching("resize::resize_nv12 groups (40, 360, 1)"), SizeIs(1));
  log_.Clear();
  // Format and sizes equal the last frame's and selected_ is true, so Process skips resetKernel
  // and no group line is logged.
  ASSERT_TRUE(Run().ok());
  EXPECT_THAT(log_.Matching("groups"), IsEmpty());

  auto rgba_out = OpenFrame();
  OpenWith(MakeFrame({1081, 1921}, MemoryFormat::kRgba), rgba_out, {1081, 1921});
  ASSERT_TRUE(Run().ok());
  EXPECT_THAT(log_.Matching("resize::resize_rgb groups (241, 541, 1)"), SizeIs(1));
}

TEST_F(ZeResizeTest, TheNv12KernelWritesEveryRowOfItsOutput) {
  // With the program's 8 x 2 tile only half of the 32 rows would get a work item.
  const cv::Mat planes(48, 64, CV_8U, cv::Scalar(77));
  // 48 rows hold 32 luma and 16 chroma rows. The input is 77 throughout, so interpolation can give
  // nothing but 77, and a 0 left in the output marks a byte no work item wrote.
  const cv::Mat sentinel(48, 64, CV_8U, cv::Scalar(0));
  auto out = Nv12Frame(sentinel);
  OpenWith(Nv12Frame(planes), out, {32, 64});
  ASSERT_TRUE(Run().ok());
  EXPECT_EQ(cv::countNonZero(Read(out) != 77), 0);
}

// Process checks the memory, the input's dimensions, the formats, the target, the output's pixels
// and last the kernel for the format. Each case passes the checks that come before its own.
TEST_F(ZeResizeTest, RefusedSettingsAndFrames) {
  struct Case {
    const char* name;
    std::shared_ptr<MemoryObject> in, out;
    std::vector<double> target;
    // -6 is kUnsupported, -8 kCalculatorInitFailed and -9 kCalculatorAborted.
    int code;
    const char* text;
  };
  // A mutable mask of 0 makes the last output refuse SetShape. Process ignores that result, so the
  // shape stays empty, both sizes read as 0 and the pixel check refuses the frame.
  const std::vector<Case> cases = {
      {"one number", MakeFrame({8, 8}, MemoryFormat::kRgba), OpenFrame(), {720}, -8,
       "Invalid target size: 720"},
      {"three numbers", MakeFrame({8, 8}, MemoryFormat::kRgba), OpenFrame(), {720, 1280, 3}, -8,
       "Invalid target size: 720,1280,3"},
      {"zero height", MakeFrame({8, 8}, MemoryFormat::kRgba), OpenFrame(), {0, 8}, -8,
       "Invalid target size: 0,8"},
      {"no input", nullptr, OpenFrame(), {8, 8}, -9, "Can't get memory!"},
      {"1-d", MakeFrame({64}, MemoryFormat::kRgba), OpenFrame(), {8, 8}, -9, "Memory shape error!"},
      {"bgra", MakeFrame({8, 8}, MemoryFormat::kBgra), OpenFrame(), {8, 8}, -6,
       "Can't resize bgra surface"},
      {"formats", MakeFrame({8, 8}, MemoryFormat::kNv12), MakeFrame({}, MemoryFormat::kRgba),
       {8, 8}, -9, "Memory format mismatch! in nv12 vs out rgba"},
      {"fixed empty output", MakeFrame({8, 8}, MemoryFormat::kRgba),
       MakeFrame({}, MemoryFormat::kRgba, 0), {8, 8}, -8, "has no pixels"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OpenWith(c.in, c.out, c.target);
    log_.Clear();
    EXPECT_EQ(Run().code(), c.code);
    EXPECT_THAT(log_.Matching(c.text), Not(IsEmpty()));
  }
}

TEST_F(ZeResizeTest, OpenRefusesUnknownBoxTypesAndLogsUnsupportedOptions) {
  Create("varkon::ZeResizeCalculator");
  SetString("input_crop_type", "cxywh");
  // The box types are parsed before the base class opens and the sampler is made, so this refusal
  // leaves nothing to close.
  EXPECT_EQ(Open().code(), -3);
  EXPECT_THAT(log_.Matching("Invalid box type: cxywh"), Not(IsEmpty()));

  Reset();
  Create("varkon::ZeResizeCalculator");
  SetBool("mirror", true);
  SetBool("keep_ratio", true);
  SetBool("clear_output", true);
  SetList("output_crop", {1, 2, 3, 4});
  // This is a box type ParseBoxType knows, so Open goes on and just logs it.
  SetString("output_crop_type", "xyxy");
  log_.Clear();
  ASSERT_TRUE(Open().ok());
  for (const char* line :
       {"[ze_resize_calculator] mirror is not supported", "[ze_resize_calculator] keep_ratio",
        "[ze_resize_calculator] clear_output", "[ze_resize_calculator] output_crop should be empty",
        "[ze_resize_calculator] output_crop_type is not supported"}) {
    EXPECT_THAT(log_.Matching(line), SizeIs(1)) << line;
  }
  // The frame is resized all the same, without mirroring.
  const cv::Mat floats = RandomFloats(6, 6, 0.0f, 1.0f, 45);
  auto out = OpenFrame();
  Reset();
  Create("varkon::ZeResizeCalculator");
  SetBool("mirror", true);
  SetMemory("frame_in", FloatFrame(floats));
  SetMemory("frame_out", out);
  // Input and output are both 6 x 6, so each sample falls on a pixel centre and the result equals
  // the input; a mirrored one would not.
  SetList("target_size", {6, 6});
  ASSERT_TRUE(Open().ok());
  ASSERT_TRUE(Run().ok());
  EXPECT_LE(cv::norm(Read(out), floats, cv::NORM_INF), 1e-6);
}

TEST_F(ZeResizeTest, AFailedChoiceIsMadeAgainOnTheNextFrame) {
  const cv::Mat floats = RandomFloats(8, 8, 0.0f, 1.0f, 46);
  // With just the format mutable, the shape stays {1, 4, 4}. Process reads its first two numbers
  // as height 1 and width 4, so the pixel check passes and the frame gets as far as choosing a
  // kernel.
  auto out = MakeFrame({1, 4, 4}, MemoryFormat::kFloat32, kMutableFormat);
  OpenWith(FloatFrame(floats), out, {4, 4});
  EXPECT_EQ(Run().code(), -9);
  // Sizes and format are already stored from the first try; selected_ still being false is what
  // makes this frame choose again.
  EXPECT_EQ(Run().code(), -9);
  out->mutable_mask = kAllMutable;
  ASSERT_TRUE(Run().ok());
  cv::Mat want;
  cv::resize(floats, want, {4, 4}, 0, 0, cv::INTER_LINEAR);
  EXPECT_LE(cv::norm(Read(out), want, cv::NORM_INF), 1e-5);
}

TEST_F(ZeResizeTest, TheSmartResizeRunsLevelZeroFramesThroughIt) {
  Create("varkon::SmartResizeCalculator");
  SetList("target_size", {4, 6});
  auto out = OpenFrame();
  SetMemory("frame_out", out);
  ASSERT_TRUE(Open().ok());
  // 8 x 12 to 4 x 6 is two to one: output column 0 samples at 0.5 * 2 = 1.0, the border between
  // columns 0 and 1, so each result is the mean of a 2 x 2 block on either path.
  const cv::Mat floats = RandomFloats(8, 12, 0.0f, 1.0f, 47);
  cv::Mat want;
  cv::resize(floats, want, {6, 4}, 0, 0, cv::INTER_LINEAR);
  // Last written through Level Zero: the GPU path, which binds its task.
  auto gpu_frame = FloatFrame(floats);
  const auto view = getView<MemoryViewL0>(&context_, gpu_frame);
  ASSERT_NE(view, nullptr);
  ASSERT_NE(view->GetNativeHandle(), nullptr);
  // This mark sends the frame to the GPU; the later frame, made the same way but unmarked, goes to
  // OpenCV.
  ASSERT_TRUE(view->MarkAsNew().ok());
  SetMemory("frame_in", gpu_frame);
  log_.Clear();
  ASSERT_TRUE(Run().ok());
  EXPECT_THAT(log_.Matching("resize on varkon::ZeResizeCalculator"), SizeIs(1));
  EXPECT_LE(cv::norm(Read(out), want, cv::NORM_INF), 1e-5);
  // Last written on the CPU: OpenCV, and no task of an earlier frame is left bound.
  SetMemory("frame_in", FloatFrame(floats));
  ASSERT_TRUE(node().calculator->Process(&node().interface).ok());
  ASSERT_NE(node().interface.GetTask(), nullptr);
  EXPECT_TRUE(node().interface.GetTask()->IsNonTask());
  EXPECT_LE(cv::norm(Read(out), want, cv::NORM_INF), 1e-5);
}

}  // namespace
}  // namespace varkon::testing
