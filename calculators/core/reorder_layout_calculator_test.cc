/*
 * Checks the layout reordering calculator against reference matrices built with plain OpenCV
 * calls. Settings go into the ports before opening, because layout, type and scaling are taken
 * over there; the frame is set afterwards, and the output is inspected only once Process has given
 * it its shape. The tables of refusals separate what opening rejects from what shows only when a
 * frame arrives. Tensors of rank four are read back as flat two-dimensional matrices, so one
 * comparison covers values and placement.
 */
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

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

// The defaults equal those of the calculator's contract, so a case names only what it changes.
// Designated initializers must follow the order of these fields.
struct ReorderPorts {
  std::string layout = "nchw";
  std::string type = "float";
  std::vector<double> value_scale = {1, 0};
  bool abandon_alpha = false;
};

// The status of opening is handed back through the pointer and not checked here, so each caller
// decides what to expect.
std::unique_ptr<testing::CalculatorHarness> Reorderer(const ReorderPorts& s, Status* open) {
  auto calc = std::make_unique<testing::CalculatorHarness>();
  // An ASSERT macro returns without a value and would not compile in a function that returns the
  // harness.
  EXPECT_TRUE(calc->Create("varkon::ReorderLayoutCalculator").ok());
  *calc->Port("target_layout").string_value = s.layout;
  *calc->Port("target_type").string_value = s.type;
  *calc->Port("value_scale").list_value = s.value_scale;
  *calc->Port("abandon_alpha").bool_value = s.abandon_alpha;
  *open = calc->calculator->SetupInterfaceAndOpen(&calc->interface);
  return calc;
}

// Channel c of the frame as its own plane: scale[c] * value + offset[c], saturated.
std::vector<cv::Mat> Planes(const cv::Mat& in, int depth, std::vector<double> scale,
                            std::vector<double> offset) {
  std::vector<cv::Mat> channels;
  // Splitting copies the pixels, so the conversions in place below leave the caller's matrix
  // unchanged.
  cv::split(in, channels);
  // Both vectors need an entry for each channel of the input, even for an alpha plane that is
  // dropped later.
  for (size_t c = 0; c < channels.size(); ++c) {
    channels[c].convertTo(channels[c], depth, scale[c], offset[c]);
  }
  return channels;
}

// The log level is shared by the whole process, so it is put back to info after each test.
class ReorderLayoutTest : public ::testing::Test {
 protected:
  void SetUp() override { SetLogLevel(kLogError); }
  void TearDown() override { SetLogLevel(kLogInfo); }
};

