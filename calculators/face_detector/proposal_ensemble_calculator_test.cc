/*
 * Drives ProposalEnsembleCalculator through a harness, one frame at a time, and checks which
 * tracks reach the output lists. The Ensemble fixture creates the node, writes its settings, opens
 * it and keeps the resulting status; Frame then fills the input ports and processes them. The
 * calculator carries state per id from frame to frame, so several tests depend on the exact order
 * of their Frame calls, and a case that needs a clean history builds a new Ensemble.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <vector>

#include "calculators/testing/calculator_harness.h"

namespace varkon {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// With the defaults a track scoring 0.5 is shown from its fourth frame. The settings are written
// before the node is opened because Open checks them; its status is stored, not asserted, so that
// a test can expect a refusal.
struct Ensemble {
  Ensemble(double min_startup = 4, double filter_depth = 7, const char* box_type = "xyxy") {
    // EXPECT, because googletest's ASSERT macros return from the function and cannot be used in a
    // constructor.
    EXPECT_TRUE(node.Create("varkon::ProposalEnsembleCalculator").ok());
    *node.Port("min_startup").number_value = min_startup;
    *node.Port("filter_depth").number_value = filter_depth;
    *node.Port("box_type").string_value = box_type;
    open = node.calculator->SetupInterfaceAndOpen(&node.interface);
  }
  // Detections as (id, score) with boxes of their own per id.
  Status Frame(std::vector<std::pair<double, double>> detections,
               std::vector<double> target_crop = {}) {
    std::vector<double> ids, boxes, scores;
    for (const auto& [id, score] : detections) {
      ids.push_back(id);
      scores.push_back(score);
      // Id 2 gives [0.2, 0.1, 0.25, 0.2], clear of id 1's box, which ends at x = 0.15. A repeated
      // id repeats the same box.
      const double x = 0.1 * id;
      boxes.insert(boxes.end(), {x, 0.1, x + 0.05, 0.2});
    }
    *node.Port("id").list_value = ids;
    *node.Port("bbox").list_value = boxes;
    *node.Port("score").list_value = scores;
    *node.Port("target_crop").list_value = target_crop;
    // The four lists above are replaced on each call, so a crop lasts for one frame unless it is
    // passed again. Frame leaves the other ports as the test set them.
    return node.Process();
  }
  std::vector<double> ids() { return node.Port("id_filtered").AsList(); }
  testing::CalculatorHarness node;
  Status open;
};

TEST(ProposalEnsembleCalculatorTest, YoungTracksNeedAHighScoreThenTheStatesDecide) {
  Ensemble ensemble;
  // Track 1 scores 0.9, track 2 only 0.5.
  for (int frame = 1; frame <= 5; ++frame) {
    // The scores stay the same in all five frames, so it is the age of track 2 that changes the
    // result at frame 4.
    ASSERT_TRUE(ensemble.Frame({{1, 0.9}, {2, 0.5}}).ok());
    if (frame < 4) {
      EXPECT_THAT(ensemble.ids(), ElementsAre(1)) << frame;
    } else {
      EXPECT_THAT(ensemble.ids(), ElementsAre(1, 2)) << frame;  // by descending score
    }
  }
  EXPECT_THAT(ensemble.node.Port("score_filtered").AsList(), ElementsAre(0.9, 0.5));
  // Missed once: the newest state is lost.
  ASSERT_TRUE(ensemble.Frame({{2, 0.5}}).ok());
  EXPECT_THAT(ensemble.ids(), ElementsAre(2));
  // Seen again, but a lost state without a crop state before it still drops it.
  ASSERT_TRUE(ensemble.Frame({{1, 0.9}, {2, 0.5}}).ok());
  // Track 1 is past its startup by now, so the 0.9 that showed it in frame 1 no longer helps: the
  // lost state in its history decides.
  EXPECT_THAT(ensemble.ids(), ElementsAre(2));
}

TEST(ProposalEnsembleCalculatorTest, TracksLostForTheWholeHistoryAreForgotten) {
  Ensemble ensemble(4, 3);
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(ensemble.Frame({{1, 0.5}}).ok());
  EXPECT_THAT(ensemble.ids(), ElementsAre(1));
  // Three lost frames fill the history of 3: the track goes, and id 1 starts anew, young.
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(ensemble.Frame({}).ok());
  ASSERT_TRUE(ensemble.Frame({{1, 0.5}}).ok());
  EXPECT_THAT(ensemble.ids(), IsEmpty()) << "a new track of score 0.5 is too young";
}

TEST(ProposalEnsembleCalculatorTest, CropStatesAndCoverage) {
  struct Case {
    const char* name;
    std::vector<double> crop;
    bool kept;
  };
  // Track 1's box is [0.1, 0.1, 0.15, 0.2].
  const Case cases[] = {
      {"inside the crop", {0, 0, 1, 1}, true},
      {"half covered", {0.125, 0, 1, 1}, false},
  };
  for (const Case& c : cases) {
    Ensemble ensemble;
    // Five frames are more than min_startup, so age no longer hides the track and the crop
    // decides. In the second case the crop starts at x = 0.125, halfway through the box from 0.1
    // to 0.15.
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(ensemble.Frame({{1, 0.5}}, c.crop).ok());
    EXPECT_EQ(!ensemble.ids().empty(), c.kept) << c.name;
  }
  // A crop state met before a lost one keeps the track.
  Ensemble ensemble;
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(ensemble.Frame({{1, 0.5}}).ok());
  ASSERT_TRUE(ensemble.Frame({}).ok());
  // Read from the newest state back, this crop state comes before the lost one of the previous
  // frame.
  ASSERT_TRUE(ensemble.Frame({{1, 0.5}}, {0, 0, 1, 1}).ok());
  EXPECT_THAT(ensemble.ids(), ElementsAre(1));
  // Any crop_lost drops it.
  ASSERT_TRUE(ensemble.Frame({}, {0, 0, 1, 1}).ok());
  // The newest state is a crop one again, as in the check above, so the crop_lost before it makes
  // the difference.
  ASSERT_TRUE(ensemble.Frame({{1, 0.5}}, {0, 0, 1, 1}).ok());
  EXPECT_THAT(ensemble.ids(), IsEmpty());
}

TEST(ProposalEnsembleCalculatorTest, DuplicateIdKeepsTheHigherScore) {
  Ensemble ensemble;
  // The highest score stands in the middle, so keeping either the first or the last entry would
  // fail.
  ASSERT_TRUE(ensemble.Frame({{1, 0.85}, {1, 0.95}, {1, 0.9}}).ok());
  EXPECT_THAT(ensemble.node.Port("score_filtered").AsList(), ElementsAre(0.95));
}

TEST(ProposalEnsembleCalculatorTest, CarriesKeypointsPosesAndLifetimes) {
  Ensemble ensemble;
  *ensemble.node.Port("num_keypoints").number_value = 2;
  *ensemble.node.Port("num_poses").number_value = 1;
  *ensemble.node.Port("keypoints").list_value = {1, 2, 3, 4};
  *ensemble.node.Port("poses").list_value = {7, 8};
  *ensemble.node.Port("lifetime").list_value = {5, 6};
  ASSERT_TRUE(ensemble.Frame({{1, 0.85}, {2, 0.95}}).ok());
  EXPECT_THAT(ensemble.ids(), ElementsAre(2, 1));
  // num_keypoints counts list values per box, not x and y pairs: with 2, box 1 owns 1, 2 and box 2
  // owns 3, 4. Track 2 has the higher score, so its values move to the front as its id does.
  EXPECT_THAT(ensemble.node.Port("keypoints_filtered").AsList(), ElementsAre(3, 4, 1, 2));
  EXPECT_THAT(ensemble.node.Port("poses_filtered").AsList(), ElementsAre(8, 7));
  EXPECT_THAT(ensemble.node.Port("lifetime_filtered").AsList(), ElementsAre(6, 5));
  EXPECT_THAT(ensemble.node.Port("bbox_filtered").AsList(),
              ::testing::Pointwise(::testing::DoubleNear(1e-12),
                                   std::vector<double>{0.2, 0.1, 0.25, 0.2, 0.1, 0.1, 0.15, 0.2}));
}

TEST(ProposalEnsembleCalculatorTest, RefusesListsThatDoNotCoverEveryBox) {
  struct Case {
    const char* name;
    const char* port;
    std::vector<double> value;
    double num_keypoints;
  };
  // Each case spoils one list for two boxes; six keypoint values per box would need 12, so 11 is
  // one short.
  const Case cases[] = {
      {"keypoints 11 for 2 x 6", "keypoints", std::vector<double>(11, 0), 6},
      {"poses for one box", "poses", {1}, 0},
      {"one lifetime for two boxes", "lifetime", {3}, 0},
      {"crop of three values", "target_crop", {0, 0, 1}, 0},
  };
  for (const Case& c : cases) {
    Ensemble ensemble;
    *ensemble.node.Port("num_keypoints").number_value = c.num_keypoints;
    *ensemble.node.Port("num_poses").number_value = 0;
    *ensemble.node.Port("id").list_value = {1, 2};
    *ensemble.node.Port("bbox").list_value = {0, 0, 1, 1, 0, 0, 1, 1};
    *ensemble.node.Port("score").list_value = {1, 1};
    *ensemble.node.Port(c.port).list_value = c.value;
    // Process is called directly because Frame would overwrite target_crop and the other lists set
    // here.
    EXPECT_EQ(ensemble.node.Process().code(), -9) << c.name;
    EXPECT_THAT(ensemble.ids(), IsEmpty()) << c.name;
  }
}

TEST(ProposalEnsembleCalculatorTest, OpenRefusesOtherBoxTypesAndAnEmptyHistory) {
  EXPECT_EQ(Ensemble(4, 7, "xywh").open.code(), -8);
  EXPECT_EQ(Ensemble(4, 0).open.code(), -8);
  // min_startup 9 behaves as 7: a young track of score 0.5 shows from frame 7.
  Ensemble ensemble(9, 7);
  ASSERT_TRUE(ensemble.open.ok());
  // Without the cap at the history of 7, the track would stay hidden until frame 9.
  for (int frame = 1; frame <= 7; ++frame) {
    ASSERT_TRUE(ensemble.Frame({{1, 0.5}}).ok());
    EXPECT_EQ(ensemble.ids().empty(), frame < 7) << frame;
  }
}

}  // namespace
}  // namespace varkon
