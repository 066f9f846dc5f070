/*
 * Feeds box and confidence tensors to the filter and compares its four output lists with the
 * expected detections. One test encodes known faces into anchor tensors and expects them back; the
 * others use small tensors written by hand, settings that Open must refuse, and tensors that must
 * end a frame. The fixture's Open sets the ports before the calculator is opened, and Filter
 * writes both tensors and runs one frame, so a test calls them in that order.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "calculators/face_detector/testing/detector_tensors.h"
#include "calculators/testing/calculator_harness.h"
#include "testing/log_capture.h"

namespace varkon {
namespace {

using testing::AnchorTensorLayout;
using ::testing::DoubleNear;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Pointwise;
using testing::SynthFace;
using testing::SynthTensor;

constexpr const char* kFilter = "varkon::DetectResultFilterCalculator";

// The 12 default keypoint numbers and the 4 of the box fill a row of 16. Adding k to a repeating
// box coordinate tells the places apart: {10, 20, 50, 80} gives 10, 21, 52, 83, 14, 25 and so on,
// so a shifted or reordered copy shows.
SynthFace Face(uint64_t anchor, std::array<double, 4> box, float score, size_t keypoints = 12) {
  SynthFace face;
  face.anchor = anchor;
  face.box = box;
  face.score = score;
  for (size_t k = 0; k < keypoints; ++k) face.keypoints.push_back(box[k % 4] + k);
  return face;
}

class DetectResultFilterTest : public ::testing::Test {
 protected:
  // Creates first, because the ports must exist to be set, and opens last, because Open checks
  // these values. Tests that loop over cases call it again on the same harness.
  Status Open(double num_coords, const std::string& box_type = "cxywh", double threshold = 0.75) {
    VARKON_RETURN_IF_ERROR(node_.Create(kFilter));
    *node_.Port("num_coords").number_value = num_coords;
    *node_.Port("box_type").string_value = box_type;
    *node_.Port("min_score_thresh").number_value = threshold;
    return node_.calculator->SetupInterfaceAndOpen(&node_.interface);
  }
  // The writes use EXPECT, since ASSERT can't be used in a function that returns a value.
  Status Filter(const SynthTensor& boxes, const SynthTensor& scores) {
    EXPECT_TRUE(testing::WriteTensor(node_.Port("bbox_raw").GetObject(), boxes));
    EXPECT_TRUE(testing::WriteTensor(node_.Port("confident_raw").GetObject(), scores));
    return node_.Process();
  }
  std::vector<double> Out(const char* tag) { return node_.Port(tag).AsList(); }

  testing::CalculatorHarness node_;
};

// Faces in, anchor tensors, faces out in descending score, in every box type.
TEST_F(DetectResultFilterTest, DecodesSynthesisedAnchorTensorsBackToTheirFaces) {
  // The scores are out of order by anchor, 0.8, 0.95 and 0.76, so the filter has to sort them, and
  // all three lie above the default threshold of 0.75.
  const std::vector<SynthFace> faces{Face(3, {10, 20, 50, 80}, 0.8f),
                                     Face(500, {100, 100, 164, 132}, 0.95f),
                                     Face(895, {0.25, 0.5, 0.75, 1}, 0.76f)};
  const std::vector<SynthFace> by_score{faces[1], faces[0], faces[2]};
  for (const char* box_type : {"cxywh", "xywh", "xyxy"}) {
    AnchorTensorLayout layout;
    layout.box_type = box_type;
    // Below the threshold, so the anchors without a face are dropped and batch_split ends at 3.
    layout.background_score = 0.5f;
    const std::optional<testing::AnchorTensors> tensors = testing::EncodeAnchors(layout, faces);
    ASSERT_TRUE(tensors);
    ASSERT_TRUE(Open(16, box_type).ok());
    ASSERT_TRUE(Filter(tensors->boxes, tensors->scores).ok()) << box_type;
    // The same xyxy boxes are expected for all three types, because the encoder writes the rows in
    // the type the filter is told to decode. The tolerance covers single-precision rounding on the
    // way.
    EXPECT_THAT(Out("bbox"), Pointwise(DoubleNear(1e-4), testing::Boxes(by_score))) << box_type;
    EXPECT_THAT(Out("score"), Pointwise(DoubleNear(1e-6), testing::Scores(by_score))) << box_type;
    EXPECT_THAT(Out("keypoints"), Pointwise(DoubleNear(1e-4), testing::Keypoints(by_score)))
        << box_type;
    EXPECT_THAT(Out("batch_split"), ElementsAre(0, 3)) << box_type;
  }
}

TEST_F(DetectResultFilterTest, ThresholdTiesBoxTypesAndBatches) {
  struct Case {
    const char* what;
    std::string box_type;
    double num_coords;
    Shape box_shape, score_shape;
    std::vector<float> rows, scores;
    std::vector<double> bbox, score, keypoints, batch_split;
  };
  // 0.75 is exact in binary, so the first case really tests equality with the threshold. In the
  // case of two images the second anchor scores higher, 0.9 against 0.8, so its box and its
  // keypoints 9, 10 come before 7, 8; the second image keeps nothing and repeats the split entry
  // 2.
  const Case cases[] = {
      {"a confidence equal to the threshold is kept",
       "cxywh",
       4,
       {1, 2, 4},
       {1, 2, 1},
       {10, 10, 4, 2, 0, 0, 0, 0},
       {0.75f, 0.7f},
       {8, 9, 12, 11},
       {0.75},
       {},
       {0, 1}},
      {"upper-case XYXY decodes as centre form",
       "XYXY",
       4,
       {1, 1, 4},
       {1, 1, 1},
       {10, 10, 4, 2},
       {0.9f},
       {8, 9, 12, 11},
       {0.9f},
       {},
       {0, 1}},
      {"equal confidences keep anchor order",
       "xyxy",
       4,
       {1, 3, 4},
       {1, 3, 1},
       {1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6},
       {0.8f, 0.9f, 0.8f},
       {3, 3, 4, 4, 1, 1, 2, 2, 5, 5, 6, 6},
       {0.9f, 0.8f, 0.8f},
       {},
       {0, 3}},
      {"two images with 2 and 0 detections",
       "xyxy",
       6,
       {2, 2, 6},
       {2, 2},
       {1, 1, 2, 2, 7, 8, 3, 3, 4, 4, 9, 10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
       {0.8f, 0.9f, 0.1f, 0.2f},
       {3, 3, 4, 4, 1, 1, 2, 2},
       {0.9f, 0.8f},
       {9, 10, 7, 8},
       {0, 2, 2}},
      {"nothing above the threshold",
       "cxywh",
       4,
       {1, 2, 4},
       {1, 2, 1},
       {10, 10, 4, 2, 0, 0, 0, 0},
       {0.1f, 0.7f},
       {},
       {},
       {},
       {0, 0}},
      {"no anchors", "cxywh", 4, {1, 0, 4}, {1, 0, 1}, {}, {}, {}, {}, {}, {0, 0}},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(Open(c.num_coords, c.box_type).ok()) << c.what;
    ASSERT_TRUE(Filter({c.box_shape, c.rows}, {c.score_shape, c.scores}).ok()) << c.what;
    // Pointwise also requires equal lengths, so a missing or an extra number fails as well as a
    // wrong one.
    EXPECT_THAT(Out("bbox"), Pointwise(DoubleNear(1e-6), c.bbox)) << c.what;
    EXPECT_THAT(Out("score"), Pointwise(DoubleNear(1e-6), c.score)) << c.what;
    EXPECT_THAT(Out("keypoints"), Pointwise(DoubleNear(1e-6), c.keypoints)) << c.what;
    EXPECT_THAT(Out("batch_split"), Pointwise(DoubleNear(0), c.batch_split)) << c.what;
  }
}

// The accepted cases sit on the limits: 4 numbers per row and a threshold of 0. The refused counts
// are odd (3 and 5) or even but too small (2).
TEST_F(DetectResultFilterTest, SettingsOutOfRangeStopOpen) {
  struct Case {
    double num_coords, threshold;
    int32_t code;
    const char* message;
  };
  const Case cases[] = {
      {4, 0, 0, nullptr},
      {16, 0.5, 0, nullptr},
      {3, 0.5, -2, "Number of coordinates 'num_coords' should be even and greater than 4."},
      {5, 0.5, -2, "Number of coordinates 'num_coords' should be even and greater than 4."},
      {2, 0.5, -2, "Number of coordinates 'num_coords' should be even and greater than 4."},
      {4, -0.1, -2, "min_score_thres should be positive"},
  };
  for (const Case& c : cases) {
    testing::LogCapture capture;
    EXPECT_EQ(Open(c.num_coords, "cxywh", c.threshold).code(), c.code) << c.num_coords;
    if (c.message) {
      // Open returns at its first failed check, hence exactly one message.
      EXPECT_EQ(capture.Matching(c.message).size(), 1u) << c.num_coords;
    }
  }
}

TEST_F(DetectResultFilterTest, BadTensorsEndTheFrameWithEmptyLists) {
  struct Case {
    const char* what;
    Shape box_shape, score_shape;
    bool drop_boxes;
    double num_coords_at_frame;
    const char* message;
  };
  // In the last case {1, 2, 2} agrees with 2 numbers per row, so the element count alone would
  // pass; the check of num_coords has to stop the frame before a box is decoded from 4 numbers.
  const Case cases[] = {
      {"no box tensor", {1, 2, 4}, {1, 2, 1}, true, 4, "Can't get memory"},
      {"box tensor of another anchor count",
       {1, 3, 4},
       {1, 2, 1},
       false,
       4,
       "Input BBox shape is not matched to 2x1"},
      {"rows of another size",
       {1, 2, 4},
       {1, 2, 1},
       false,
       6,
       "Input BBox shape is not matched to 2x1"},
      {"a batch of no images",
       {0, 2, 4},
       {0, 2, 1},
       false,
       4,
       "Confident shape [0,2,1] has no images"},
      {"rows changed below 4 since Open",
       {1, 2, 2},
       {1, 2, 1},
       false,
       2,
       "Number of coordinates 'num_coords' should be even"},
  };
  for (const Case& c : cases) {
    // Opened with a valid 4, then given leftovers of an earlier frame, so that the empty lists at
    // the end show that Process cleared them.
    ASSERT_TRUE(Open(4).ok()) << c.what;
    *node_.Port("bbox").list_value = {1, 2, 3, 4};
    *node_.Port("score").list_value = {1};
    *node_.Port("batch_split").list_value = {0, 1};
    // Every value is 1, which is above the threshold, so a frame that wrongly went on would leave
    // detections in the lists.
    ASSERT_TRUE(testing::WriteTensor(node_.Port("bbox_raw").GetObject(),
                                     {c.box_shape, std::vector<float>(c.box_shape.numel(), 1)}));
    ASSERT_TRUE(
        testing::WriteTensor(node_.Port("confident_raw").GetObject(),
                             {c.score_shape, std::vector<float>(c.score_shape.numel(), 1)}));
    // Dropped only now, because the write above needs the object.
    if (c.drop_boxes) node_.Port("bbox_raw").object_value.reset();
    *node_.Port("num_coords").number_value = c.num_coords_at_frame;
    testing::LogCapture capture;
    // All of these are -9, including the bad num_coords, which Open would report as -2.
    EXPECT_EQ(node_.Process().code(), -9) << c.what;
    EXPECT_EQ(capture.Matching(c.message).size(), 1u) << c.what;
    EXPECT_THAT(Out("bbox"), IsEmpty()) << c.what;
    EXPECT_THAT(Out("score"), IsEmpty()) << c.what;
    // The leading 0 stays even on failure, so the list reads as a split of no images.
    EXPECT_THAT(Out("batch_split"), ElementsAre(0)) << c.what;
  }
}

}  // namespace
}  // namespace varkon
