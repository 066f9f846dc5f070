#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <vector>

#include "calculators/testing/calculator_harness.h"
#include "logging/log.h"
#include "testing/log_capture.h"

namespace varkon {
namespace {

using ::testing::DoubleNear;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::Pointwise;

constexpr const char* kRotate = "varkon::FaceCooridinateRotateCalculator";

struct Case {
  const char* what;
  double flag;
  bool normalized;
  std::vector<double> frame_shape;
  std::vector<double> bbox, keypoints;
  int32_t code;
  std::vector<double> bbox_out, keypoints_out;
  const char* message;
};

TEST(FaceCoordinateRotateTest, MapsBoxesAndPointsOrRefusesWithoutTouchingThem) {
  const std::vector<double> box{0.1, 0.2, 0.3, 0.4};
  const std::vector<double> point{0.25, 0.75};
  const Case cases[] = {
      {"no turn", 0, true, {}, box, point, 0, box, point, nullptr},
      {"quarter turn", 1, true, {}, box, point, 0, {0.2, 0.7, 0.4, 0.9}, {0.75, 0.75}, nullptr},
      {"half turn", 2, true, {}, box, point, 0, {0.7, 0.6, 0.9, 0.8}, {0.75, 0.25}, nullptr},
      {"three quarters", 3, true, {}, box, point, 0, {0.6, 0.1, 0.8, 0.3}, {0.25, 0.25}, nullptr},
      {"pixels of a square frame",
       1,
       false,
       {640, 640},
       {64, 128, 192, 256},
       {160, 480},
       0,
       {128, 448, 256, 576},
       {480, 480},
       nullptr},
      {"two boxes and points",
       2,
       true,
       {},
       {0, 0, 0.5, 0.5, 0.5, 0.5, 1, 1},
       {0, 0, 1, 0.5},
       0,
       {0.5, 0.5, 1, 1, 0, 0, 0.5, 0.5},
       {1, 1, 0, 0.5},
       nullptr},
      {"non-square frame",
       1,
       false,
       {480, 640},
       box,
       point,
       -9,
       box,
       point,
       "Only square frame is supported!"},
      {"flag out of range",
       4,
       true,
       {},
       box,
       point,
       -9,
       box,
       point,
       "rotated_flag: 4 not correct!"},
      {"flag out of range on pixels",
       -1,
       false,
       {640, 640},
       {64, 128, 192, 256},
       {160, 480},
       -9,
       {64, 128, 192, 256},
       {160, 480},
       "rotated_flag: -1 not correct!"},
      {"frame shape of no size",
       1,
       false,
       {0, 0},
       {64, 128, 192, 256},
       {160, 480},
       -99,
       {64, 128, 192, 256},
       {160, 480},
       "frame shape [0,0] has no size"},
      {"frame shape of one value", 1, false, {640}, box, point, -99, box, point, nullptr},
      {"partial box", 1, true, {}, {0.1, 0.2, 0.3}, point, -99, {0.1, 0.2, 0.3}, point, nullptr},
      {"odd keypoints", 1, true, {}, box, {0.5}, -99, box, {0.5}, nullptr},
  };
  for (const Case& c : cases) {
    testing::CalculatorHarness node;
    ASSERT_TRUE(node.CreateAndOpen(kRotate).ok());
    *node.Port("rotated_flag").number_value = c.flag;
    *node.Port("normalized").bool_value = c.normalized;
    *node.Port("frame_shape").list_value = c.frame_shape;
    *node.Port("bbox").list_value = c.bbox;
    *node.Port("keypoints").list_value = c.keypoints;
    testing::LogCapture capture;
    EXPECT_EQ(node.Process().code(), c.code) << c.what;
    EXPECT_THAT(node.Port("bbox").AsList(), Pointwise(DoubleNear(1e-9), c.bbox_out)) << c.what;
    EXPECT_THAT(node.Port("keypoints").AsList(), Pointwise(DoubleNear(1e-9), c.keypoints_out))
        << c.what;
    if (c.message) {
      EXPECT_EQ(capture.Matching(c.message).size(), 1u) << c.what;
    }
  }
}

TEST(FaceCoordinateRotateTest, LogLines) {
  testing::CalculatorHarness node;
  ASSERT_TRUE(node.CreateAndOpen(kRotate).ok());
  SetLogLevel(kLogTrace);
  testing::LogCapture capture;
  ASSERT_TRUE(node.Process().ok());
  *node.Port("rotated_flag").number_value = 1;
  *node.Port("normalized").bool_value = false;
  *node.Port("frame_shape").list_value = {640, 640};
  *node.Port("bbox").list_value = {64, 128, 192, 256};
  ASSERT_TRUE(node.Process().ok());
  SetLogLevel(kLogInfo);
  EXPECT_THAT(capture.lines(),
              ElementsAre("[varkon][trace] [face_coordinate_rotate_calculator] No need to rotate "
                          "cooridinate, skip",
                          "[varkon][debug] [face_coordinate_rotate_calculator] rotated flag 1, "
                          "input bbox [64,128,192,256]",
                          "[varkon][debug] frame shape [640,640]",
                          "[varkon][debug] bbox rotated [128,448,256,576]"));
}

}  // namespace
}  // namespace varkon
