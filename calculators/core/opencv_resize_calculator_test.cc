/*
 * Runs the resize calculator through a harness and compares its frames with results built by
 * direct OpenCV calls. Resizer opens a calculator from a Ports value, and Cases pairs such values
 * with an input and a function that computes the expected matrix. The table runs with both packed
 * and pitched memory. Separate tests pin what the table does not show: the output's shape across
 * frames, even NV12 crops, the order of U and V, odd target heights, and the status codes of
 * refused input.
 */
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include "calculators/core/opencv_color_convert_calculator.h"
#include "calculators/core/test_frames.h"
#include "calculators/testing/calculator_harness.h"
#include "logging/log.h"
#include "testing/log_capture.h"

namespace varkon {
namespace {

using F = MemoryFormat;
using testing::FrameOf;
using testing::MakeFrame;
using testing::RandomMat;
using testing::Read;
using testing::SameMat;

// The defaults agree with the calculator's contract, so a case names just the ports it changes.
// Designated initializers must follow the order of the fields, so moving a field breaks the cases
// that use it. There is no output_crop_type here: that port keeps its contract default, "xywh".
struct Ports {
  std::string target_format{};
  std::vector<double> target_size{};
  std::vector<double> input_crop{};
  std::string input_crop_type = "xywh";
  std::vector<double> output_crop{};
  bool keep_ratio = false;
  bool mirror = false;
  bool nearest = false;
  bool clear_output = false;
};

// A harness whose ports hold these values, opened.
std::unique_ptr<testing::CalculatorHarness> Resizer(const Ports& p) {
  auto calc = std::make_unique<testing::CalculatorHarness>();
  EXPECT_TRUE(calc->Create("varkon::OpencvResizeCalculator").ok());
  *calc->Port("target_format").string_value = p.target_format;
  *calc->Port("target_size").list_value = p.target_size;
  *calc->Port("input_crop").list_value = p.input_crop;
  *calc->Port("input_crop_type").string_value = p.input_crop_type;
  *calc->Port("output_crop").list_value = p.output_crop;
  *calc->Port("keep_ratio").bool_value = p.keep_ratio;
  *calc->Port("mirror").bool_value = p.mirror;
  *calc->Port("nearest").bool_value = p.nearest;
  *calc->Port("clear_output").bool_value = p.clear_output;
  // Opened after the ports are filled, because Open reads input_crop_type; a value set later would
  // be ignored.
  EXPECT_TRUE(calc->calculator->SetupInterfaceAndOpen(&calc->interface).ok());
  return calc;
}

// The reference for NV12 scaling, made without the calculator's own functions. It expects an even
// size: {6, 4} gives 4 luma rows and a chroma plane of 3 by 2 pairs, 6 rows in all.
cv::Mat ResizedNv12(const cv::Mat& nv12, cv::Size size, int interpolation) {
  const int luma_rows = nv12.rows * 2 / 3;
  cv::Mat luma;
  cv::resize(nv12.rowRange(0, luma_rows), luma, size, 0, 0, interpolation);
  cv::Mat pairs;
  cv::resize(nv12.rowRange(luma_rows, nv12.rows).reshape(2), pairs,
             cv::Size(size.width / 2, size.height / 2), 0, 0, interpolation);
  cv::Mat out;
  // Back to one channel, since vconcat needs both parts to have the same type and width.
  cv::vconcat(luma, pairs.reshape(1), out);
  return out;
}

// in_shape is the picture's height and width, which for NV12 differs from the rows of the matrix
// in.
struct Case {
  const char* name;
  F in_format;
  cv::Mat in;
  Shape in_shape;
  Ports ports;
  // The expected output from the input, by direct OpenCV calls.
  std::function<cv::Mat(const cv::Mat&)> expected;
};

std::vector<Case> Cases() {
  const cv::Mat rgb = RandomMat(8, 12, CV_8UC3, 1);
  const cv::Mat rgba = RandomMat(8, 12, CV_8UC4, 2);
  // Twelve rows are 8 of luma and 4 of chroma, so the NV12 cases state the shape {8, 12}.
  const cv::Mat nv12 = RandomMat(12, 12, CV_8UC1, 3);
  const auto linear = [](cv::Size size) {
    // The size is captured by value, as the returned function is called long after linear has
    // returned.
    return [size](const cv::Mat& in) {
      cv::Mat out;
      cv::resize(in, out, size, 0, 0, cv::INTER_LINEAR);
      return out;
    };
  };
  std::vector<Case> cases;
  // Ports give height before width, cv::Size width before height: target_size {4, 6} and
  // linear({6, 4}) mean the same picture.
  cases.push_back(
      {"scales to target_size", F::kRgb, rgb, {8, 12}, {.target_size = {4, 6}}, linear({6, 4})});
  cases.push_back({"keeps the input's size without target_size",
                   F::kRgb,
                   rgb,
                   {8, 12},
                   {},
                   [](const cv::Mat& in) { return in.clone(); }});
  // Neither 8 to 3 rows nor 12 to 5 columns is a whole factor, so the choice of source pixels
  // matters.
  cases.push_back({"nearest",
                   F::kRgb,
                   rgb,
                   {8, 12},
                   {.target_size = {3, 5}, .nearest = true},
                   [](const cv::Mat& in) {
                     cv::Mat out;
                     cv::resize(in, out, {5, 3}, 0, 0, cv::INTER_NEAREST);
                     return out;
                   }});
  // With a target_size of {4, 4} the crop of 6 by 5 is stretched by a different factor along each
  // axis.
  cases.push_back({"xywh input crop",
                   F::kRgb,
                   rgb,
                   {8, 12},
                   {.target_size = {4, 4}, .input_crop = {2, 1, 6, 5}},
                   [](const cv::Mat& in) {
                     cv::Mat out;
                     cv::resize(in(cv::Rect(2, 1, 6, 5)), out, {4, 4});
                     return out;
                   }});
  // The corners give a box 4 wide and 4 high; keep_ratio then widens it to 6, so the expected
  // rectangle is wider than the one the corners span.
  cases.push_back({"xyxy input crop with keep_ratio",
                   F::kRgb,
                   rgb,
                   {8, 12},
                   {.target_size = {4, 4},
                    .input_crop = {1, 2, 5, 6},
                    .input_crop_type = "xyxy",
                    .keep_ratio = true},
                   [](const cv::Mat& in) {
                     cv::Mat out;
                     // h 4, w = 4 * 12 / 8.
                     cv::resize(in(cv::Rect(1, 2, 6, 4)), out, {4, 4});
                     return out;
                   }});
  // The crop makes the order visible: cropping first keeps columns 0 to 7, while flipping first
  // would have picked the input's columns 4 to 11.
  cases.push_back({"mirror after the crop, before scaling",
                   F::kRgb,
                   rgb,
                   {8, 12},
                   {.target_size = {4, 6}, .input_crop = {0, 0, 8, 8}, .mirror = true},
                   [](const cv::Mat& in) {
                     cv::Mat flipped;
                     cv::flip(in(cv::Rect(0, 0, 8, 8)), flipped, 1);
                     cv::Mat out;
                     cv::resize(flipped, out, {6, 4});
                     return out;
                   }});
  cases.push_back({"output crop with clear_output",
                   F::kRgb,
                   rgb,
                   {8, 12},
                   {.target_size = {6, 10}, .output_crop = {2, 1, 6, 4}, .clear_output = true},
                   [](const cv::Mat& in) {
                     cv::Mat out(6, 10, CV_8UC3, cv::Scalar::all(0));
                     // The region has the size and type of the result, so cv::resize writes into
                     // out and the zeros around it stay.
                     cv::Mat region = out(cv::Rect(2, 1, 6, 4));
                     cv::resize(in, region, {6, 4});
                     return out;
                   }});
  cases.push_back({"rgb to bgr on the way",
                   F::kRgb,
                   rgb,
                   {8, 12},
                   {.target_format = "bgr", .target_size = {4, 6}},
                   [](const cv::Mat& in) {
                     cv::Mat small;
                     cv::resize(in, small, {6, 4});
                     cv::Mat out;
                     cv::cvtColor(small, out, cv::COLOR_RGB2BGR);
                     return out;
                   }});
  cases.push_back({"rgba to nv12",
                   F::kRgba,
                   rgba,
                   {8, 12},
                   {.target_format = "nv12", .target_size = {4, 6}},
                   [](const cv::Mat& in) {
                     cv::Mat small;
                     cv::resize(in, small, {6, 4});
                     cv::Mat out;
                     cv::cvtColor(small, out, cv::COLOR_RGBA2YUV_I420);
                     // cvtColor leaves the U samples ahead of the V samples; this turns them into
                     // the U,V pairs that NV12 stores.
                     ConvertI420ToNv12(out);
                     return out;
                   }});
  cases.push_back({"nv12 plane by plane",
                   F::kNv12,
                   nv12,
                   {8, 12},
                   {.target_size = {4, 6}},
                   [](const cv::Mat& in) {
                     return ResizedNv12(in, {6, 4}, cv::INTER_LINEAR);
                   }});
  cases.push_back({"nv12 nearest",
                   F::kNv12,
                   nv12,
                   {8, 12},
                   {.target_size = {4, 6}, .nearest = true},
                   [](const cv::Mat& in) {
                     return ResizedNv12(in, {6, 4}, cv::INTER_NEAREST);
                   }});
  cases.push_back(
      {"nv12 to rgb",
       F::kNv12,
       nv12,
       {8, 12},
       {.target_format = "rgb", .target_size = {4, 6}},
       [](const cv::Mat& in) {
         cv::Mat out;
         // Scaled as NV12 and then converted, in the calculator's order. Converting first would
         // interpolate RGB values and could round differently.
         cv::cvtColor(ResizedNv12(in, {6, 4}, cv::INTER_LINEAR), out, cv::COLOR_YUV2RGB_NV12);
         return out;
       }});
  return cases;
}

// Warnings are silenced so that expected ones do not clutter the run; the level goes back to info
// so that later tests are not affected.
class ResizeTest : public ::testing::Test {
 protected:
  void SetUp() override { SetLogLevel(kLogError); }
  void TearDown() override { SetLogLevel(kLogInfo); }
};

// Both memory layouts must give the same pixels: a mistake that takes the row length for the width
// shows up in the pitched run alone.
TEST_F(ResizeTest, MatchesOpenCvWithPackedAndPitchedFrames) {
  for (const Case& c : Cases()) {
    for (bool pitched : {false, true}) {
      SCOPED_TRACE(fmt::format("{}{}", c.name, pitched ? ", pitched" : ""));
      // A new calculator for each run, because an output that already has a shape would keep it
      // and ignore the next case's target_size.
      auto calc = Resizer(c.ports);
      // The pitched input has rows 36 bytes longer than its data; 0 asks for packed rows.
      calc->Port("frame_in").object_value =
          FrameOf(c.in, c.in_shape, c.in_format, pitched ? c.in.step[0] + 36 : 0);
      const cv::Mat expected = c.expected(c.in);
      // In the packed run frame_out is left alone, so the calculator has to set its shape itself.
      if (pitched) {
        // Caller memory of the output's size with a longer row.
        const F out_format =
            c.ports.target_format.empty() ? c.in_format : ParseMemoryFormat(c.ports.target_format);
        const Shape out_shape =
            c.ports.target_size.empty()
                ? c.in_shape
                : Shape{uint64_t(c.ports.target_size[0]), uint64_t(c.ports.target_size[1])};
        auto out = MakeFrame(out_shape, out_format, 0);
        // The row count comes from the expected matrix and not from the shape, since an NV12
        // picture of 4 rows needs a buffer of 6.
        testing::InjectPitched(out, expected.rows, expected.step[0] + 52);
        calc->Port("frame_out").object_value = out;
      }
      ASSERT_TRUE(calc->Process().ok());
      EXPECT_TRUE(SameMat(Read(calc->Port("frame_out").GetObject()), expected));
      // The input is never written.
      EXPECT_TRUE(SameMat(Read(calc->Port("frame_in").GetObject()), c.in));
    }
  }
}

// The second frame asks for {2, 2}, but the output already has a shape from the first, so
// target_size is not consulted again.
TEST_F(ResizeTest, OutputKeepsItsShapeOnceSet) {
  auto calc = Resizer({.target_size = {4, 6}});
  calc->Port("frame_in").object_value = FrameOf(RandomMat(8, 12, CV_8UC1, 4), {8, 12}, F::kL);
  ASSERT_TRUE(calc->Process().ok());
  *calc->Port("target_size").list_value = {2, 2};
  ASSERT_TRUE(calc->Process().ok());
  EXPECT_EQ(calc->Port("frame_out").GetObject()->shape, (Shape{4, 6}));
}

TEST_F(ResizeTest, Nv12CropIsMadeEvenAndTakesItsPairs) {
  // The fixture lets errors through and nothing milder, while this test has to capture warnings.
  SetLogLevel(kLogWarn);
  testing::LogCapture capture;
  // A picture of 120 rows by 160 columns: 120 luma rows and 60 chroma rows.
  cv::Mat nv12(180, 160, CV_8UC1);
  for (int r = 0; r < nv12.rows; ++r) {
    // The value changes by 1 per column and by 7 per row, wrapping at 256, so a crop that is off
    // by one row or column does not match.
    for (int c = 0; c < nv12.cols; ++c) nv12.at<uint8_t>(r, c) = static_cast<uint8_t>(r * 7 + c);
  }
  // The target equals the crop once 101 by 51 has become 100 by 50, so scaling changes nothing and
  // the bytes can be compared exactly.
  auto calc = Resizer({.target_size = {50, 100}, .input_crop = {10, 20, 101, 51}});
  calc->Port("frame_in").object_value = FrameOf(nv12, {120, 160}, F::kNv12);
  ASSERT_TRUE(calc->Process().ok());
  EXPECT_FALSE(capture
                   .Matching("For NV12 format, crop width as odd is not supported 101, so "
                             "change it to 100")
                   .empty());
  EXPECT_FALSE(capture
                   .Matching("For NV12 format, crop height as odd is not supported 51, so "
                             "change it to 50")
                   .empty());
  const cv::Mat out = Read(calc->Port("frame_out").GetObject());
  // 50 luma rows and 25 chroma rows.
  ASSERT_EQ(out.rows, 75);
  EXPECT_TRUE(SameMat(out.rowRange(0, 50), nv12(cv::Rect(10, 20, 100, 50))));
  // Pairs from pair column 5 and chroma row 10, 50 pairs wide and 25 rows high.
  EXPECT_TRUE(SameMat(out.rowRange(50, 75), nv12(cv::Rect(10, 120 + 10, 100, 25))));
}

// One pair differs from the rest, so both its new place and the order inside it can be checked.
TEST_F(ResizeTest, MirroredNv12KeepsUBeforeV) {
  cv::Mat nv12(6, 8, CV_8UC1, cv::Scalar(100));
  // A view of the last two rows: writing to pairs sets the chroma bytes of nv12 itself.
  cv::Mat pairs = nv12.rowRange(4, 6).reshape(2);
  pairs.setTo(cv::Scalar(10, 200));
  pairs.at<cv::Vec2b>(0, 0) = {11, 201};
  auto calc = Resizer({.mirror = true});
  calc->Port("frame_in").object_value = FrameOf(nv12, {4, 8}, F::kNv12);
  ASSERT_TRUE(calc->Process().ok());
  const cv::Mat out = Read(calc->Port("frame_out").GetObject());
  const cv::Mat out_pairs = out.rowRange(4, 6).reshape(2);
  // Four pairs per row, so pair 0 moves to pair 3. Flipping single bytes would have left {201, 11}
  // there.
  EXPECT_EQ(out_pairs.at<cv::Vec2b>(0, 3), (cv::Vec2b{11, 201}));
  EXPECT_EQ(out_pairs.at<cv::Vec2b>(1, 0), (cv::Vec2b{10, 200}));
}

// The output is given beforehand with 5 rows, and that shape is used because no target_size is
// set. NV12 can fill 4 of them, so the fifth must keep the colour it was filled with.
TEST_F(ResizeTest, OddTargetHeightFromNv12LeavesTheLastRow) {
  auto out = MakeFrame({5, 6}, F::kRgb, 0);
  testing::Fill(out, cv::Mat(5, 6, CV_8UC3, cv::Scalar(1, 2, 3)));
  auto calc = Resizer({.target_format = "rgb"});
  calc->Port("frame_in").object_value = FrameOf(RandomMat(12, 12, CV_8UC1, 5), {8, 12}, F::kNv12);
  calc->Port("frame_out").object_value = out;
  ASSERT_TRUE(calc->Process().ok());
  const cv::Mat result = Read(out);
  EXPECT_TRUE(SameMat(result.row(4), cv::Mat(1, 6, CV_8UC3, cv::Scalar(1, 2, 3))));
  // Shows that the frame was really written; without this, a calculator that did nothing would
  // pass the check on row 4.
  EXPECT_FALSE(SameMat(result.row(0), cv::Mat(1, 6, CV_8UC3, cv::Scalar(1, 2, 3))));
}

// Pins the exact code of each refusal, so the order of the checks in Process matters as well: RGB
// to NV12, for example, must meet the kNotImplemented test before the conversion lookup.
TEST_F(ResizeTest, Refusals) {
  // Cases without a target_size take the input's shape as the target, which is how a 65536 wide
  // input meets the extent limit. The kept ratio case uses 65535, the widest accepted, so that its
  // crop is what fails: 1e5 * 65535 is about 6.6e9, beyond the bound of 1 << 30.
  const struct {
    const char* name;
    F in_format;
    Shape in_shape;
    Ports ports;
    StatusCode code;
  } cases[] = {
      {"rgb to nv12", F::kRgb, {4, 4}, {.target_format = "nv12"}, StatusCode::kNotImplemented},
      {"l to nv12", F::kL, {4, 4}, {.target_format = "nv12"}, StatusCode::kNotImplemented},
      {"nv12 output with an output crop",
       F::kRgba,
       {4, 4},
       {.target_format = "nv12", .output_crop = {0, 0, 2, 2}},
       StatusCode::kUnsupported},
      {"l to yuv", F::kL, {4, 4}, {.target_format = "yuv"}, StatusCode::kUnsupported},
      {"rgba to yuv", F::kRgba, {4, 4}, {.target_format = "yuv"}, StatusCode::kUnsupported},
      {"int8 to rgb", F::kInt8, {4, 4}, {.target_format = "rgb"}, StatusCode::kUnsupported},
      {"three dimensions", F::kL, {1, 4, 4}, {}, StatusCode::kInvalidArguments},
      {"uint16 to rgb", F::kUint16, {4, 4}, {.target_format = "rgb"}, StatusCode::kUnsupported},
      {"int64 has no matrix", F::kInt64, {4, 4}, {}, StatusCode::kUnsupported},
      {"width of 65536", F::kL, {1, 65536}, {}, StatusCode::kInvalidMemoryShape},
      {"height of 65536", F::kL, {65536, 1}, {}, StatusCode::kInvalidMemoryShape},
      {"target width of 65536",
       F::kL,
       {4, 4},
       {.target_size = {1, 65536}},
       StatusCode::kInvalidMemoryShape},
      {"target size of one number",
       F::kL,
       {4, 4},
       {.target_size = {4}},
       StatusCode::kInvalidMemoryShape},
      // Crop boxes that do not convert to int.
      {"input crop at -1e300",
       F::kL,
       {4, 4},
       {.input_crop = {-1e300, 0, 2, 2}},
       StatusCode::kInvalidArguments},
      {"nv12 input crop as wide as 1e300",
       F::kNv12,
       {4, 4},
       {.input_crop = {0, 0, 1e300, 2}},
       StatusCode::kInvalidArguments},
      {"output crop of NaN height",
       F::kL,
       {4, 4},
       {.output_crop = {0, 0, 2, std::nan("")}},
       StatusCode::kInvalidArguments},
      {"kept ratio past the bound",
       F::kL,
       {1, 65535},
       {.input_crop = {0, 0, 1, 1e5}, .keep_ratio = true},
       StatusCode::kInvalidArguments},
  };
  for (const auto& c : cases) {
    auto calc = Resizer(c.ports);
    // The frame's content does not matter here, as just the returned status is compared.
    calc->Port("frame_in").object_value = MakeFrame(c.in_shape, c.in_format);
    EXPECT_EQ(calc->Process(), c.code) << c.name;
  }
  auto calc = Resizer({});
  // Without an input object Process must stop before it reads the frame's format.
  calc->Port("frame_in").object_value.reset();
  EXPECT_EQ(calc->Process(), StatusCode::kCalculatorInitFailed);
}

// Uses the harness directly, since Resizer expects opening to succeed. The tags are tried one at a
// time, with the other port at its valid default, so each must be refused by itself.
TEST_F(ResizeTest, UnknownBoxTypeFailsOpen) {
  for (const char* tag : {"input_crop_type", "output_crop_type"}) {
    testing::CalculatorHarness calc;
    ASSERT_TRUE(calc.Create("varkon::OpencvResizeCalculator").ok());
    *calc.Port(tag).string_value = "ltrb";
    EXPECT_EQ(calc.calculator->SetupInterfaceAndOpen(&calc.interface),
              StatusCode::kInvalidArguments)
        << tag;
  }
}

}  // namespace
}  // namespace varkon
