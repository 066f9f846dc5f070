/*
 * Runs the calculator through a harness, one new node per case, and compares the status code and
 * output list. The tables cover the encoding pairs, the range changes and the refusals. The output
 * port is filled with old values before each run, so an empty result shows that Process cleared
 * it.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "calculators/testing/calculator_harness.h"

namespace varkon {
namespace {

using ::testing::DoubleNear;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;
using ::testing::Pointwise;

// The constructor lets a table row leave out the ranges and frame shape, which then mean absolute
// coordinates and no scaling. Its arguments take both types before both ranges.
struct Transform {
  Transform(std::vector<double> box, std::string in_type, std::string out_type,
            std::string in_range = "absolute", std::string out_range = "absolute",
            std::vector<double> shape = {})
      : input_box(std::move(box)),
        input_type(std::move(in_type)),
        output_type(std::move(out_type)),
        input_range(std::move(in_range)),
        output_range(std::move(out_range)),
        frame_shape(std::move(shape)) {}

  std::vector<double> input_box;
  std::string input_type, output_type;
  std::string input_range, output_range;
  std::vector<double> frame_shape;
};

struct Result {
  int32_t code;
  std::vector<double> output_box;
};

// Each call opens its own node, so nothing carries over between cases. The output is read whatever
// the status, which lets the refusal test inspect it too.
Result RunNode(const Transform& in) {
  testing::CalculatorHarness node;
  EXPECT_TRUE(node.CreateAndOpen("varkon::BoundingBoxTransformCalculator").ok());
  *node.Port("input_box").list_value = in.input_box;
  *node.Port("input_type").string_value = in.input_type;
  *node.Port("output_type").string_value = in.output_type;
  *node.Port("input_range").string_value = in.input_range;
  *node.Port("output_range").string_value = in.output_range;
  *node.Port("frame_shape").list_value = in.frame_shape;
  // A result of an earlier frame, which every frame replaces.
  *node.Port("output_box").list_value = {-1, -1, -1, -1};
  const Status status = node.Process();
  return {status.code(), node.Port("output_box").AsList()};
}

// The box x 10..30, y 20..60 in each encoding.
const std::vector<double> kXyxy = {10, 20, 30, 60};
// Width 30 - 10 = 20 and height 60 - 20 = 40.
const std::vector<double> kXywh = {10, 20, 20, 40};
// Centre (10 + 30) / 2 = 20 and (20 + 60) / 2 = 40.
const std::vector<double> kCxywh = {20, 40, 20, 40};

// Covers all nine pairs, including each encoding to itself. The comparison is exact because these
// small whole numbers and their halves have exact doubles.
TEST(BoundingBoxTransformCalculatorTest, EncodingTable) {
  const struct {
    const char* type;
    const std::vector<double>* box;
  } encodings[] = {{"xyxy", &kXyxy}, {"xywh", &kXywh}, {"cxywh", &kCxywh}};
  for (const auto& from : encodings) {
    for (const auto& to : encodings) {
      const Result result = RunNode({*from.box, from.type, to.type});
      EXPECT_EQ(result.code, 0) << from.type << " to " << to.type;
      EXPECT_THAT(result.output_box, ElementsAreArray(*to.box)) << from.type << " to " << to.type;
    }
  }
}

// In the first case x scales by 640 and y by 480, giving 160, 240, 320, 120 as xywh, and the
// corners end at 160 + 320 = 480 and 240 + 120 = 360. The second case goes back: the corners
// become 0.25, 0.5, 0.75, 0.75, and subtracting gives the size 0.5 by 0.25.
TEST(BoundingBoxTransformCalculatorTest, Ranges) {
  const struct {
    const char* name;
    Transform in;
    std::vector<double> output_box;
  } cases[] = {
      {"relative to absolute",
       {{0.25, 0.5, 0.5, 0.25}, "xywh", "xyxy", "relative", "absolute", {480, 640}},
       {160, 240, 480, 360}},
      {"absolute to relative",
       {{160, 240, 480, 360}, "xyxy", "xywh", "absolute", "relative", {480, 640}},
       {0.25, 0.5, 0.5, 0.25}},
      {"equal ranges need no frame shape",
       {{0.25, 0.5, 0.5, 0.25}, "xywh", "xywh", "relative", "relative", {}},
       {0.25, 0.5, 0.5, 0.25}},
      {"same type is scaled only",
       {{0.25, 0.5, 0.5, 0.25}, "cxywh", "cxywh", "relative", "absolute", {480, 640}},
       {160, 240, 320, 120}},
      {"an unknown output range is not scaled",
       {{10, 20, 30, 60}, "xyxy", "xywh", "absolute", "pixels", {480, 640}},
       {10, 20, 20, 40}},
      {"every box in order",
       {{10, 20, 30, 60, 0, 0, 1, 1}, "xyxy", "cxywh"},
       {20, 40, 20, 40, 0.5, 0.5, 1, 1}},
      {"fewer than four values", {{1, 2, 3}, "xyxy", "xywh"}, {}},
      {"fewer than four values with unknown types", {{1}, "XYXY", "box"}, {}},
  };
  for (const auto& c : cases) {
    const Result result = RunNode(c.in);
    EXPECT_EQ(result.code, 0) << c.name;
    EXPECT_THAT(result.output_box, Pointwise(DoubleNear(1e-12), c.output_box)) << c.name;
  }
}

// The -9 codes come from the checks Process makes before its loop, and the -3 codes from Reencode.
// An unknown output range still needs a frame shape, since it differs from the input range.
TEST(BoundingBoxTransformCalculatorTest, RefusalsLeaveTheOutputEmpty) {
  const struct {
    const char* name;
    Transform in;
    int32_t code;
  } cases[] = {
      {"not a multiple of 4", {{1, 2, 3, 4, 5}, "xyxy", "xywh"}, -9},
      {"no frame shape to change range", {kXyxy, "xyxy", "xywh", "absolute", "relative", {}}, -9},
      {"no frame shape, unknown output range",
       {kXyxy, "xyxy", "xywh", "absolute", "pixels", {}},
       -9},
      // A height alone cannot scale x: refused, not read past its end.
      {"frame shape of one value", {kXyxy, "xyxy", "xywh", "relative", "absolute", {480}}, -9},
      {"unknown input type", {kXyxy, "XYXY", "xywh"}, -9},
      {"unknown output type", {kXyxy, "xyxy", "XYWH"}, -3},
      {"unknown output type on the second box", {{1, 2, 3, 4, 5, 6, 7, 8}, "xywh", "box"}, -3},
  };
  for (const auto& c : cases) {
    const Result result = RunNode(c.in);
    EXPECT_EQ(result.code, c.code) << c.name;
    EXPECT_THAT(result.output_box, IsEmpty()) << c.name;
  }
}

}  // namespace
}  // namespace varkon
