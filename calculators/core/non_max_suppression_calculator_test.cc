/*
 * Runs the suppression node one frame at a time and compares its three output lists with worked
 * results. Nms describes the inputs of a case and RunNode turns them into a fresh node, runs it
 * and returns the status with the outputs. Two tables use this pair, one for successful frames and
 * one for list lengths that do not match. The last test works on the harness directly, because
 * there the node must fail before a frame can run.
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

const std::vector<double> kScores = {0.9, 0.8, 0.7};
// The first two boxes overlap with an IoU of 81 / 119, about 0.68, and the third touches neither.
// A threshold of 0.3 therefore groups the first two, and 0.9 leaves all three apart.
const std::vector<double> kBoxes = {0, 0, 10, 10, 1, 1, 11, 11, 20, 20, 30, 30};
// One point per box.
const std::vector<double> kKeypoints = {1, 2, 3, 4, 5, 6};

// The node's inputs: the three-box fixture with the contract's defaults, changed per case.
struct Nms {
  // Each setter returns the object itself, so a case can chain its changes on a temporary, which
  // is then copied into the table.
  Nms& Method(std::string v) {
    method = std::move(v);
    return *this;
  }
  Nms& Max(double v) {
    max = v;
    return *this;
  }
  Nms& Threshold(double v) {
    threshold = v;
    return *this;
  }
  Nms& Points(double v) {
    points = v;
    return *this;
  }
  Nms& Score(std::vector<double> v) {
    score = std::move(v);
    return *this;
  }
  Nms& Bbox(std::vector<double> v) {
    bbox = std::move(v);
    return *this;
  }
  Nms& Keypoints(std::vector<double> v) {
    keypoints = std::move(v);
    return *this;
  }

  std::string method = "normal";
  // The number ports hold doubles, so these are doubles too; the node converts the counts to
  // integers itself.
  double max = 200;
  double threshold = 0.3;
  double points = 0;
  // The keypoints start empty, which is the length that 0 points per box requires.
  std::vector<double> score = kScores, bbox = kBoxes, keypoints;
};

struct Result {
  int32_t code;
  std::vector<double> bbox_out, confidence, keypoints_out;
};

// Every call builds its own node, so no case sees packets left by another.
Result RunNode(const Nms& in) {
  testing::CalculatorHarness node;
  // EXPECT is used because ASSERT would need a function that returns void.
  EXPECT_TRUE(node.CreateAndOpen("varkon::NonMaxSuppressionCalculator").ok());
  *node.Port("nms_method").string_value = in.method;
  *node.Port("max_num_detections").number_value = in.max;
  *node.Port("min_suppression_threshold").number_value = in.threshold;
  *node.Port("points_per_box").number_value = in.points;
  *node.Port("score").list_value = in.score;
  *node.Port("bbox").list_value = in.bbox;
  *node.Port("keypoints").list_value = in.keypoints;
  // Results of an earlier frame, which every frame replaces.
  for (const char* out : {"bbox_out", "confidence", "keypoints_out"}) {
    *node.Port(out).list_value = {-1, -1};
  }
  const Status status = node.Process();
  // The outputs are read even when the frame fails, so that the mismatch test can check that they
  // were emptied.
  return {status.code(), node.Port("bbox_out").AsList(), node.Port("confidence").AsList(),
          node.Port("keypoints_out").AsList()};
}

TEST(NonMaxSuppressionCalculatorTest, Outputs) {
  // The second box is the first moved by 1 on both axes. Its weight is 0.8 out of 0.9 + 0.8, so
  // the mean box moves by 0.8 / 1.7, about 0.47.
  const double w = 0.8 / 1.7;  // the weighted shift of the first cluster
  struct Case {
    const char* name;
    Nms in;
    std::vector<double> bbox_out, confidence, keypoints_out;
  };
  // The last two cases sit on the limits of the comparison. Boxes sharing an edge have IoU 0,
  // which is not greater than a threshold of 0; a 10 by 10 box and its 10 by 5 half have 50 / (100
  // + 50 - 50) = 0.5, which is not greater than 0.5. Both boxes stay in each case.
  const Case cases[] = {
      {"normal", Nms(), {0, 0, 10, 10, 20, 20, 30, 30}, {0.9, 0.7}, {}},
      {"weighted",
       Nms().Method("weighted"),
       {w, w, 10 + w, 10 + w, 20, 20, 30, 30},
       {0.9, 0.7},
       {}},
      // Keypoints follow the kept box, or are averaged with the box's weights.
      {"normal keypoints",
       Nms().Points(1).Keypoints(kKeypoints),
       {0, 0, 10, 10, 20, 20, 30, 30},
       {0.9, 0.7},
       {1, 2, 5, 6}},
      {"weighted keypoints",
       Nms().Method("weighted").Points(1).Keypoints(kKeypoints),
       {w, w, 10 + w, 10 + w, 20, 20, 30, 30},
       {0.9, 0.7},
       {(0.9 * 1 + 0.8 * 3) / 1.7, (0.9 * 2 + 0.8 * 4) / 1.7, 5, 6}},
      {"capitalised method runs normal",
       Nms().Method("Weighted"),
       {0, 0, 10, 10, 20, 20, 30, 30},
       {0.9, 0.7},
       {}},
      {"unknown method runs normal",
       Nms().Method("soft"),
       {0, 0, 10, 10, 20, 20, 30, 30},
       {0.9, 0.7},
       {}},
      {"max 1", Nms().Max(1), {0, 0, 10, 10}, {0.9}, {}},
      {"weighted max 1", Nms().Method("weighted").Max(1), {w, w, 10 + w, 10 + w}, {0.9}, {}},
      // At most that many: none at all for 0 or less.
      {"max 0", Nms().Max(0), {}, {}, {}},
      {"weighted max 0", Nms().Method("weighted").Max(0), {}, {}, {}},
      {"negative max", Nms().Max(-3), {}, {}, {}},
      {"weighted negative max", Nms().Method("weighted").Max(-3), {}, {}, {}},
      {"max beyond the candidates", Nms().Threshold(0.9), kBoxes, kScores, {}},
      {"empty", Nms().Score({}).Bbox({}), {}, {}, {}},
      {"touching edges",
       Nms().Threshold(0).Score({0.9, 0.8}).Bbox({0, 0, 10, 10, 0, 10, 10, 20}),
       {0, 0, 10, 10, 0, 10, 10, 20},
       {0.9, 0.8},
       {}},
      {"IoU equal to the threshold",
       Nms().Threshold(0.5).Score({0.9, 0.8}).Bbox({0, 0, 10, 10, 0, 0, 10, 5}),
       {0, 0, 10, 10, 0, 0, 10, 5},
       {0.9, 0.8},
       {}},
  };
  for (const Case& c : cases) {
    const Result result = RunNode(c.in);
    EXPECT_EQ(result.code, 0) << c.name;
    // Coordinates and keypoints may be weighted means and get a tolerance. Confidences are input
    // scores passed on unchanged, so they are compared exactly.
    EXPECT_THAT(result.bbox_out, Pointwise(DoubleNear(1e-9), c.bbox_out)) << c.name;
    EXPECT_THAT(result.confidence, ElementsAreArray(c.confidence)) << c.name;
    EXPECT_THAT(result.keypoints_out, Pointwise(DoubleNear(1e-9), c.keypoints_out)) << c.name;
  }
}

TEST(NonMaxSuppressionCalculatorTest, LengthMismatchesAbortWithEmptyOutputs) {
  // Against the lengths required, these supply 11 box values for 12, 12 for 8, 10 keypoint values
  // for 12, and 6 for 0. With -1 points the product is -6, which no list length equals, and the
  // weighted case supplies 2 values for 6.
  const Nms cases[] = {
      Nms().Bbox({0, 0, 10, 10, 1, 1, 11, 11, 20, 20, 30}),
      Nms().Score({0.9, 0.8}),
      Nms().Points(2).Keypoints({1, 2, 3, 4, 5, 6, 7, 8, 9, 10}),
      Nms().Points(0).Keypoints(kKeypoints),
      Nms().Points(-1).Keypoints({}),
      Nms().Method("weighted").Points(1).Keypoints({1, 2}),
  };
  for (const Nms& in : cases) {
    const Result result = RunNode(in);
    EXPECT_EQ(result.code, -9);
    // RunNode filled each output with two values beforehand, so an empty list shows that the node
    // cleared it before it aborted.
    EXPECT_THAT(result.bbox_out, IsEmpty());
    EXPECT_THAT(result.confidence, IsEmpty());
    EXPECT_THAT(result.keypoints_out, IsEmpty());
  }
  // Exactly 2 · points_per_box · boxes values pass.
  EXPECT_EQ(RunNode(Nms().Points(2).Keypoints(std::vector<double>(12, 1.0))).code, 0);
}

TEST(NonMaxSuppressionCalculatorTest, OutputPortOfAnotherKindFailsOpen) {
  testing::CalculatorHarness node;
  ASSERT_TRUE(node.Create("varkon::NonMaxSuppressionCalculator").ok());
  // This is the node's own contract except that "confidence" is a number, while Process writes a
  // list there.
  const char* contract = R"({
    "inputs": {"bbox": [], "keypoints": [], "score": [], "nms_method": "normal",
               "max_num_detections": 200, "min_suppression_threshold": 0.3,
               "points_per_box": 0},
    "outputs": {"bbox_out": [], "keypoints_out": [], "confidence": 0}})";
  ASSERT_TRUE(node.interface.ParseConfig(contract).ok());
  // Binding and opening run in one call, and the code is the one for an invalid configuration.
  EXPECT_EQ(node.calculator->SetupInterfaceAndOpen(&node.interface).code(), -2);
  // A port the contract lacks leaves its slot unbound.
  ASSERT_TRUE(node.interface.ParseConfig(R"({"inputs": {"score": []}, "outputs": {}})").ok());
  EXPECT_EQ(node.calculator->SetupInterfaceAndOpen(&node.interface).code(), -2);
}

}  // namespace
}  // namespace varkon
