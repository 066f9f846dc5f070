/*
 * Runs the adapter in a calculator harness and checks which input object ends up on which output
 * port. Tensors are given shapes but no values, since the matching looks only at shapes and the
 * class count. Outputs are compared with the inputs by pointer, which also shows that storage is
 * shared and not copied. Failing frames are told apart by status code, -3 for shapes or settings
 * that don't fit and -9 for a missing tensor, and by the captured log message.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <utility>

#include "calculators/testing/calculator_harness.h"
#include "logging/log.h"
#include "testing/log_capture.h"

namespace varkon {
namespace {

constexpr const char* kAdapter = "varkon::DetectResultAdapterCalculator";

// Keeps the two objects alive and identifiable after a test swaps them between the ports.
struct Tensors {
  std::shared_ptr<MemoryObject> input_0, input_1;
};

Tensors Inputs(testing::CalculatorHarness& node) {
  return {node.Port("input_0").GetObject(), node.Port("input_1").GetObject()};
}

// Each case uses a fresh node, so no earlier match can decide the result.
TEST(DetectResultAdapterTest, TellsBoxesFromConfidencesByShape) {
  struct Case {
    const char* what;
    Shape s0, s1;
    double classes;
    int32_t code;
    bool box_is_0;
    const char* message;
  };
  // With equal ranks the second input is taken as confidences when its third dimension equals the
  // class count. For "classes beyond the count" that is 4 against 2, so {1, 100, 4} becomes the
  // boxes and {1, 50, 3} the confidences; 2 * 50 equals 100, and the frame fails only because 3 is
  // not 2.
  const Case cases[] = {
      {"boxes first", {1, 896, 16}, {1, 896, 1}, 1, 0, true, nullptr},
      {"boxes second", {1, 896, 1}, {1, 896, 16}, 1, 0, false, nullptr},
      {"rank-2 confidences", {1, 896, 4}, {1, 896}, 1, 0, true, nullptr},
      {"rank-2 confidences first", {1, 896}, {1, 896, 4}, 1, 0, false, nullptr},
      {"four dimensions", {1, 896, 4, 1}, {1, 896, 1, 1}, 1, 0, true, nullptr},
      {"both third dimensions are the class count", {1, 896, 1}, {1, 896, 1}, 1, 0, true, nullptr},
      {"two classes", {1, 200, 4}, {1, 100, 2}, 2, 0, true, nullptr},
      {"different features",
       {1, 100, 4},
       {1, 90, 1},
       1,
       -3,
       true,
       "Confident and bbox have different features: 90!=100"},
      {"too many classes",
       {1, 100, 4},
       {1, 100, 3},
       1,
       -3,
       true,
       "Confident has more than 1 classes"},
      {"classes beyond the count",
       {1, 50, 3},
       {1, 100, 4},
       2,
       -3,
       true,
       "Confident has more than 2 classes"},
      {"no tensor of three dimensions", {896, 4}, {896}, 1, -3, true, "Invalid tensor!"},
      {"five dimensions", {1, 1, 896, 4, 1}, {1, 1, 896, 1, 1}, 1, -3, true, "Invalid shape dim 5"},
      {"rank 1 against rank 3", {896}, {1, 896, 4}, 1, -3, true, "Invalid shape dim 3"},
      {"no classes", {1, 896, 4}, {1, 896, 1}, 0, -3, true, "Invalid number of classes 0"},
  };
  for (const Case& c : cases) {
    testing::CalculatorHarness node;
    // Open succeeds in every case because the tensors have no shapes yet; the matching under test
    // happens in Process.
    ASSERT_TRUE(node.CreateAndOpen(kAdapter).ok()) << c.what;
    *node.Port("num_classes").number_value = c.classes;
    const Tensors in = Inputs(node);
    ASSERT_TRUE(in.input_0->SetShape(c.s0).ok() && in.input_1->SetShape(c.s1).ok()) << c.what;
    // Starts after the setup, so the count below covers the messages of the one frame.
    testing::LogCapture capture;
    EXPECT_EQ(node.Process().code(), c.code) << c.what;
    if (c.code != 0) {
      EXPECT_EQ(capture.Matching(c.message).size(), 1u) << c.what;
      // A rejected frame must share nothing: the check fails if either input has reached the
      // output port.
      EXPECT_NE(node.Port("bbox_raw").GetObject(), in.input_0) << c.what;
      EXPECT_NE(node.Port("bbox_raw").GetObject(), in.input_1) << c.what;
      continue;
    }
    EXPECT_EQ(node.Port("bbox_raw").GetObject(), c.box_is_0 ? in.input_0 : in.input_1) << c.what;
    EXPECT_EQ(node.Port("confident_raw").GetObject(), c.box_is_0 ? in.input_1 : in.input_0)
        << c.what;
  }
}

// One node goes through all the steps, so each one depends on the match left by the step before.
TEST(DetectResultAdapterTest, MatchesAtTheFirstFrameWithShapesAndAgainWhenTheyChange) {
  testing::CalculatorHarness node;
  // Without shapes Open succeeds and leaves the matching to a frame.
  ASSERT_TRUE(node.CreateAndOpen(kAdapter).ok());
  const Tensors in = Inputs(node);
  // A frame without shapes is no error; it publishes nothing and leaves the matching to a later
  // frame.
  ASSERT_TRUE(node.Process().ok());
  EXPECT_NE(node.Port("bbox_raw").GetObject(), in.input_0);

  ASSERT_TRUE(in.input_0->SetShape({1, 896, 16}).ok() && in.input_1->SetShape({1, 896, 1}).ok());
  ASSERT_TRUE(node.Process().ok());
  EXPECT_EQ(node.Port("bbox_raw").GetObject(), in.input_0);
  EXPECT_EQ(node.Port("confident_raw").GetObject(), in.input_1);

  // The same tensors trading their shapes trade their names.
  ASSERT_TRUE(in.input_0->SetShape({1, 896, 1}).ok() && in.input_1->SetShape({1, 896, 16}).ok());
  // The object pointers are unchanged here, so only the comparison of the stored shapes can
  // trigger the new match.
  ASSERT_TRUE(node.Process().ok());
  EXPECT_EQ(node.Port("bbox_raw").GetObject(), in.input_1);
  EXPECT_EQ(node.Port("confident_raw").GetObject(), in.input_0);

  // New tensors on the ports are published, not the ones matched before.
  std::swap(node.Port("input_0").object_value, node.Port("input_1").object_value);
  // The swap moves the objects together with their shapes: in.input_1, still {1, 896, 16}, is the
  // box tensor again, but now arrives through port "input_0".
  ASSERT_TRUE(node.Process().ok());
  EXPECT_EQ(node.Port("bbox_raw").GetObject(), in.input_1);
  EXPECT_EQ(node.Port("confident_raw").GetObject(), in.input_0);
  EXPECT_EQ(node.Port("bbox_raw").GetObject(), node.Port("input_0").GetObject());

  // A shape that no longer matches fails the frame; a later good one matches again.
  ASSERT_TRUE(in.input_1->SetShape({1, 800, 16}).ok());
  // The confidences still have 896 anchors against 800 boxes, and with one class the two counts
  // must be equal.
  EXPECT_EQ(node.Process().code(), -3);
  ASSERT_TRUE(in.input_1->SetShape({1, 896, 16}).ok());
  ASSERT_TRUE(node.Process().ok());
  EXPECT_EQ(node.Port("bbox_raw").GetObject(), in.input_1);
}

// The node is created without being opened, so that the port can be emptied before Open runs.
TEST(DetectResultAdapterTest, MissingTensorFailsOpenAndFrames) {
  testing::CalculatorHarness node;
  ASSERT_TRUE(node.Create(kAdapter).ok());
  node.Port("input_1").object_value.reset();
  testing::LogCapture capture;
  EXPECT_EQ(node.calculator->SetupInterfaceAndOpen(&node.interface).code(), -9);
  EXPECT_EQ(node.Process().code(), -9);
  // One message from Open and one from the frame: the failure at Open does not stop Process from
  // trying again.
  EXPECT_EQ(capture.Matching("Can't get memory").size(), 2u);
}

// The rank-2 confidences {1, 896} appear in the log as [1,896,1], which shows that the shape is
// logged after a class dimension of 1 has been added.
TEST(DetectResultAdapterTest, ShapesAreLoggedAtDebugLevel) {
  testing::CalculatorHarness node;
  ASSERT_TRUE(node.Create(kAdapter).ok());
  const Tensors in = Inputs(node);
  ASSERT_TRUE(in.input_0->SetShape({1, 896}).ok() && in.input_1->SetShape({1, 896, 4}).ok());
  SetLogLevel(kLogDebug);
  testing::LogCapture capture;
  ASSERT_TRUE(node.calculator->SetupInterfaceAndOpen(&node.interface).ok());
  SetLogLevel(kLogInfo);
  EXPECT_THAT(capture.lines(),
              ::testing::ElementsAre(
                  "[varkon][debug] [detect_result_adapter_calculator] score shape: [1,896,1]",
                  "[varkon][debug] [detect_result_adapter_calculator] bbox shape: [1,896,4]"));
  // Matched at Open: frames do nothing more.
  capture.Clear();
  // Only a match writes these debug lines, so an empty capture shows that the frame returned after
  // comparing objects and shapes.
  SetLogLevel(kLogDebug);
  ASSERT_TRUE(node.Process().ok());
  SetLogLevel(kLogInfo);
  EXPECT_THAT(capture.lines(), ::testing::IsEmpty());
}

}  // namespace
}  // namespace varkon