TEST_F(ReorderLayoutTest, FramesBecomeTensors) {
  const cv::Mat rgb = RandomMat(4, 6, CV_8UC3, 21);
  const cv::Mat rgba = RandomMat(4, 6, CV_8UC4, 22);
  // Stacks the first k planes from top to bottom: three planes of 4 x 6 give 12 x 6. With k = 3 on
  // an rgba input the alpha plane is left out.
  const auto nchw = [](const std::vector<cv::Mat>& planes, size_t k) {
    cv::Mat out;
    cv::vconcat(std::vector<cv::Mat>(planes.begin(), planes.begin() + k), out);
    return out;
  };
  // Six scale values are three scales followed by three offsets, and alpha then keeps scale 1 and
  // offset 0. In the int8 case a pixel of 200 becomes 200 - 128 = 72, and the full range 0 to 255
  // maps to -128 to 127.
  const struct {
    const char* name;
    ReorderPorts setup;
    cv::Mat in;
    F format;
    Shape out_shape;
    F out_format;
    cv::Mat expected;
  } cases[] = {
      {"defaults keep the values",
       {},
       rgb,
       F::kRgb,
       {1, 3, 4, 6},
       F::kFloat32,
       nchw(Planes(rgb, CV_32F, {1, 1, 1}, {0, 0, 0}), 3)},
      {"into 0..1",
       {.value_scale = {0.00392156862745098, 0}},
       rgb,
       F::kRgb,
       {1, 3, 4, 6},
       F::kFloat32,
       nchw(Planes(rgb, CV_32F, {1 / 255.0, 1 / 255.0, 1 / 255.0}, {0, 0, 0}), 3)},
      {"signed and saturated",
       {.type = "int8", .value_scale = {1, -128}},
       rgb,
       F::kRgb,
       {1, 3, 4, 6},
       F::kInt8,
       nchw(Planes(rgb, CV_8S, {1, 1, 1}, {-128, -128, -128}), 3)},
      {"six values, alpha as it is",
       {.value_scale = {0.5, 2, 4, 1, -1, 3}},
       rgba,
       F::kRgba,
       {1, 4, 4, 6},
       F::kFloat32,
       nchw(Planes(rgba, CV_32F, {0.5, 2, 4, 1}, {1, -1, 3, 0}), 4)},
      {"abandoned alpha",
       {.abandon_alpha = true},
       rgba,
       F::kRgba,
       {1, 3, 4, 6},
       F::kFloat32,
       nchw(Planes(rgba, CV_32F, {1, 1, 1, 1}, {0, 0, 0, 0}), 3)},
      {"a single scale value has offset 0",
       {.value_scale = {2}},
       rgb,
       F::kRgb,
       {1, 3, 4, 6},
       F::kFloat32,
       nchw(Planes(rgb, CV_32F, {2, 2, 2}, {0, 0, 0}), 3)},
  };
  for (const auto& c : cases) {
    // A row of six pixels takes 18 bytes in rgb and 24 in rgba. The pitch of 40 leaves a gap after
    // it, so code that took the rows as packed would give wrong values from the second row on.
    for (bool pitched : {false, true}) {
      SCOPED_TRACE(fmt::format("{}{}", c.name, pitched ? ", pitched" : ""));
      Status open;
      auto calc = Reorderer(c.setup, &open);
      ASSERT_TRUE(open.ok());
      calc->Port("frame_in").object_value = FrameOf(c.in, {4, 6}, c.format, pitched ? 40 : 0);
      ASSERT_TRUE(calc->Process().ok());
      const auto out = calc->Port("frame_out").GetObject();
      EXPECT_EQ(out->shape, c.out_shape);
      EXPECT_EQ(out->format, c.out_format);
      // The tensor {1, 3, 4, 6} is read as the 12 x 6 matrix of its stacked planes, the form the
      // reference has.
      EXPECT_TRUE(SameMat(Read(out, out->format,
                               Shape{static_cast<uint64_t>(c.expected.rows),
                                     static_cast<uint64_t>(c.expected.cols)}),
                          c.expected));
    }
  }
}

TEST_F(ReorderLayoutTest, ChcwPlacesThePlanesSideBySide) {
  const cv::Mat rgb = RandomMat(4, 6, CV_8UC3, 23);
  Status open;
  auto calc = Reorderer({.layout = "chcw"}, &open);
  ASSERT_TRUE(open.ok());
  calc->Port("frame_in").object_value = FrameOf(rgb, {4, 6}, F::kRgb);
  ASSERT_TRUE(calc->Process().ok());
  const auto out = calc->Port("frame_out").GetObject();
  EXPECT_EQ(out->shape, (Shape{1, 3, 4, 6}));
  cv::Mat expected;
  cv::hconcat(Planes(rgb, CV_32F, {1, 1, 1}, {0, 0, 0}), expected);
  // The reported shape is the same as for "nchw"; only the placement differs. Pixel x of channel c
  // sits in column c * 6 + x, so channel 2 at x = 1 is in column 13.
  EXPECT_TRUE(SameMat(Read(out, F::kFloat32, {4, 18}), expected));
}

