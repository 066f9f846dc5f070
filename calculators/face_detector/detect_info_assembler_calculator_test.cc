/*
 * Drives the assembling calculator through a harness and compares its six output lists with
 * hand-worked expectations. The fixture opens one node per test, and the cases of a table run on
 * it in turn, so every run rewrites the inputs, the settings and the outputs before calling
 * Process. The tables cover suppression, limiting and ordering, then lists of the wrong length
 * with their messages. The last test checks the debug lines, which requires changing the log level
 * around the runs.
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

constexpr const char* kAssembler = "varkon::DetectInfoAssemblerCalculator";

// Serves for inputs and for expected outputs. The cases fill it by position, so the field order is
// part of every table below.
struct Lists {
  std::vector<double> bbox, score, id, lifetime, keypoints, pose;
};

// Sorting is on here, unlike the calculator's own default, so a case with empty settings exercises
// the sort path.
struct Settings {
  bool clear_and_sort = true;
  double num_keypoints = 0, num_poses = 0, overlap_threshold = 0, max_detections = 200;
};

class DetectInfoAssemblerTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(node_.CreateAndOpen(kAssembler).ok()); }

  // Sets every input the calculator's Process reads, so no setting leaks from one case into the
  // next on the shared node.
  Status Assemble(const Lists& in, const Settings& settings = {}) {
    *node_.Port("bbox_in").list_value = in.bbox;
    *node_.Port("score_in").list_value = in.score;
    *node_.Port("id_in").list_value = in.id;
    *node_.Port("lifetime_in").list_value = in.lifetime;
    *node_.Port("keypoints_in").list_value = in.keypoints;
    *node_.Port("pose_in").list_value = in.pose;
    *node_.Port("clear_and_sort").bool_value = settings.clear_and_sort;
    *node_.Port("num_keypoints").number_value = settings.num_keypoints;
    *node_.Port("num_poses").number_value = settings.num_poses;
    *node_.Port("overlap_threshold").number_value = settings.overlap_threshold;
    *node_.Port("max_detections").number_value = settings.max_detections;
    // Stale values in all outputs: a list that Process neither cleared nor assigned would show up
    // as -1, -1.
    for (const char* tag : {"bbox", "score", "id", "lifetime", "keypoints", "pose"})
      *node_.Port(tag).list_value = {-1, -1};
    return node_.Process();
  }
  // The braces fill Lists by position, so the ports are named in its field order.
  Lists Out() {
    return {node_.Port("bbox").AsList(),      node_.Port("score").AsList(),
            node_.Port("id").AsList(),        node_.Port("lifetime").AsList(),
            node_.Port("keypoints").AsList(), node_.Port("pose").AsList()};
  }

  testing::CalculatorHarness node_;
};

// Compares all six lists even after a mismatch, since EXPECT does not stop, and labels each
// failure with the case.
void ExpectLists(const Lists& out, const Lists& expected, const char* what) {
  EXPECT_THAT(out.bbox, ElementsAreArray(expected.bbox)) << what;
  EXPECT_THAT(out.score, ElementsAreArray(expected.score)) << what;
  EXPECT_THAT(out.id, ElementsAreArray(expected.id)) << what;
  EXPECT_THAT(out.lifetime, ElementsAreArray(expected.lifetime)) << what;
  EXPECT_THAT(out.keypoints, ElementsAreArray(expected.keypoints)) << what;
  EXPECT_THAT(out.pose, ElementsAreArray(expected.pose)) << what;
}

TEST_F(DetectInfoAssemblerTest, SuppressesLimitsAndSortsByArea) {
  struct Case {
    const char* what;
    Lists in;
    Settings settings;
    Lists out;
  };
  // Areas 100, 400 and 900, apart from each other.
  const std::vector<double> small{0, 0, 10, 10}, mid{20, 0, 40, 20}, big{50, 0, 80, 30};
  // Joins boxes into one flat list, so that the tables can name boxes instead of repeating
  // coordinates.
  auto cat = [](std::initializer_list<std::vector<double>> parts) {
    std::vector<double> all;
    for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
  };
  // The overlap figures are intersection over union. The boxes at 0,0 and 5,5 share 25 of 175,
  // about 0.14, which is above the default threshold 0, so the lower score goes. Touching boxes
  // share 0, which is not above 0. The boxes shifted by 5 share 50 of 150, exactly the 1/3 set as
  // threshold, and both stay. The large id is 2 above 2 to the 32nd power and comes out as 2.
  const Case cases[] = {
      {"largest box first whatever the scores",
       {cat({small, mid, big}), {0.9, 0.5, 0.1}, {1, 2, 3}, {10, 20, 30}, {}, {}},
       {},
       {cat({big, mid, small}), {0.1, 0.5, 0.9}, {3, 2, 1}, {30, 20, 10}, {}, {}}},
      {"overlap at the default threshold keeps the higher score",
       {cat({small, {5, 5, 15, 15}}), {0.4, 0.6}, {}, {}, {}, {}},
       {},
       {{5, 5, 15, 15}, {0.6}, {}, {}, {}, {}}},
      {"touching boxes both survive",
       {cat({small, {10, 0, 20, 10}}), {0.4, 0.6}, {}, {}, {}, {}},
       {},
       {cat({{10, 0, 20, 10}, small}), {0.6, 0.4}, {}, {}, {}, {}}},
      {"an overlap at the threshold survives",
       {cat({small, {5, 0, 15, 10}}), {0.4, 0.6}, {}, {}, {}, {}},
       {.overlap_threshold = 1.0 / 3},
       {cat({{5, 0, 15, 10}, small}), {0.6, 0.4}, {}, {}, {}, {}}},
      {"the best max_detections by score, then by area",
       {cat({small, mid, big, {100, 0, 101, 1}}), {0.9, 0.2, 0.5, 0.8}, {}, {}, {}, {}},
       {.max_detections = 3},
       {cat({big, small, {100, 0, 101, 1}}), {0.5, 0.9, 0.8}, {}, {}, {}, {}}},
      {"max_detections 0 keeps nothing", {small, {0.9}, {}, {}, {}, {}}, {.max_detections = 0}, {}},
      {"equal areas leave in the heap's tie order",
       {cat({{0, 0, 1, 1}, {2, 0, 3, 1}, {4, 0, 5, 1}, {6, 0, 7, 1}}),
        {0.9, 0.8, 0.7, 0.6},
        {1, 2, 3, 4},
        {},
        {},
        {}},
       {},
       {cat({{0, 0, 1, 1}, {4, 0, 5, 1}, {2, 0, 3, 1}, {6, 0, 7, 1}}),
        {0.9, 0.7, 0.8, 0.6},
        {1, 3, 2, 4},
        {},
        {},
        {}}},
      {"keypoints and poses travel with their boxes",
       {cat({small, big}), {0.9, 0.8}, {}, {}, {1, 2, 3, 4}, {5, 6, 7, 8, 9, 10}},
       {.num_keypoints = 2, .num_poses = 3},
       {cat({big, small}), {0.8, 0.9}, {}, {}, {3, 4, 1, 2}, {8, 9, 10, 5, 6, 7}}},
      {"keypoints without a count are not checked and not passed",
       {cat({small, big}), {0.9, 0.8}, {}, {}, {1, 2, 3}, {}},
       {},
       {cat({big, small}), {0.8, 0.9}, {}, {}, {}, {}}},
      {"no scores, no detections", {cat({small, big}), {}, {}, {}, {}, {}}, {}, {}},
      {"ids through their unsigned 32-bit form",
       {cat({small, big}), {0.9, 0.8}, {-1, 4294967298.0}, {2.5, 7}, {}, {}},
       {},
       {cat({big, small}), {0.8, 0.9}, {2, 4294967295.0}, {7, 2}, {}, {}}},
      {"pass-through keeps every list as it is",
       {{1, 2, 3}, {0.5, 0.6}, {7}, {}, {1}, {2, 3}},
       {.clear_and_sort = false},
       {{1, 2, 3}, {0.5, 0.6}, {7}, {}, {1}, {2, 3}}},
  };
  for (const Case& c : cases) {
    // The assertion ends the whole test at the first refused case, as its outputs would not be
    // worth comparing.
    ASSERT_TRUE(Assemble(c.in, c.settings).ok()) << c.what;
    ExpectLists(Out(), c.out, c.what);
  }
}

// A refusal must return -3, log its message once and leave no output behind, because the lists are
// cleared before they are checked.
TEST_F(DetectInfoAssemblerTest, ListsOfTheWrongLengthEndTheFrameEmpty) {
  struct Case {
    const char* what;
    Lists in;
    Settings settings;
    const char* message;
  };
  // Two boxes that do not overlap, matching the two scores of each case, so that only the list
  // named by the case is at fault.
  const std::vector<double> two{0, 0, 1, 1, 2, 2, 3, 3};
  // In the case with both lists wrong, one keypoint value for 4x2 and one pose value for 2x2, only
  // the pose message is expected.
  const Case cases[] = {
      {"pose",
       {two, {0.9, 0.8}, {}, {}, {}, {1, 2, 3}},
       {.num_poses = 2},
       "Number of input pose is not matched to number of objects. Expected 2x2, got 3"},
      {"keypoints",
       {two, {0.9, 0.8}, {}, {}, {1}, {}},
       {.num_keypoints = 4},
       "Number of input keypoints is not matched to number of objects. Expected 4x2, got 1"},
      {"pose is checked first",
       {two, {0.9, 0.8}, {}, {}, {1}, {1}},
       {.num_keypoints = 4, .num_poses = 2},
       "Number of input pose is not matched to number of objects. Expected 2x2, got 1"},
      {"boxes short of the scores",
       {{0, 0, 1, 1, 2, 2}, {0.9, 0.8}, {}, {}, {}, {}},
       {},
       "Number of input bbox is not matched to number of objects. Expected 4x2, got 6"},
      {"ids short of the scores",
       {two, {0.9, 0.8}, {1}, {}, {}, {}},
       {},
       "Number of input id is not matched to number of objects. Expected 2, got 1"},
      {"lifetimes short of the scores",
       {two, {0.9, 0.8}, {}, {1}, {}, {}},
       {},
       "Number of input lifetime is not matched to number of objects. Expected 2, got 1"},
  };
  for (const Case& c : cases) {
    // A new capture per case, so the count of 1 below cannot include lines of earlier cases.
    testing::LogCapture capture;
    EXPECT_EQ(Assemble(c.in, c.settings).code(), -3) << c.what;
    EXPECT_EQ(capture.Matching(c.message).size(), 1u) << c.what;
    // Empty lists are expected in place of the -1 values that Assemble put there.
    ExpectLists(Out(), {}, c.what);
  }
}

// Both runs share one capture. The first has to leave it empty, so the six lines compared at the
// end belong to the sorted run alone.
TEST_F(DetectInfoAssemblerTest, DebugLinesOnlyWhenSorting) {
  SetLogLevel(kLogDebug);
  testing::LogCapture capture;
  ASSERT_TRUE(Assemble({{0, 0, 1, 1}, {0.5}, {}, {}, {}, {}}, {.clear_and_sort = false}).ok());
  EXPECT_THAT(capture.lines(), IsEmpty());
  // The boxes have areas 2 and 1 and are already in output order, so the in and out lines show the
  // same numbers.
  ASSERT_TRUE(Assemble({{0, 0, 1, 2, 5, 5, 6, 6}, {0.5, 0.25}, {3, 4}, {}, {}, {}}).ok());
  // The level is put back before the comparison, so a mismatch there does not leave debug logging
  // on for later tests.
  SetLogLevel(kLogInfo);
  const std::string tag = "[varkon][debug] [detect_info_assembler_calculator] ";
  // ElementsAre fixes the number and order of the lines as well as their text: id, score and bbox,
  // first in, then out.
  EXPECT_THAT(
      capture.lines(),
      ElementsAre(tag + "Sorted id in: [3.0000,4.0000]", tag + "Sorted score in: [0.5000,0.2500]",
                  tag + "Sorted bbox in: [0.0000,0.0000,1.0000,2.0000,5.0000,5.0000,"
                        "6.0000,6.0000]",
                  tag + "Sorted id out: [3.0000,4.0000]", tag + "Sorted score out: [0.5000,0.2500]",
                  tag + "Sorted bbox out: [0.0000,0.0000,1.0000,2.0000,5.0000,5.0000,"
                        "6.0000,6.0000]"));
}

}  // namespace
}  // namespace varkon
