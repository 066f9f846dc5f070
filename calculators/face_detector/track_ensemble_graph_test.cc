// Track ids feeding the proposal ensemble: a detector that reports one face twice (two
// overlapping boxes) gives one face out, with the better of the two proposals.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <vector>

#include "framework/testing/session_harness.h"
#include "logging/log.h"

namespace varkon {
namespace {

using ::testing::DoubleNear;
using ::testing::ElementsAre;
using ::testing::Pointwise;

constexpr const char* kGraph = R"({
  "tag": "track_ensemble_test",
  "version": 2,
  "calculators": [
    {"tag": "ids", "type": "varkon::DetectTrackIdCalculator"},
    {"tag": "ensemble", "type": "varkon::ProposalEnsembleCalculator"},
    {"tag": "bbox_out", "type": "varkon::ListResultCalculator"},
    {"tag": "id_out", "type": "varkon::ListResultCalculator"}
  ],
  "flow": [
    {"from": "ids", "to": "ensemble", "src": ["track_id", "lifetime"], "dst": ["id", "lifetime"]},
    {"from": "ensemble", "to": "bbox_out", "src": ["bbox_filtered"], "dst": ["result"]},
    {"from": "ensemble", "to": "id_out", "src": ["id_filtered"], "dst": ["result"]}
  ],
  "inputs": {"ids:iou_threshold": 0.3, "ids:lost_threshold": 3, "ensemble:score_threshold": 0.5}
})";

TEST(TrackEnsembleGraphTest, AFaceReportedTwiceComesOutOnce) {
  SetLogLevel(kLogError);
  testing::SessionHarness harness;
  ASSERT_TRUE(harness.Start(kGraph).ok());
  // The same face, twice, with slightly shifted boxes; a second face apart from it.
  const std::vector<double> face = {0.20, 0.20, 0.40, 0.40};
  const std::vector<double> twin = {0.21, 0.20, 0.41, 0.40};
  const std::vector<double> other = {0.60, 0.60, 0.80, 0.80};
  for (int frame = 0; frame < 6; ++frame) {
    SCOPED_TRACE(::testing::Message() << "frame " << frame);
    std::vector<double> boxes = face;
    boxes.insert(boxes.end(), twin.begin(), twin.end());
    boxes.insert(boxes.end(), other.begin(), other.end());
    ASSERT_TRUE(harness.SetList("ids:bbox", boxes));
    ASSERT_TRUE(harness.SetList("ids:score", {0.7, 0.9, 0.8}));
    ASSERT_TRUE(harness.SetList("ensemble:bbox", boxes));
    ASSERT_TRUE(harness.SetList("ensemble:score", {0.7, 0.9, 0.8}));
    ASSERT_TRUE(harness.Run().ok());
    // Two faces, by descending score: the twin's proposal stands for the first face.
    EXPECT_THAT(harness.List("id_out:result"), ElementsAre(1, 2));
    std::vector<double> expected = twin;
    expected.insert(expected.end(), other.begin(), other.end());
    EXPECT_THAT(harness.List("bbox_out:result"), Pointwise(DoubleNear(1e-9), expected));
  }
  SetLogLevel(kLogInfo);
}

}  // namespace
}  // namespace varkon
