/*
 * Runs the list-joining calculator in a harness and compares its outputs with hand-written lists.
 * The first test goes through the ready states of the two sources, on a new node per case, and
 * gives each source its own values so that the output shows where every number came from. The
 * second lets an output double as an input. Ports are filled before Process, which reads both
 * values and states.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "calculators/testing/calculator_harness.h"

namespace varkon {
namespace {

using ::testing::ElementsAreArray;

constexpr const char* kAttributes[] = {"bbox", "score", "id", "lifetime", "keypoints", "pose"};

TEST(DetectCombineListTest, JoinsTheReadySources) {
  struct Case {
    const char* what;
    bool ready0, ready1;
    std::vector<double> bbox, keypoints0;
  };
  const Case cases[] = {
      {"both ready: source 0 first", true, true, {1, 1, 2, 2, 3, 3, 4, 4, 9, 9, 8, 8}, {}},
      {"source 1 not ready", true, false, {1, 1, 2, 2, 3, 3, 4, 4}, {}},
      {"source 0 not ready", false, true, {9, 9, 8, 8}, {}},
      {"neither ready", false, false, {}, {}},
      // Counts are not compared: keypoints of one source only no longer line up.
      {"keypoints from source 0 only", true, true, {1, 1, 2, 2, 3, 3, 4, 4, 9, 9, 8, 8}, {5, 6}},
  };
  for (const Case& c : cases) {
    testing::CalculatorHarness node;
    ASSERT_TRUE(node.CreateAndOpen("varkon::DetectCombineListCalculator").ok());
    // The 42s placed in the outputs must vanish, even when neither source is ready and the result
    // is empty.
    for (const char* attribute : kAttributes) {
      *node.Port(std::string(attribute) + "0").list_value = {0.5};
      *node.Port(std::string(attribute) + "1").list_value = {0.25, 0.75};
      *node.Port(attribute).list_value = {42, 42, 42};
    }
    *node.Port("bbox0").list_value = {1, 1, 2, 2, 3, 3, 4, 4};
    *node.Port("bbox1").list_value = {9, 9, 8, 8};
    *node.Port("keypoints0").list_value = c.keypoints0;
    // Source 1 has no keypoints, so the last case yields two keypoint values beside twelve bbox
    // values.
    node.Port("keypoints1").list_value->clear();
    for (const char* attribute : kAttributes) {
      node.Port(std::string(attribute) + "0").state =
          c.ready0 ? PacketState::kReady : PacketState::kPending;
      node.Port(std::string(attribute) + "1").state =
          c.ready1 ? PacketState::kReady : PacketState::kPending;
    }
    ASSERT_TRUE(node.Process().ok()) << c.what;
    EXPECT_THAT(node.Port("bbox").AsList(), ElementsAreArray(c.bbox)) << c.what;
    // Both ready gives 0.5, 0.25, 0.75; source 1 alone gives 0.25, 0.75.
    std::vector<double> others;
    if (c.ready0) others.push_back(0.5);
    if (c.ready1) others.insert(others.end(), {0.25, 0.75});
    for (const char* attribute : {"score", "id", "lifetime", "pose"}) {
      EXPECT_THAT(node.Port(attribute).AsList(), ElementsAreArray(others)) << c.what << attribute;
    }
    EXPECT_THAT(node.Port("keypoints").AsList(),
                ElementsAreArray(c.ready0 ? c.keypoints0 : std::vector<double>()))
        << c.what;
  }
}

TEST(DetectCombineListTest, OutputSharingAnInputIsReadWhole) {
  testing::CalculatorHarness node;
  ASSERT_TRUE(node.CreateAndOpen("varkon::DetectCombineListCalculator").ok());
  *node.Port("score0").list_value = {0.9};
  // The write to the output just below must be visible through score1, so a join that emptied the
  // output first would lose 0.1 and 0.2.
  node.Port("score1").ShareFrom(node.Port("score"));
  *node.Port("score").list_value = {0.1, 0.2};
  ASSERT_TRUE(node.Process().ok());
  EXPECT_THAT(node.Port("score").AsList(), ElementsAreArray({0.9, 0.1, 0.2}));
}

}  // namespace
}  // namespace varkon
