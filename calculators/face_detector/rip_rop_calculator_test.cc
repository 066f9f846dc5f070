#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "calculators/testing/calculator_harness.h"

namespace varkon {
namespace {

using ::testing::DoubleNear;
using ::testing::IsEmpty;
using ::testing::Pointwise;

// Six points per face: eye, eye, (unused), mouth, ear, ear.
std::vector<double> Face(double e0x, double e0y, double e1x, double e1y, double mx, double my,
                         double ax, double ay, double bx, double by) {
  return {e0x, e0y, e1x, e1y, 0, 0, mx, my, ax, ay, bx, by};
}

struct Rotation {
  explicit Rotation(double points_per_box = 6, std::vector<double> locations = {0, 1, 3, 4, 5}) {
    EXPECT_TRUE(node.Create("varkon::RIPROPCalculator").ok());
    *node.Port("points_per_box").number_value = points_per_box;
    *node.Port("eye_mouse_ear_kp_location").list_value = std::move(locations);
    open = node.calculator->SetupInterfaceAndOpen(&node.interface);
  }
  Status Frame(std::vector<double> keypoints, std::vector<double> ids) {
    *node.Port("keypoints_in").list_value = std::move(keypoints);
    *node.Port("tracked_id").list_value = std::move(ids);
    return node.Process();
  }
  std::vector<double> out() { return node.Port("rip_rop_out").AsList(); }
  testing::CalculatorHarness node;
  Status open;
};

TEST(RIPROPCalculatorTest, AnglesOfTheFirstFrame) {
  struct Case {
    std::vector<double> face;
    double rip, rop;
  };
  const Case cases[] = {
      // Eyes level, mouth under the middle of the ears.
      {Face(0, 10, 20, 10, 10, 20, 0, 10, 20, 10), 0, 0},
      {Face(0, 10, 20, 10, 15, 20, 0, 10, 20, 10), 0, 22.5},
      {Face(0, 10, 20, 10, 5, 20, 0, 10, 20, 10), 0, -22.5},
      {Face(0, 0, 10, 10, 10, 20, 0, 10, 20, 10), 45, 0},
      // Eye line beyond a quarter turn is clamped to 90 degrees.
      {Face(10, 0, 0, 10, 10, 20, 0, 10, 20, 10), 90, 0},
      // Far beside the line: ROP stops at 90 degrees.
      {Face(0, 10, 20, 10, 100, 20, 0, 10, 20, 10), 0, 90},
  };
  for (const Case& c : cases) {
    Rotation rotation;
    ASSERT_TRUE(rotation.open.ok());
    ASSERT_TRUE(rotation.Frame(c.face, {1}).ok());
    EXPECT_THAT(rotation.out(), Pointwise(DoubleNear(1e-9), std::vector<double>{c.rip, c.rop}))
        << c.face[6] << "," << c.face[0];
  }
}

TEST(RIPROPCalculatorTest, RipIsSmoothedRopKeptAndAbsentIdsStartAgain) {
  Rotation rotation;
  ASSERT_TRUE(rotation.Frame(Face(0, 0, 10, 10, 15, 20, 0, 10, 20, 10), {4}).ok());
  EXPECT_THAT(rotation.out(), Pointwise(DoubleNear(1e-9), std::vector<double>{45, 22.5}));
  // Level eyes and a centred mouth: RIP halves, ROP keeps its first value.
  ASSERT_TRUE(rotation.Frame(Face(0, 10, 20, 10, 10, 20, 0, 10, 20, 10), {4}).ok());
  EXPECT_THAT(rotation.out(), Pointwise(DoubleNear(1e-9), std::vector<double>{22.5, 22.5}));
  // The trend left by that frame: -0.005 * pi / 4 radians added to the next prediction.
  ASSERT_TRUE(rotation.Frame(Face(0, 10, 20, 10, 10, 20, 0, 10, 20, 10), {4}).ok());
  const double trend = -0.005 * M_PI / 4;
  const double level = 0.5 * (M_PI / 8 + trend);
  EXPECT_NEAR(rotation.out()[0], level * 180 / M_PI, 1e-9);
  // One frame without the id: the next measurement starts afresh.
  ASSERT_TRUE(rotation.Frame({}, {}).ok());
  ASSERT_TRUE(rotation.Frame(Face(0, 10, 20, 10, 10, 20, 0, 10, 20, 10), {4}).ok());
  EXPECT_THAT(rotation.out(), Pointwise(DoubleNear(1e-9), std::vector<double>{0, 0}));
}

TEST(RIPROPCalculatorTest, EarsOneAboveTheOtherGiveFiniteAngles) {
  // Ears with equal x (head turned a quarter), and ears at one point.
  const std::vector<double> faces[] = {Face(0, 0, 0, 20, 10, 10, 0, 0, 0, 20),
                                       Face(0, 0, 10, 0, 5, 5, 3, 3, 3, 3)};
  for (const std::vector<double>& face : faces) {
    Rotation rotation;
    ASSERT_TRUE(rotation.Frame(face, {1}).ok());
    ASSERT_EQ(rotation.out().size(), 2u);
    EXPECT_TRUE(std::isfinite(rotation.out()[0]));
    EXPECT_TRUE(std::isfinite(rotation.out()[1]));
  }
  // Mouth on the perpendicular through the middle of vertical ears: no turn out of plane.
  Rotation rotation;
  ASSERT_TRUE(rotation.Frame(Face(0, 0, 0, 20, 10, 10, 0, 0, 0, 20), {1}).ok());
  EXPECT_NEAR(rotation.out()[1], 0, 1e-9);
}

TEST(RIPROPCalculatorTest, IdsMustBeOnePerFace) {
  Rotation rotation;
  std::vector<double> two = Face(0, 10, 20, 10, 10, 20, 0, 10, 20, 10);
  two.insert(two.end(), two.begin(), two.end());
  // A mismatch is no reason to end the frame: no angles, success.
  ASSERT_TRUE(rotation.Frame(Face(0, 10, 20, 10, 10, 20, 0, 10, 20, 10), {1}).ok());
  ASSERT_EQ(rotation.out().size(), 2u);
  EXPECT_TRUE(rotation.Frame(two, {1}).ok());
  EXPECT_THAT(rotation.out(), IsEmpty());
  two.pop_back();
  EXPECT_TRUE(rotation.Frame(two, {1}).ok()) << "a partial face";
  EXPECT_THAT(rotation.out(), IsEmpty()) << "a partial face";
}

TEST(RIPROPCalculatorTest, OpenRefusesLayoutsItCannotRead) {
  struct Case {
    double points;
    std::vector<double> locations;
  };
  const Case cases[] = {{0, {0, 1, 3, 4, 5}},
                        {-2, {0, 1, 3, 4, 5}},
                        {6, {0, 1, 3, 4}},
                        {6, {0, 1, 3, 4, 6}},
                        {6, {0, -1, 3, 4, 5}}};
  for (const Case& c : cases) {
    EXPECT_EQ(Rotation(c.points, c.locations).open.code(), -2) << c.points;
  }
}

}  // namespace
}  // namespace varkon
