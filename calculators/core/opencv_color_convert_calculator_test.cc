/*
 * Runs the colour conversion calculator in a harness and compares its output frames with what
 * OpenCV gives for the same input. A table of source and target pairs names the expected outcome,
 * and a helper turns an entry into the expected matrix. The output object and target format must
 * be on the ports before opening, because Open applies the format to that object; the input is
 * read only when a frame is processed. Further tests cover the chroma order of NV12, the refusals
 * of Open and Process, and the in-place plane rearrangement.
 */
#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include "calculators/core/opencv_color_convert_calculator.h"
#include "calculators/core/test_frames.h"
#include "calculators/testing/calculator_harness.h"
#include "logging/log.h"
#include "testing/log_capture.h"

namespace varkon {
namespace {

using testing::FrameOf;
using testing::MakeFrame;
using testing::RandomMat;
using testing::Read;
using testing::SameMat;

// Both sides are even because 4:2:0 chroma halves them, and they differ so that swapped rows and
// columns would show. An NV12 or I420 frame of this size has 24 luma bytes, then 6 bytes each of U
// and V.
constexpr int kH = 4;
constexpr int kW = 6;
// Outcomes that are not OpenCV codes. OpenCV numbers its conversion codes from 0, so a negative
// value cannot be mistaken for one.
constexpr int kCopy = -2;
constexpr int kLuma = -3;
constexpr int kRefused = -1;

int MatType(MemoryFormat format) {
  switch (format) {
    case MemoryFormat::kRgb:
    case MemoryFormat::kBgr:
    case MemoryFormat::kYuv:
      return CV_8UC3;
    case MemoryFormat::kRgba:
    case MemoryFormat::kBgra:
    case MemoryFormat::kYuva:
      return CV_8UC4;
    case MemoryFormat::kFloat32:
      return CV_32FC1;
    default:
      return CV_8UC1;
  }
}

// NV12 adds half as many chroma rows below the luma: 4 rows become 6.
int Rows(MemoryFormat format) { return format == MemoryFormat::kNv12 ? kH * 3 / 2 : kH; }

// NV12 from OpenCV's I420, element by element.
cv::Mat I420ToNv12(const cv::Mat& i420) {
  cv::Mat nv12 = i420.clone();
  // U starts at byte 24 and V 6 bytes later, at 30. Both pointers run on across row ends, so the
  // matrix must have no gaps between rows, as is the case for one that OpenCV allocates itself.
  // For r = 1 and j = 2, u[5] and v[5] land in row 5, columns 4 and 5.
  const uint8_t* u = i420.ptr(kH);
  const uint8_t* v = u + kH * kW / 4;
  for (int r = 0; r < kH / 2; ++r) {
    for (int j = 0; j < kW / 2; ++j) {
      nv12.at<uint8_t>(kH + r, 2 * j) = u[r * kW / 2 + j];
      nv12.at<uint8_t>(kH + r, 2 * j + 1) = v[r * kW / 2 + j];
    }
  }
  return nv12;
}

struct Cell {
  MemoryFormat source;
  MemoryFormat target;
  int code;  // an OpenCV code, or kCopy, kLuma, kRefused
};

using F = MemoryFormat;
// The first 49 rows pair each of the seven table formats with each of the seven. The codes are
// written out instead of being taken from ColorConversionCode or I420ConversionCode, so a wrong
// entry there shows up as a mismatch; a newly supported pair has to be changed here too.
const Cell kCells[] = {
    {F::kL, F::kL, kCopy},
    {F::kL, F::kNv12, kLuma},
    {F::kL, F::kRgb, cv::COLOR_GRAY2RGB},
    {F::kL, F::kBgr, cv::COLOR_GRAY2BGR},
    {F::kL, F::kYuv, kRefused},
    {F::kL, F::kRgba, cv::COLOR_GRAY2RGBA},
    {F::kL, F::kBgra, cv::COLOR_GRAY2BGRA},
    {F::kNv12, F::kL, cv::COLOR_YUV2GRAY_NV12},
    {F::kNv12, F::kNv12, kCopy},
    {F::kNv12, F::kRgb, cv::COLOR_YUV2RGB_NV12},
    {F::kNv12, F::kBgr, cv::COLOR_YUV2BGR_NV12},
    {F::kNv12, F::kYuv, kRefused},
    {F::kNv12, F::kRgba, cv::COLOR_YUV2RGBA_NV12},
    {F::kNv12, F::kBgra, cv::COLOR_YUV2BGRA_NV12},
    {F::kRgb, F::kL, cv::COLOR_RGB2GRAY},
    {F::kRgb, F::kNv12, cv::COLOR_RGB2YUV_I420},
    {F::kRgb, F::kRgb, kCopy},
    {F::kRgb, F::kBgr, cv::COLOR_RGB2BGR},
    {F::kRgb, F::kYuv, cv::COLOR_RGB2YUV},
    {F::kRgb, F::kRgba, cv::COLOR_RGB2RGBA},
    {F::kRgb, F::kBgra, cv::COLOR_RGB2BGRA},
    {F::kBgr, F::kL, cv::COLOR_BGR2GRAY},
    {F::kBgr, F::kNv12, cv::COLOR_BGR2YUV_I420},
    {F::kBgr, F::kRgb, cv::COLOR_BGR2RGB},
    {F::kBgr, F::kBgr, kCopy},
    {F::kBgr, F::kYuv, cv::COLOR_BGR2YUV},
    {F::kBgr, F::kRgba, cv::COLOR_BGR2RGBA},
    {F::kBgr, F::kBgra, cv::COLOR_BGR2BGRA},
    {F::kYuv, F::kL, kRefused},
    {F::kYuv, F::kNv12, kRefused},
    {F::kYuv, F::kRgb, cv::COLOR_YUV2RGB},
    {F::kYuv, F::kBgr, cv::COLOR_YUV2BGR},
    {F::kYuv, F::kYuv, kCopy},
    {F::kYuv, F::kRgba, kRefused},
    {F::kYuv, F::kBgra, kRefused},
    {F::kRgba, F::kL, cv::COLOR_RGBA2GRAY},
    {F::kRgba, F::kNv12, cv::COLOR_RGBA2YUV_I420},
    {F::kRgba, F::kRgb, cv::COLOR_RGBA2RGB},
    {F::kRgba, F::kBgr, cv::COLOR_RGBA2BGR},
    {F::kRgba, F::kYuv, kRefused},
    {F::kRgba, F::kRgba, kCopy},
    {F::kRgba, F::kBgra, cv::COLOR_RGBA2BGRA},
    {F::kBgra, F::kL, cv::COLOR_BGRA2GRAY},
    {F::kBgra, F::kNv12, cv::COLOR_BGRA2YUV_I420},
    {F::kBgra, F::kRgb, cv::COLOR_BGRA2RGB},
    {F::kBgra, F::kBgr, cv::COLOR_BGRA2BGR},
    {F::kBgra, F::kYuv, kRefused},
    {F::kBgra, F::kRgba, cv::COLOR_BGRA2RGBA},
    {F::kBgra, F::kBgra, kCopy},
    // Float targets: gray over 255.
    {F::kL, F::kFloat32, -10},
    {F::kNv12, F::kFloat32, cv::COLOR_YUV2GRAY_NV12},
    {F::kRgb, F::kFloat32, cv::COLOR_RGB2GRAY},
    {F::kBgr, F::kFloat32, cv::COLOR_BGR2GRAY},
    {F::kYuv, F::kFloat32, kRefused},
    {F::kRgba, F::kFloat32, cv::COLOR_RGBA2GRAY},
    {F::kBgra, F::kFloat32, cv::COLOR_BGRA2GRAY},
    // Formats outside the table.
    {F::kYuva, F::kRgb, kRefused},
    {F::kRgb, F::kYuva, kRefused},
    {F::kFloat32, F::kL, kRefused},
};

// Builds the frame that a successful cell must produce; kRefused cells must not get here, since -1
// would reach cvtColor. out_before matters only for kLuma, where part of the old output survives.
cv::Mat Expected(const Cell& cell, const cv::Mat& in, const cv::Mat& out_before) {
  // Float targets come first because the gray source carries -10, which is neither a marker nor a
  // code and is never passed on.
  if (cell.target == F::kFloat32) {
    cv::Mat gray = in;
    // gray still shares its data with in at this point. The result differs in type or size (NV12
    // goes from 6 rows to 4), so cvtColor allocates a new buffer and the input stays intact.
    if (cell.source != F::kL) cv::cvtColor(in, gray, cell.code);
    cv::Mat scaled;
    gray.convertTo(scaled, CV_32F, 1.0 / 255.0);
    return scaled;
  }
  if (cell.code == kCopy) return in.clone();
  if (cell.code == kLuma) {
    cv::Mat expected = out_before.clone();
    // rowRange is a view of the right size and type, so the copy writes straight into rows 0 to 3
    // and leaves chroma rows 4 and 5 as they were.
    in.copyTo(expected.rowRange(0, kH));
    return expected;
  }
  cv::Mat expected;
  cv::cvtColor(in, expected, cell.code);
  return cell.target == F::kNv12 ? I420ToNv12(expected) : expected;
}

class ColorConvertTest : public ::testing::Test {
 protected:
  void SetUp() override { SetLogLevel(kLogError); }
  // Runs even after a failed ASSERT, so the changed level does not carry over into later tests.
  void TearDown() override { SetLogLevel(kLogInfo); }
};

// Packed frames, an input with a pitch beyond its rows and an output in such caller
// memory all give OpenCV's own result.
TEST_F(ColorConvertTest, EveryCellMatchesOpenCvWithAnyRowPitch) {
  enum { kPacked, kPitchedIn, kPitchedOut };
  for (const Cell& cell : kCells) {
    for (int pitch_case : {kPacked, kPitchedIn, kPitchedOut}) {
      SCOPED_TRACE(fmt::format("{} -> {}, case {}", cell.source, cell.target, pitch_case));
      testing::CalculatorHarness calc;
      ASSERT_TRUE(calc.Create("varkon::OpencvColorConvertCalculator").ok());
      *calc.Port("target_format").string_value = std::string(MemoryFormatName(cell.target));
      const cv::Mat in = RandomMat(Rows(cell.source), kW, MatType(cell.source), 7);
      const cv::Mat out_before = RandomMat(Rows(cell.target), kW, MatType(cell.target), 8);
      // An RGB row takes 18 bytes, so the pitched input has 30 bytes from row to row; 0 asks for
      // packed rows.
      const uint64_t in_pitch = pitch_case == kPitchedIn ? in.step[0] + 12 : 0;
      calc.Port("frame_in").object_value = FrameOf(in, {kH, kW}, cell.source, in_pitch);
      if (pitch_case == kPitchedOut) {
        // For an NV12 target the extra 20 bytes per row make the output matrix non-continuous,
        // which sends the conversion through the packed buffer of ConvertColorIntoNv12.
        calc.Port("frame_out").object_value =
            FrameOf(out_before, {kH, kW}, cell.target, out_before.step[0] + 20);
      } else {
        calc.Port("frame_out").object_value = FrameOf(out_before, {kH, kW}, cell.target);
      }
      ASSERT_TRUE(calc.calculator->SetupInterfaceAndOpen(&calc.interface).ok());
      const Status status = calc.Process();
      // Opening succeeds for these cells too: the target name is known, and the pair is judged
      // only once a frame brings its source format.
      if (cell.code == kRefused) {
        EXPECT_EQ(status, StatusCode::kUnsupported);
        continue;
      }
      ASSERT_TRUE(status.ok());
      const cv::Mat result = Read(calc.Port("frame_out").GetObject());
      EXPECT_TRUE(SameMat(result, Expected(cell, in, out_before)));
    }
  }
}

TEST_F(ColorConvertTest, RgbVgaToNv12HasLumaThenPairsUFirst) {
  testing::CalculatorHarness calc;
  ASSERT_TRUE(calc.Create("varkon::OpencvColorConvertCalculator").ok());
  *calc.Port("target_format").string_value = "nv12";
  // Pure red: U below 128, V above it.
  const cv::Mat red(480, 640, CV_8UC3, cv::Scalar(255, 0, 0));
  calc.Port("frame_in").object_value = FrameOf(red, {480, 640}, F::kRgb);
  ASSERT_TRUE(calc.calculator->SetupInterfaceAndOpen(&calc.interface).ok());
  ASSERT_TRUE(calc.Process().ok());
  const auto out = calc.Port("frame_out").GetObject();
  // The shape counts pixels and stays 480 x 640, while the matrix read back has 480 * 3 / 2 = 720
  // rows.
  EXPECT_EQ(out->shape, (Shape{480, 640}));
  const cv::Mat nv12 = Read(out);
  ASSERT_EQ(nv12.rows, 720);
  ASSERT_EQ(nv12.cols, 640);
  // Row 480 is the first chroma row and 719 the last. Checking both ends catches swapped U and V
  // as well as a plane that was read from the wrong offset.
  EXPECT_LT(nv12.at<uint8_t>(480, 0), 128);
  EXPECT_GT(nv12.at<uint8_t>(480, 1), 128);
  EXPECT_LT(nv12.at<uint8_t>(719, 638), 128);
  EXPECT_GT(nv12.at<uint8_t>(719, 639), 128);
}

TEST_F(ColorConvertTest, OpenRefusals) {
  const struct {
    const char* target;
    bool output;
    const char* line;
  } cases[] = {
      {"grey", true, "Can't convert to an unknown format"},
      {"unknown", true, "Can't convert to an unknown format"},
      {"rgb", false, "Can't get memory"},
  };
  // SetUp allows errors only; the level is lowered before the messages are looked for. Each case
  // has its own capture, so a line from one case cannot satisfy the next.
  SetLogLevel(kLogWarn);
  for (const auto& c : cases) {
    testing::LogCapture capture;
    testing::CalculatorHarness calc;
    ASSERT_TRUE(calc.Create("varkon::OpencvColorConvertCalculator").ok());
    *calc.Port("target_format").string_value = c.target;
    // "rgb" passes the format check, which comes first, so this case gets as far as the missing
    // output.
    if (!c.output) calc.Port("frame_out").object_value.reset();
    EXPECT_EQ(calc.calculator->SetupInterfaceAndOpen(&calc.interface),
              StatusCode::kCalculatorInitFailed)
        << c.target;
    EXPECT_FALSE(capture.Matching(c.line).empty()) << c.target;
  }
}

// One opened calculator, with the contract's default target "rgba", takes all three frames, so a
// refused frame must not change how the next one is judged.
TEST_F(ColorConvertTest, ProcessRefusals) {
  testing::CalculatorHarness calc;
  ASSERT_TRUE(calc.CreateAndOpen("varkon::OpencvColorConvertCalculator").ok());
  // No input frame.
  calc.Port("frame_in").object_value.reset();
  EXPECT_EQ(calc.Process(), StatusCode::kCalculatorAborted);
  // A 16-bit input has no colour conversion; an input format without a matrix.
  for (const F format : {F::kUint16, F::kInt64}) {
    calc.Port("frame_in").object_value = MakeFrame({2, 2}, format);
    EXPECT_EQ(calc.Process(), StatusCode::kUnsupported) << fmt::format("{}", format);
  }
}

// The target equals the source, so only the shape can cause the refusal. Cut to 16 bits, 65536
// would become 0 and 65537 would become 1, which looks like a valid width.
TEST_F(ColorConvertTest, WidthOrHeightBeyondSixteenBitsIsRefused) {
  for (const Shape& shape : {Shape{1, 65536}, Shape{65536, 1}, Shape{1, 65537}}) {
    testing::CalculatorHarness calc;
    ASSERT_TRUE(calc.Create("varkon::OpencvColorConvertCalculator").ok());
    *calc.Port("target_format").string_value = "l";
    calc.Port("frame_in").object_value = MakeFrame(shape, F::kL);
    ASSERT_TRUE(calc.calculator->SetupInterfaceAndOpen(&calc.interface).ok());
    EXPECT_EQ(calc.Process(), StatusCode::kInvalidMemoryShape) << fmt::format("{}", shape);
  }
}

TEST(ConvertI420ToNv12Test, RearrangesPlanesInPlace) {
  cv::Mat i420(kH * 3 / 2, kW, CV_8UC1);
  // Bytes 0 to 35 equal their own positions: U is 24 to 29 and V is 30 to 35, so row 4 must become
  // 24, 30, 25, 31, 26, 32.
  for (int i = 0; i < i420.rows * i420.cols; ++i) i420.data[i] = static_cast<uint8_t>(i);
  // Taken before the call, which overwrites its argument.
  const cv::Mat expected = I420ToNv12(i420);
  const uint8_t* data = i420.data;
  ConvertI420ToNv12(i420);
  // An unchanged pointer shows that the result was written into the same memory and not into a new
  // buffer.
  EXPECT_EQ(i420.data, data);
  EXPECT_TRUE(SameMat(i420, expected));
}

}  // namespace
}  // namespace varkon
