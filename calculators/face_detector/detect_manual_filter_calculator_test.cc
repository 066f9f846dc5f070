/*
 * Checks the manual filter through a harness: which detections survive, how wrong list lengths are
 * refused, when the checkpoint lines appear and which box types open. The fixture gives each test
 * an opened node, and its cases reuse that node, with inputs, rules and outputs written anew for
 * every run. The box type is read on opening, so its test stands outside the fixture and opens its
 * nodes itself.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "calculators/testing/calculator_harness.h"
#include "logging/log.h"
#include "testing/log_capture.h"

namespace varkon {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

constexpr const char* kManual = "varkon::DetectManualFilterCalculator";

// Used for both inputs and expectations, and filled by position in the tables, so the field order
// matters.
struct Lists {
  std::vector<double> bbox, score, id, lifetime, keypoints, pose;
};

// All zero, like the calculator's own defaults: no rule is active and no keypoints or poses are
// expected.
struct Rules {
  double num_keypoints = 0, num_poses = 0, min_score = 0, min_ratio = 0;
};

class DetectManualFilterTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(node_.CreateAndOpen(kManual).ok()); }

  // Writes every list and rule that Process reads, so a case does not inherit anything from the
  // one before it.
  Status Filter(const Lists& in, const Rules& rules = {}) {
    *node_.Port("bbox_in").list_value = in.bbox;
    *node_.Port("score_in").list_value = in.score;
    *node_.Port("id_in").list_value = in.id;
    *node_.Port("lifetime_in").list_value = in.lifetime;
    *node_.Port("keypoints_in").list_value = in.keypoints;
    *node_.Port("pose_in").list_value = in.pose;
    *node_.Port("num_keypoints").number_value = rules.num_keypoints;
    *node_.Port("num_poses").number_value = rules.num_poses;
    *node_.Port("min_score").number_value = rules.min_score;
    *node_.Port("min_ratio").number_value = rules.min_ratio;
    // A leftover -1 in a result means that Process did not clear that output.
    for (const char* tag : {"bbox", "score", "id", "lifetime", "keypoints", "pose"})
      *node_.Port(tag).list_value = {-1};
    return node_.Process();
  }
  void Expect(const Lists& expected, const char* what) {
    EXPECT_THAT(node_.Port("bbox").AsList(), ElementsAreArray(expected.bbox)) << what;
    EXPECT_THAT(node_.Port("score").AsList(), ElementsAreArray(expected.score)) << what;
    EXPECT_THAT(node_.Port("id").AsList(), ElementsAreArray(expected.id)) << what;
    EXPECT_THAT(node_.Port("lifetime").AsList(), ElementsAreArray(expected.lifetime)) << what;
    EXPECT_THAT(node_.Port("keypoints").AsList(), ElementsAreArray(expected.keypoints)) << what;
    EXPECT_THAT(node_.Port("pose").AsList(), ElementsAreArray(expected.pose)) << what;
  }

  testing::CalculatorHarness node_;
};

// Each expected list is the input with whole detections removed, which shows that the attributes
// stay with their boxes.
TEST_F(DetectManualFilterTest, DropsByScoreAndHeightKeepingInputOrder) {
  struct Case {
    const char* what;
    Lists in;
    Rules rules;
    Lists out;
  };
  // Heights are about 0.05, about 0.2 and 0.1. The last box starts at 0, so its height is exactly
  // 0.1 and meets the limit without rounding error.
  const std::vector<double> three{0, 0.2, 1, 0.25, 0, 0.1, 1, 0.3, 0, 0, 1, 0.1};
  const Lists full{three, {0.4, 0.5, 0.6}, {7, 8, 9}, {1, 2, 3}, {1, 2, 3, 4, 5, 6}, {10, 11, 12}};
  // Either rule alone drops only the first box, by score 0.4 or by height 0.05. With min_score
  // 0.55 the second box, at 0.5, goes as well, and the third remains with its keypoints 5, 6 and
  // pose 12.
  const Case cases[] = {
      {"defaults pass everything", full, {.num_keypoints = 2, .num_poses = 1}, full},
      {"min_score 0.5 keeps 0.5 and 0.6",
       full,
       {.num_keypoints = 2, .num_poses = 1, .min_score = 0.5},
       {{0, 0.1, 1, 0.3, 0, 0, 1, 0.1}, {0.5, 0.6}, {8, 9}, {2, 3}, {3, 4, 5, 6}, {11, 12}}},
      {"min_ratio 0.1 drops the box of height 0.05, keeps height 0.1",
       full,
       {.num_keypoints = 2, .num_poses = 1, .min_ratio = 0.1},
       {{0, 0.1, 1, 0.3, 0, 0, 1, 0.1}, {0.5, 0.6}, {8, 9}, {2, 3}, {3, 4, 5, 6}, {11, 12}}},
      {"both rules",
       full,
       {.num_keypoints = 2, .num_poses = 1, .min_score = 0.55, .min_ratio = 0.1},
       {{0, 0, 1, 0.1}, {0.6}, {9}, {3}, {5, 6}, {12}}},
      {"no scores: the score rule is off, the height rule is not",
       {three, {}, {}, {}, {}, {}},
       {.min_score = 0.9, .min_ratio = 0.1},
       {{0, 0.1, 1, 0.3, 0, 0, 1, 0.1}, {}, {}, {}, {}, {}}},
      {"no boxes", {}, {.min_score = 0.5}, {}},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(Filter(c.in, c.rules).ok()) << c.what;
    Expect(c.out, c.what);
  }
}

// Every refusal returns -3, logs one warning and leaves empty outputs.
TEST_F(DetectManualFilterTest, AttributeListsOfTheWrongLengthEndTheFrame) {
  struct Case {
    const char* what;
    Lists in;
    Rules rules;
    const char* message;
  };
  // Twelve values make three boxes. Their content does not matter, because the lengths are checked
  // before any box is looked at.
  const std::vector<double> three(12, 0.5);
  // Two keypoint values without a count fail because 0 per box allows 0 in all. In the last case
  // scores and ids are both wrong, and only the scores are reported.
  const Case cases[] = {
      {"scores", {three, {1, 1}, {}, {}, {}, {}}, {}, "scores quantity not equal to samples"},
      {"ids", {three, {}, {1}, {}, {}, {}}, {}, "identity quantity not equal to samples"},
      {"lifetimes",
       {three, {}, {}, {1, 2, 3, 4}, {}, {}},
       {},
       "lifetime quantity not equal to samples"},
      {"29 keypoints of 3 boxes at 10 each",
       {three, {}, {}, {}, std::vector<double>(29, 1), {}},
       {.num_keypoints = 10},
       "keypoints quantity not equal to samples"},
      {"keypoints without a count",
       {three, {}, {}, {}, {1, 2}, {}},
       {},
       "keypoints quantity not equal to samples"},
      {"poses",
       {three, {}, {}, {}, {}, {1, 2}},
       {.num_poses = 1},
       "pose quantity not equal to samples"},
      {"the first failing check names the fault",
       {three, {1}, {1}, {}, {}, {}},
       {},
       "scores quantity not equal to samples"},
  };
  for (const Case& c : cases) {
    testing::LogCapture capture;
    EXPECT_EQ(Filter(c.in, c.rules).code(), -3) << c.what;
    // The search text is common to all five messages, so this also proves that no second check
    // reported anything.
    EXPECT_THAT(capture.Matching("quantity not equal"),
                ElementsAre("[varkon][warning] INVALID_ARGUMENTS: " + std::string(c.message)))
        << c.what;
    Expect({}, c.what);
  }
}

// Runs the same frame at two levels: debug must not show the checkpoint lines, trace must show
// both.
TEST_F(DetectManualFilterTest, CheckpointLinesOnlyAtLevelZero) {
  const Lists two{{0, 0.1, 1, 0.3, 0.25, 0.5, 0.75, 1}, {0.9, 0.8}, {}, {}, {}, {10, 20, 30, 40}};
  for (const int32_t level : {kLogDebug, kLogTrace}) {
    SetLogLevel(level);
    testing::LogCapture capture;
    // Two pose values per box, so the four values fit the two boxes and the frame reaches the
    // logging.
    ASSERT_TRUE(Filter(two, {.num_poses = 2}).ok());
    // Restored before the comparisons, so a failure in them does not affect the level for later
    // tests.
    SetLogLevel(kLogInfo);
    if (level != kLogTrace) {
      EXPECT_THAT(capture.Matching("AUTO_TEST_CHECKPOINT"), IsEmpty());
      continue;
    }
    // The whole capture is compared, so at trace level the frame may log these two lines and
    // nothing else.
    EXPECT_THAT(capture.lines(),
                ElementsAre("[varkon][trace] [AUTO_TEST_CHECKPOINT][DO_NOT_CHANGE] "
                            "DetectManualFilterCalculator bbox [0.0000,0.1000,1.0000,0.3000,"
                            "0.2500,0.5000,0.7500,1.0000]",
                            "[varkon][trace] [AUTO_TEST_CHECKPOINT][DO_NOT_CHANGE] "
                            "DetectManualFilterCalculator angles [10.0000,20.0000,30.0000,"
                            "40.0000]"));
  }
}

// Create is used without opening, because the box type has to be in its port before Open reads it.
// Each type gets a new node.
TEST(DetectManualFilterOpenTest, OnlyCornerBoxesAreAccepted) {
  for (const char* box_type : {"xyxy", "xywh", "cxywh", "XYXY", ""}) {
    testing::CalculatorHarness node;
    ASSERT_TRUE(node.Create(kManual).ok());
    *node.Port("bbox_type").string_value = box_type;
    testing::LogCapture capture;
    const bool corners = std::string(box_type) == "xyxy";
    // Anything but the exact lower-case text must give -6 and a single message; the accepted type
    // gives 0 and no message.
    EXPECT_EQ(node.calculator->SetupInterfaceAndOpen(&node.interface).code(), corners ? 0 : -6)
        << box_type;
    EXPECT_EQ(capture.Matching("Box type other than xyxy is not supported.").size(),
              corners ? 0u : 1u)
        << box_type;
  }
}

}  // namespace
}  // namespace varkon
