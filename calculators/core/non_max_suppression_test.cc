#include "calculators/core/non_max_suppression.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "logging/log.h"
#include "testing/log_capture.h"

namespace varkon {
namespace {

using ::testing::DoubleNear;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::Pointwise;

// Box two overlaps box one by an IoU of 81/119; box three stands apart.
const std::vector<double> kScores = {0.9, 0.8, 0.7};
const std::vector<double> kBoxes = {0, 0, 10, 10, 1, 1, 11, 11, 20, 20, 30, 30};

TEST(NonMaxSuppressionTest, KeepsTheBestOfEachOverlap) {
  struct Case {
    const char* name;
    std::vector<double> scores, boxes;
    int32_t max_count;
    double threshold;
    std::vector<size_t> kept;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const Case cases[] = {
      {"fixture", kScores, kBoxes, 200, 0.3, {0, 2}},
      {"threshold above the overlap", kScores, kBoxes, 200, 0.7, {0, 1, 2}},
      {"best first", {0.1, 0.9, 0.5}, kBoxes, 200, 0.3, {1, 2}},
      {"max 1", kScores, kBoxes, 1, 0.3, {0}},
      {"max 0 keeps nothing", kScores, kBoxes, 0, 0.3, {}},
      {"negative max keeps nothing", kScores, kBoxes, -5, 0.3, {}},
      {"huge max", kScores, kBoxes, std::numeric_limits<int32_t>::max(), 0.3, {0, 2}},
      {"empty", {}, {}, 200, 0.3, {}},
      // Sharing the edge x = 10 only: no overlap even at a threshold of 0.
      {"touching edges", {0.9, 0.8}, {0, 0, 10, 10, 10, 0, 20, 10}, 200, 0.0, {0, 1}},
      // IoU of exactly 0.5: equal keeps, smaller suppresses.
      {"IoU equal to threshold", {0.9, 0.8}, {0, 0, 10, 10, 0, 0, 10, 5}, 200, 0.5, {0, 1}},
      {"IoU above threshold", {0.9, 0.8}, {0, 0, 10, 10, 0, 0, 10, 5}, 200, 0.49, {0}},
      // Compared with kept boxes only: box one is suppressed by box zero, so box two,
      // which overlaps only box one, survives.
      {"suppressed boxes do not suppress",
       {0.9, 0.8, 0.7},
       {0, 0, 10, 10, 5, 0, 15, 10, 10, 0, 20, 10},
       200,
       0.3,
       {0, 2}},
      {"NaN scores go last",
       {nan, 0.5, 0.8},
       {0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5},
       200,
       0.3,
       {2, 1, 0}},
      {"equal scores by index",
       {0.5, 0.5, 0.5},
       {0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5},
       200,
       0.3,
       {0, 1, 2}},
      // A short box list limits the candidates to its complete boxes.
      {"boxes shorter than scores", kScores, {0, 0, 10, 10, 20, 20, 30}, 200, 0.3, {0}},
  };
  for (const Case& c : cases) {
    EXPECT_THAT(NonMaxSuppression(c.scores, c.boxes, c.max_count, c.threshold),
                ElementsAreArray(c.kept))
        << c.name;
  }
}

TEST(WeightedNonMaxSuppressionTest, AveragesEachClusterByScore) {
  const std::vector<double> keypoints = {1, 2, 3, 4, 5, 6};
  const std::vector<NmsDetection> records =
      WeightedNonMaxSuppression(kScores, kBoxes, keypoints, 1, 200, 0.3);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_DOUBLE_EQ(records[0].score, 0.9);
  const double shift = 0.8 / 1.7;
  EXPECT_THAT(records[0].box,
              ElementsAre(DoubleNear(shift, 1e-12), DoubleNear(shift, 1e-12),
                          DoubleNear(10 + shift, 1e-12), DoubleNear(10 + shift, 1e-12)));
  ASSERT_EQ(records[0].keypoints.size(), 1u);
  EXPECT_NEAR(records[0].keypoints[0][0], (0.9 * 1 + 0.8 * 3) / 1.7, 1e-12);
  EXPECT_NEAR(records[0].keypoints[0][1], (0.9 * 2 + 0.8 * 4) / 1.7, 1e-12);
  EXPECT_DOUBLE_EQ(records[1].score, 0.7);
  EXPECT_THAT(records[1].box, Pointwise(DoubleNear(1e-12), {20.0, 20.0, 30.0, 30.0}));
  EXPECT_THAT(records[1].keypoints[0], Pointwise(DoubleNear(1e-12), {5.0, 6.0}));
}

TEST(WeightedNonMaxSuppressionTest, RecordCounts) {
  struct Case {
    const char* name;
    std::vector<double> scores, boxes;
    int32_t max_count;
    double threshold;
    std::vector<double> record_scores;
  };
  const Case cases[] = {
      {"max 1", kScores, kBoxes, 1, 0.3, {0.9}},
      {"max 0 yields nothing", kScores, kBoxes, 0, 0.3, {}},
      {"negative max yields nothing", kScores, kBoxes, -1, 0.3, {}},
      {"empty", {}, {}, 200, 0.3, {}},
      // A top without area joins nothing; the walk goes on behind it.
      {"top without area",
       {0.95, 0.9, 0.8, 0.7},
       {5, 5, 5, 5, 0, 0, 10, 10, 1, 1, 11, 11, 20, 20, 30, 30},
       200,
       0.3,
       {0.95, 0.9, 0.7}},
      // No IoU exceeds 1: every box is its own record, as the plain operation keeps all.
      {"threshold 1", kScores, kBoxes, 200, 1.0, {0.9, 0.8, 0.7}},
  };
  for (const Case& c : cases) {
    std::vector<double> scores;
    for (const NmsDetection& record :
         WeightedNonMaxSuppression(c.scores, c.boxes, {}, 0, c.max_count, c.threshold)) {
      scores.push_back(record.score);
    }
    EXPECT_THAT(scores, ElementsAreArray(c.record_scores)) << c.name;
  }
}

TEST(WeightedNonMaxSuppressionTest, ZeroTotalScoreEndsWithTheRecordsMadeSoFar) {
  SetLogLevel(kLogWarn);
  testing::LogCapture capture;
  // The two overlapping boxes cancel out; the box apart comes first.
  const std::vector<double> scores = {0.9, 0.5, -0.5};
  const std::vector<double> boxes = {40, 40, 50, 50, 0, 0, 10, 10, 0, 0, 10, 10};
  const std::vector<NmsDetection> records =
      WeightedNonMaxSuppression(scores, boxes, {}, 0, 200, 0.3);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_THAT(records[0].box, ElementsAre(40, 40, 50, 50));
  EXPECT_THAT(capture.lines(),
              ElementsAre("[varkon][error] Division by float zero: total_score of candidates "
                          "is 0.0f"));
  SetLogLevel(kLogInfo);
}

}  // namespace
}  // namespace varkon
