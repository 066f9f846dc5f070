// The background-blur control values by frame size and angle, the refused shapes, and the
// delay gate's republished feedback.
#include <cmath>
#include <limits>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "calculators/testing/calculator_harness.h"
#include "testing/log_capture.h"

namespace varkon {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;
using ::testing::Not;

// One row of the table below: the frame shape and replacement mode go in, and the other fields are
// the outputs expected for them.
struct ShapeCase {
  std::vector<double> shape;
  bool replacement_mode;
  std::vector<double> shape_out;
  bool allow_refine_net;
  bool allow_x3;
  double blend_factor;
};

TEST(BBInternalControlTest, ValuesByFrameHeight) {
  // The rows sit on both sides of each step of the scale, the whole part of height / 360 with a
  // floor of 1. Height 1079 gives 2 and so 180 x 320, while 1080 gives 3 and so 270 x 480. A
  // height of -1080 gives -3, which the floor lifts to 1. The fraction is cut before the division:
  // 1439.9 counts as 1439 and stays at scale 3, where rounding up to 1440 would give 4. The width
  // never matters.
  const ShapeCase cases[] = {
      {{719, 1280}, true, {90, 160}, false, false, 9.0},
      {{720, 1280}, true, {180, 320}, true, false, 4.0},
      {{720, 1280}, false, {180, 320}, false, false, 4.0},
      {{1079, 1920}, true, {180, 320}, true, false, 4.0},
      {{1080, 1920}, true, {270, 480}, true, true, 4.0},
      {{1080, 1920}, false, {270, 480}, false, true, 4.0},
      {{2160, 3840}, false, {540, 960}, false, true, 4.0},
      {{0, 0}, true, {90, 160}, false, false, 9.0},
      {{-1080, 1920}, true, {90, 160}, false, false, 9.0},
      {{1439.9, 2560}, false, {270, 480}, false, true, 4.0},
  };
  for (const ShapeCase& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.shape));
    testing::CalculatorHarness ctl;
    ASSERT_TRUE(ctl.CreateAndOpen("varkon::BBInternalControlCalculator").ok());
    EXPECT_EQ(ctl.Port("erosion_ksize").AsNumber(), 3) << "the default before any frame";
    *ctl.Port("shape_in").list_value = c.shape;
    *ctl.Port("replacement_mode").bool_value = c.replacement_mode;
    // Twice: the list is replaced, not appended to.
    ASSERT_TRUE(ctl.Process().ok());
    ASSERT_TRUE(ctl.Process().ok());
    EXPECT_THAT(ctl.Port("shape_out").AsList(), ElementsAreArray(c.shape_out));
    EXPECT_EQ(ctl.Port("allow_refine_net").AsBool(), c.allow_refine_net);
    EXPECT_EQ(ctl.Port("allow_x3").AsBool(), c.allow_x3);
    // Process writes 5 at every scale, so the contract's default of 3 holds only until the first
    // frame.
    EXPECT_EQ(ctl.Port("erosion_ksize").AsNumber(), 5);
    EXPECT_EQ(ctl.Port("blend_factor").AsNumber(), c.blend_factor);
  }
}

TEST(BBInternalControlTest, RotationNeedsByAngle) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // The turn applies above 45 and up to 315 inclusive. Angles are not wrapped, so -90 does not
  // count as 270.
  const struct {
    double angle;
    bool needs;
  } cases[] = {{0, false},  {45, false},  {45.5, true}, {90, true},   {180, true},
               {270, true}, {315, true},  {315.5, false}, {316, false}, {360, false},
               {-90, false}, {nan, false}};
  // One node serves all the angles, so the flag has to be written on each run: 315.5 must clear
  // the true left by 315.
  testing::CalculatorHarness ctl;
  ASSERT_TRUE(ctl.CreateAndOpen("varkon::BBInternalControlCalculator").ok());
  *ctl.Port("shape_in").list_value = {1080, 1920};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.angle);
    *ctl.Port("rotation").number_value = c.angle;
    ASSERT_TRUE(ctl.Process().ok());
    EXPECT_EQ(ctl.Port("needs_rotated").AsBool(), c.needs);
    // One packet for the input and the output of the same tag.
    EXPECT_EQ(ctl.interface.Get("rotation")->number_value, ctl.Port("rotation").number_value);
    // NaN is unequal even to itself, so the comparison would fail on an untouched value.
    if (!std::isnan(c.angle)) {
      EXPECT_EQ(ctl.Port("rotation").AsNumber(), c.angle);
    }
  }
}

TEST(BBInternalControlTest, ShapesNotTwoLongAreRefusedAfterTheRotationFlag) {
  for (const std::vector<double>& shape :
       {std::vector<double>{}, std::vector<double>{1080}, std::vector<double>{1080, 1920, 3}}) {
    SCOPED_TRACE(::testing::PrintToString(shape));
    testing::LogCapture log;
    testing::CalculatorHarness ctl;
    ASSERT_TRUE(ctl.CreateAndOpen("varkon::BBInternalControlCalculator").ok());
    *ctl.Port("shape_in").list_value = {1080, 1920};
    // This good run at rotation 0 leaves needs_rotated false and shape_out at 270 x 480. The
    // refused run can then be seen to change the first, which is written before the shape check,
    // and to leave the second alone.
    ASSERT_TRUE(ctl.Process().ok());
    *ctl.Port("shape_in").list_value = shape;
    *ctl.Port("rotation").number_value = 90;
    const Status status = ctl.Process();
    EXPECT_EQ(status.code(), -9);
    EXPECT_THAT(log.Matching("Input memory shape is not 2D"), Not(IsEmpty()));
    EXPECT_TRUE(ctl.Port("needs_rotated").AsBool());
    EXPECT_THAT(ctl.Port("shape_out").AsList(), ElementsAre(270, 480)) << "kept from before";
  }
}

TEST(DelayGateTest, RepublishesTheFeedbackHeldWhenItRuns) {
  testing::CalculatorHarness gate;
  ASSERT_TRUE(gate.CreateAndOpen("varkon::DelayGateCalculator").ok());
  ASSERT_TRUE(gate.Process().ok());
  EXPECT_FALSE(gate.Port("allow").AsBool()) << "nothing fed back yet";
  std::vector<bool> seen;
  // The repeated true and the return to true after false show that the gate neither toggles nor
  // latches. Each run passes on the value set just before it, so the one-frame delay comes from
  // when the node runs, not from a stored older value.
  for (bool fed : {true, true, false, true}) {
    *gate.Port("feedback_allow").bool_value = fed;
    ASSERT_TRUE(gate.Process().ok());
    seen.push_back(gate.Port("allow").AsBool());
  }
  EXPECT_THAT(seen, ElementsAre(true, true, false, true));
  // The output is its own packet: a later feedback does not reach it before the node runs.
  *gate.Port("feedback_allow").bool_value = false;
  EXPECT_TRUE(gate.Port("allow").AsBool());
}

}  // namespace
}  // namespace varkon
