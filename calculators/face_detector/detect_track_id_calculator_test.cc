/*
 * Feeds the tracker short sequences of frames and checks the ids and lifetimes it reports for each
 * detection. The Ids helper sets the thresholds, opens the calculator and then runs one frame per
 * call, with the outputs read back afterwards. Tracks live inside the calculator between calls, so
 * the order of frames within a test is part of what it checks. A separate Ids starts each scenario
 * with no tracks and the counter at its beginning.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <vector>

#include "calculators/testing/calculator_harness.h"

namespace varkon {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

struct Ids {
  // The thresholds have to be written between Create and the opening call, because Open reads them
  // once and Process does not look at the ports again.
  explicit Ids(double iou_threshold = 0, double lost_threshold = 0) {
    EXPECT_TRUE(node.Create("varkon::DetectTrackIdCalculator").ok());
    *node.Port("iou_threshold").number_value = iou_threshold;
    *node.Port("lost_threshold").number_value = lost_threshold;
    EXPECT_TRUE(node.calculator->SetupInterfaceAndOpen(&node.interface).ok());
  }
  Status Frame(std::vector<double> boxes, std::vector<double> scores) {
    *node.Port("bbox").list_value = std::move(boxes);
    *node.Port("score").list_value = std::move(scores);
    return node.Process();
  }
  std::vector<double> ids() { return node.Port("track_id").AsList(); }
  std::vector<double> lifetimes() { return node.Port("lifetime").AsList(); }
  testing::CalculatorHarness node;
};

// The two boxes share no area, so neither can join the other's track even at the threshold of 0.
const std::vector<double> kA = {0, 0, 0.2, 0.2};
const std::vector<double> kB = {0.5, 0.5, 0.7, 0.7};

std::vector<double> Join(std::vector<double> a, const std::vector<double>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(DetectTrackIdCalculatorTest, TracksKeepTheirIdsAndCountTheirLifetime) {
  Ids node;
  ASSERT_TRUE(node.Frame(Join(kA, kB), {0.9, 0.8}).ok());
  EXPECT_THAT(node.ids(), ElementsAre(1, 2));
  EXPECT_THAT(node.lifetimes(), ElementsAre(1, 1));
  // Moved a little, and listed the other way round.
  ASSERT_TRUE(node.Frame(Join({0.52, 0.5, 0.72, 0.7}, {0.01, 0, 0.21, 0.2}), {0.8, 0.9}).ok());
  // Results follow the order of the detections in the frame, not that of the tracks.
  EXPECT_THAT(node.ids(), ElementsAre(2, 1));
  EXPECT_THAT(node.lifetimes(), ElementsAre(2, 2));
}

TEST(DetectTrackIdCalculatorTest, TouchingIsNotOverlapping) {
  Ids node;
  ASSERT_TRUE(node.Frame(kA, {0.9}).ok());
  // The boxes share only the edge x = 0.2, so their IoU is 0, and a match needs strictly more than
  // the threshold.
  ASSERT_TRUE(node.Frame({0.2, 0, 0.4, 0.2}, {0.9}).ok());
  EXPECT_THAT(node.ids(), ElementsAre(2));
}

TEST(DetectTrackIdCalculatorTest, LostTracksGoAndTheirPlaceGetsANewId) {
  struct Case {
    double lost_threshold;
    int missed_frames_to_remove;
  };
  // The threshold is clamped to 1 to 7: 0 becomes 1 and 100 becomes 7. The -1 wraps to a huge
  // unsigned number before clamping and so also ends at 7.
  for (const Case& c : {Case{3, 3}, Case{0, 1}, Case{100, 7}, Case{-1, 7}}) {
    SCOPED_TRACE(c.lost_threshold);
    Ids node(0, c.lost_threshold);
    ASSERT_TRUE(node.Frame(kA, {0.9}).ok());
    // Stops one frame short of removal, so for a limit of 1 the body does not run at all.
    for (int missed = 1; missed < c.missed_frames_to_remove; ++missed) {
      ASSERT_TRUE(node.Frame({}, {}).ok());
      EXPECT_THAT(node.ids(), IsEmpty());
    }
    // The last missed frame removes it: a detection in the same place is a new track.
    ASSERT_TRUE(node.Frame({}, {}).ok());
    ASSERT_TRUE(node.Frame(kA, {0.9}).ok());
    EXPECT_THAT(node.ids(), ElementsAre(2));
    EXPECT_THAT(node.lifetimes(), ElementsAre(1));
  }
  // A track seen again before the threshold keeps its id.
  Ids node(0, 3);
  ASSERT_TRUE(node.Frame(kA, {0.9}).ok());
  ASSERT_TRUE(node.Frame({}, {}).ok());
  ASSERT_TRUE(node.Frame({}, {}).ok());
  ASSERT_TRUE(node.Frame(kA, {0.9}).ok());
  EXPECT_THAT(node.ids(), ElementsAre(1));
  // The lifetime counts joined detections, not elapsed frames: the two empty frames add nothing.
  EXPECT_THAT(node.lifetimes(), ElementsAre(2));
}

TEST(DetectTrackIdCalculatorTest, ZeroScoreJoinCountsAsAMissedFrame) {
  Ids node(0, 2);
  ASSERT_TRUE(node.Frame(kA, {0.9}).ok());
  // The detection joins track 1 and moves its box, but the removal step goes by score alone, so
  // this frame is the first of the two misses allowed.
  ASSERT_TRUE(node.Frame(kA, {0}).ok());
  EXPECT_THAT(node.ids(), ElementsAre(1));
  ASSERT_TRUE(node.Frame({}, {}).ok());  // second missed frame: removed
  ASSERT_TRUE(node.Frame(kA, {0.9}).ok());
  EXPECT_THAT(node.ids(), ElementsAre(2));
}

TEST(DetectTrackIdCalculatorTest, TwoDetectionsOnOneTrackShareItsId) {
  Ids node;
  ASSERT_TRUE(node.Frame({0, 0, 0.4, 0.4}, {0.9}).ok());
  // Both overlap track 1 (the second the box the first left there): one id, the lifetime
  // raised twice.
  ASSERT_TRUE(node.Frame(Join({0, 0, 0.3, 0.4}, {0.1, 0, 0.4, 0.4}), {0.9, 0.9}).ok());
  // The first detection raises the lifetime from 1 to 2 and the second from 2 to 3, each reporting
  // the value at its turn.
  EXPECT_THAT(node.ids(), ElementsAre(1, 1));
  EXPECT_THAT(node.lifetimes(), ElementsAre(2, 3));
  // A detection beside them still opens its own track.
  ASSERT_TRUE(node.Frame(Join({0, 0, 0.4, 0.4}, kB), {0.9, 0.9}).ok());
  EXPECT_THAT(node.ids(), ElementsAre(1, 2));
}

TEST(DetectTrackIdCalculatorTest, ScoreCountMustMatchTheBoxes) {
  Ids node;
  ASSERT_TRUE(node.Frame(kA, {0.9}).ok());
  std::vector<double> five;
  for (int i = 0; i < 5; ++i) five = Join(five, kB);
  // Five boxes against four scores. The outputs are cleared before the sizes are compared, hence
  // the empty list below.
  EXPECT_EQ(node.Frame(five, {1, 1, 1, 1}).code(), -9);
  EXPECT_THAT(node.ids(), IsEmpty());
  // The tracks were not touched: track 1 is still there, unaged.
  ASSERT_TRUE(node.Frame(kA, {0.9}).ok());
  EXPECT_THAT(node.ids(), ElementsAre(1));
  EXPECT_THAT(node.lifetimes(), ElementsAre(2));
}

}  // namespace
}  // namespace varkon
