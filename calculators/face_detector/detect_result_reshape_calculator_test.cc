#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "calculators/testing/calculator_harness.h"
#include "logging/log.h"
#include "testing/log_capture.h"

namespace varkon {
namespace {

using ::testing::DoubleNear;
using ::testing::IsEmpty;
using ::testing::Pointwise;

struct Reshape {
  explicit Reshape(const char* option, double similarity = 0.86) {
    EXPECT_TRUE(node.Create("varkon::DetectResultReshapeCalculator").ok());
    *node.Port("bbox_shape_option").string_value = option;
    *node.Port("similarity_threshold").number_value = similarity;
    open = node.calculator->SetupInterfaceAndOpen(&node.interface);
  }
  Status Frame(std::vector<double> boxes, std::vector<double> keypoints, std::vector<double> ids) {
    *node.Port("bbox_in").list_value = std::move(boxes);
    *node.Port("keypoints_in").list_value = std::move(keypoints);
    *node.Port("tracked_id").list_value = std::move(ids);
    return node.Process();
  }
  std::vector<double> out() { return node.Port("bbox_out").AsList(); }
  testing::CalculatorHarness node;
  Status open;
};

// Six keypoints: eye A, eye B, two unused, ear A, ear B (default indices 0, 1, 4, 5).
std::vector<double> Face(double eye_a_x, double eye_a_y, double eye_b_x, double eye_b_y,
                         double ear_a_x, double ear_b_x) {
  return {eye_a_x, eye_a_y, eye_b_x, eye_b_y, 0.5, 0.5, 0.5, 0.6, ear_a_x, 0.45, ear_b_x, 0.45};
}

const std::vector<double> kBox = {0.2, 0.2, 0.8, 0.8};

TEST(DetectResultReshapeCalculatorTest, OriginalShapeHoldsBoxesThatHardlyMove) {
  Reshape reshape("original_shape");
  ASSERT_TRUE(reshape.open.ok());
  ASSERT_TRUE(reshape.Frame({0, 0, 1, 1}, {}, {3}).ok());
  // IoU 0.9 with the stored box: held.
  ASSERT_TRUE(reshape.Frame({0, 0, 0.9, 1}, {}, {3}).ok());
  EXPECT_THAT(reshape.out(), Pointwise(DoubleNear(1e-12), std::vector<double>{0, 0, 1, 1}));
  // IoU 0.85 with the still stored first box: taken and stored.
  ASSERT_TRUE(reshape.Frame({0, 0, 0.85, 1}, {}, {3}).ok());
  EXPECT_THAT(reshape.out(), Pointwise(DoubleNear(1e-12), std::vector<double>{0, 0, 0.85, 1}));
  // The track leaves for a frame and comes back elsewhere: nothing held.
  ASSERT_TRUE(reshape.Frame({}, {}, {}).ok());
  ASSERT_TRUE(reshape.Frame({0, 0, 0.9, 1}, {}, {3}).ok());
  EXPECT_THAT(reshape.out(), Pointwise(DoubleNear(1e-12), std::vector<double>{0, 0, 0.9, 1}));
}

TEST(DetectResultReshapeCalculatorTest, KeypointsBoxTakesTheKeypointsExtent) {
  Reshape reshape("keypoints_bbox");
  ASSERT_TRUE(reshape.Frame(kBox, Face(0.4, 0.4, 0.6, 0.4, 0.3, 0.7), {}).ok());
  EXPECT_THAT(reshape.out(), Pointwise(DoubleNear(1e-12), std::vector<double>{0.3, 0.2, 0.7, 0.8}));
}

TEST(DetectResultReshapeCalculatorTest, EyesEarBoxOnTheFirstFrameIsTheTarget) {
  struct Case {
    const char* name;
    std::vector<double> face;
    std::vector<double> expected;
  };
  const double w = 0.8;
  const Case cases[] = {
      // Level eyes: we = 1, edges are the eye-to-ear blends.
      {"level",
       Face(0.4, 0.4, 0.6, 0.4, 0.1, 0.9),
       {(1 - w) * 0.4 + w * 0.1, 0.2, (1 - w) * 0.6 + w * 0.9, 0.8}},
      // An ear inside its eye: that edge is the keypoints' extreme x (0.4 here, the eye).
      {"ear inside",
       Face(0.4, 0.4, 0.6, 0.4, 0.45, 0.95),
       {0.4, 0.2, (1 - w) * 0.6 + w * 0.95, 0.8}},
      // Reshaped narrower than 70 %: 15 % inside the input box.
      {"narrow", Face(0.45, 0.4, 0.55, 0.4, 0.44, 0.56), {0.29, 0.2, 0.71, 0.8}},
      // A roll above a quarter turn keeps the input box.
      {"rolled", Face(0.4, 0.4, 0.5, 0.6, 0.1, 0.9), kBox},
  };
  for (const Case& c : cases) {
    Reshape reshape("eyes_ear_bbox");
    ASSERT_TRUE(reshape.Frame(kBox, c.face, {1}).ok()) << c.name;
    EXPECT_THAT(reshape.out(), Pointwise(DoubleNear(1e-12), c.expected)) << c.name;
  }
}

TEST(DetectResultReshapeCalculatorTest, EyesEarBoxIsSmoothedAndRestartsForAReturningTrack) {
  Reshape reshape("eyes_ear_bbox", 0.99);
  const std::vector<double> level = Face(0.4, 0.4, 0.6, 0.4, 0.1, 0.9);
  ASSERT_TRUE(reshape.Frame(kBox, level, {1}).ok());
  const std::vector<double> first = reshape.out();
  // Moved so far that nothing is held: the box filter halves the way to the new target.
  const std::vector<double> moved = {0.3, 0.2, 0.9, 0.8};
  std::vector<double> face = level;
  for (size_t k = 0; k < face.size(); k += 2) face[k] += 0.1;
  ASSERT_TRUE(reshape.Frame(moved, face, {1}).ok());
  const std::vector<double> second = reshape.out();
  ASSERT_EQ(second.size(), 4u);
  EXPECT_NEAR(second[0], first[0] + 0.05, 1e-12);
  EXPECT_NEAR(second[2], first[2] + 0.05, 1e-12);
  // Gone for a frame: the next one is a new track whose first output is its target.
  ASSERT_TRUE(reshape.Frame({}, {}, {}).ok());
  ASSERT_TRUE(reshape.Frame(moved, face, {1}).ok());
  EXPECT_NEAR(reshape.out()[0], first[0] + 0.1, 1e-12);
}

TEST(DetectResultReshapeCalculatorTest, WithoutKeypointsTheBoxesPassThrough) {
  for (const char* option : {"eyes_ear_bbox", "keypoints_bbox"}) {
    Reshape reshape(option);
    *reshape.node.Port("points_per_box").number_value = 0;
    ASSERT_TRUE(reshape.Frame(kBox, {}, {}).ok());
    EXPECT_EQ(reshape.out(), kBox) << option;
  }
}

TEST(DetectResultReshapeCalculatorTest, RefusesListsThatDoNotCoverEveryFace) {
  struct Case {
    const char* name;
    const char* option;
    std::vector<double> keypoints;
    std::vector<double> ids;
    std::vector<double> locations;
  };
  const std::vector<double> face = Face(0.4, 0.4, 0.6, 0.4, 0.1, 0.9);
  const std::vector<double> short_face(face.begin(), face.end() - 1);
  const Case cases[] = {
      {"no id", "eyes_ear_bbox", face, {}, {0, 1, 4, 5}},
      {"no id, original shape", "original_shape", {}, {}, {0, 1, 4, 5}},
      {"short keypoints", "eyes_ear_bbox", short_face, {1}, {0, 1, 4, 5}},
      {"short keypoints, keypoint box", "keypoints_bbox", short_face, {1}, {0, 1, 4, 5}},
      {"three indices", "eyes_ear_bbox", face, {1}, {0, 1, 4}},
      {"index equal to points_per_box", "eyes_ear_bbox", face, {1}, {0, 1, 4, 6}},
  };
  for (const Case& c : cases) {
    Reshape reshape(c.option);
    *reshape.node.Port("eye_ear_kp_location").list_value = c.locations;
    EXPECT_EQ(reshape.Frame(kBox, c.keypoints, c.ids).code(), -9) << c.name;
    EXPECT_THAT(reshape.out(), IsEmpty()) << c.name;
  }
  EXPECT_EQ(Reshape("round_shape").open.code(), -2);
}

}  // namespace
}  // namespace varkon