TEST_F(ReorderLayoutTest, TensorBecomesAnInterleavedFrame) {
  // Twelve rows are three bands of four, one for each colour channel of the frame to come.
  const cv::Mat planes = RandomMat(12, 6, CV_32FC1, 24);
  Status open;
  auto calc = Reorderer({.layout = "hw", .type = "rgb"}, &open);
  ASSERT_TRUE(open.ok());
  auto tensor = MakeFrame({3, 4, 6}, F::kFloat32);
  testing::Fill(tensor, planes, {12, 6});
  calc->Port("frame_in").object_value = tensor;
  ASSERT_TRUE(calc->Process().ok());
  const auto out = calc->Port("frame_out").GetObject();
  EXPECT_EQ(out->shape, (Shape{4, 6}));
  std::vector<cv::Mat> bands = {planes.rowRange(0, 4), planes.rowRange(4, 8),
                                planes.rowRange(8, 12)};
  // Each band starts as a view into the source matrix. Changing the depth gives it a buffer of its
  // own, with values rounded and saturated to 0..255, and the source stays as it was.
  for (cv::Mat& band : bands) band.convertTo(band, CV_8U);
  cv::Mat expected;
  cv::merge(bands, expected);
  EXPECT_TRUE(SameMat(Read(out), expected));
}

TEST_F(ReorderLayoutTest, OpenRefusals) {
  const struct {
    const char* name;
    ReorderPorts setup;
    bool output;
    StatusCode code;
  } cases[] = {
      {"an empty value_scale would zero every element",
       {.value_scale = {}},
       true,
       StatusCode::kInvalidArguments},
      {"no output memory", {}, false, StatusCode::kCalculatorInitFailed},
      {"a colour format in planes", {.type = "rgb"}, true, StatusCode::kInvalidMemoryFormat},
  };
  // The harness is set up by hand because the output has to be taken away between creating and
  // opening. Layout and alpha keep their contract defaults, so the colour format is tried with
  // "nchw".
  for (const auto& c : cases) {
    auto calc = std::make_unique<testing::CalculatorHarness>();
    ASSERT_TRUE(calc->Create("varkon::ReorderLayoutCalculator").ok());
    *calc->Port("target_type").string_value = c.setup.type;
    *calc->Port("value_scale").list_value = c.setup.value_scale;
    if (!c.output) calc->Port("frame_out").object_value.reset();
    EXPECT_EQ(calc->calculator->SetupInterfaceAndOpen(&calc->interface), c.code) << c.name;
  }
}

TEST_F(ReorderLayoutTest, ProcessRefusals) {
  const struct {
    const char* name;
    ReorderPorts setup;
    Shape shape;
    F format;
    StatusCode code;
  } cases[] = {
      {"nv12 into planes", {}, {4, 4}, F::kNv12, StatusCode::kUnsupported},
      {"int64 has no matrix", {}, {4, 4}, F::kInt64, StatusCode::kUnsupported},
      {"five bands into a frame",
       {.layout = "hw", .type = "rgba"},
       {5, 2, 2},
       F::kFloat32,
       StatusCode::kUnsupported},
      {"an unknown layout", {.layout = "nhwc"}, {4, 4}, F::kL, StatusCode::kUnsupported},
      {"width of 65536", {}, {1, 65536}, F::kL, StatusCode::kInvalidMemoryShape},
  };
  for (const auto& c : cases) {
    Status open;
    auto calc = Reorderer(c.setup, &open);
    // Opening has to succeed in each case, which pins the refusal to Process: even the layout
    // "nhwc" is accepted until a frame arrives.
    ASSERT_TRUE(open.ok()) << c.name;
    calc->Port("frame_in").object_value = MakeFrame(c.shape, c.format);
    EXPECT_EQ(calc->Process(), c.code) << c.name;
  }
  Status open;
  auto calc = Reorderer({}, &open);
  // Without an input object Process gives up before it locks any memory.
  calc->Port("frame_in").object_value.reset();
  EXPECT_EQ(calc->Process(), StatusCode::kCalculatorAborted);
}

}  // namespace
}  // namespace varkon
