#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <vector>

#include "calculators/testing/calculator_harness.h"

namespace varkon {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

struct Crop {
  explicit Crop(const char* strategy = "no_crop", const char* priority = "equal",
                bool negative = false) {
    EXPECT_TRUE(node.Create("varkon::FaceMovingCropCalculator").ok());
    *node.Port("no_face_strategy").string_value = strategy;
    *node.Port("priority").string_value = priority;
    *node.Port("support_nagetive_coordinates").bool_value = negative;
    *node.Port("frame_shape").list_value = {1080, 1920};
    open = node.calculator->SetupInterfaceAndOpen(&node.interface);
  }
  Status Frame(std::vector<double> boxes, std::vector<double> scores = {}) {
    *node.Port("bbox").list_value = std::move(boxes);
    *node.Port("score").list_value = std::move(scores);
    return node.Process();
  }
  std::vector<double> rect() { return node.Port("crop_rect").AsList(); }
  testing::CalculatorHarness node;
  Status open;
};

TEST(FaceMovingCropCalculatorTest, NoFaceStrategies) {
  struct Case {
    const char* strategy;
    std::vector<double> frame_shape;
    std::vector<std::vector<double>> frames;
  };
  const Case cases[] = {
      {"no_crop", {1080, 1920}, {{}, {}}},
      {"center_crop", {1080, 1920}, {{474, 54, 972, 972}}},
      // Step 486, three positions; the first frame has counter 1.
      {"sweep_crop",
       {1080, 1920},
       {{486, 54, 972, 972}, {948, 54, 972, 972}, {0, 54, 972, 972}, {486, 54, 972, 972}}},
      {"mix_crop", {1080, 1920}, {{486, 54, 972, 972}, {948, 54, 972, 972}, {}, {0, 54, 972, 972}}},
      // Portrait: the square crop is narrowed to the frame instead of leaving it.
      {"center_crop", {1920, 1080}, {{0, 96, 1080, 1728}}},
      // A frame narrower than the crop: the crop is narrowed to it and sweeps nowhere.
      {"sweep_crop", {1080, 400}, {{0, 54, 400, 972}, {0, 54, 400, 972}}},
  };
  for (const Case& c : cases) {
    Crop crop(c.strategy);
    *crop.node.Port("frame_shape").list_value = c.frame_shape;
    ASSERT_TRUE(crop.open.ok());
    for (size_t f = 0; f < c.frames.size(); ++f) {
      ASSERT_TRUE(crop.Frame({}).ok());
      EXPECT_THAT(crop.rect(), ElementsAreArray(c.frames[f])) << c.strategy << " frame " << f;
    }
  }
}

TEST(FaceMovingCropCalculatorTest, RandomCropsStayInsideTheFrame) {
  for (const std::vector<double>& shape :
       {std::vector<double>{1080, 1920}, std::vector<double>{1920, 1080}}) {
    Crop crop("random_crop");
    *crop.node.Port("frame_shape").list_value = shape;
    for (int i = 0; i < 20; ++i) {
      ASSERT_TRUE(crop.Frame({}).ok());
      const std::vector<double> r = crop.rect();
      ASSERT_EQ(r.size(), 4u);
      EXPECT_GE(r[0], 0);
      EXPECT_GE(r[1], 0);
      EXPECT_LE(r[0] + r[2], shape[1]);
      EXPECT_LE(r[1] + r[3], shape[0]);
    }
  }
}

TEST(FaceMovingCropCalculatorTest, TinyFacesAlternateBetweenTheMarginsMediumFacesStopCropping) {
  Crop crop;
  // Two tiny faces; crop width 972 / 1920 of the frame.
  const std::vector<double> two = {0.30, 0.4, 0.32, 0.45, 0.40, 0.4, 0.42, 0.45};
  ASSERT_TRUE(crop.Frame(two).ok());
  const std::vector<double> first = crop.rect();
  ASSERT_TRUE(crop.Frame(two).ok());
  const std::vector<double> second = crop.rect();
  ASSERT_EQ(first.size(), 4u);
  ASSERT_EQ(second.size(), 4u);
  // lo puts the crop's right edge on the right margin (0.44): clamped to 0; hi its left
  // edge on the left margin 0.28: 537.6, floored and made even. y is 0.05 of the height,
  // which the doubles make 53.99...: 52.
  EXPECT_THAT(first, ElementsAre(0, 52, 972, 972));
  EXPECT_THAT(second, ElementsAre(536, 52, 972, 972));
  // Two medium faces: no crop at all.
  ASSERT_TRUE(crop.Frame({0.1, 0.1, 0.2, 0.3, 0.6, 0.1, 0.7, 0.3}).ok());
  EXPECT_THAT(crop.rect(), IsEmpty());
}

TEST(FaceMovingCropCalculatorTest, OneMediumFaceCropsEveryOtherFrame) {
  Crop crop;
  const std::vector<double> face = {0.4, 0.3, 0.5, 0.5};
  ASSERT_TRUE(crop.Frame(face).ok());
  EXPECT_EQ(crop.rect().size(), 4u);
  ASSERT_TRUE(crop.Frame(face).ok());
  EXPECT_THAT(crop.rect(), IsEmpty());
  ASSERT_TRUE(crop.Frame(face).ok());
  EXPECT_EQ(crop.rect().size(), 4u);
}

// The cropping flag follows the last frame's crop, the no-face frames' too: a face after an
// uncropped no-face frame is cropped again, one after a cropped no-face frame is not.
TEST(FaceMovingCropCalculatorTest, NoFaceFramesSetTheCroppingFlagByTheirOwnCrop) {
  struct Case {
    const char* strategy;
    bool third_frame_crops;
  };
  const std::vector<double> face = {0.4, 0.3, 0.5, 0.5};
  for (const Case& c : {Case{"no_crop", true}, Case{"center_crop", false}}) {
    Crop crop(c.strategy);
    ASSERT_TRUE(crop.Frame(face).ok());
    EXPECT_EQ(crop.rect().size(), 4u) << c.strategy;
    ASSERT_TRUE(crop.Frame({}).ok());
    ASSERT_TRUE(crop.Frame(face).ok());
    EXPECT_EQ(crop.rect().size(), c.third_frame_crops ? 4u : 0u) << c.strategy;
  }
}

TEST(FaceMovingCropCalculatorTest, FacesThatDoNotFitAreDroppedByPriority) {
  struct Case {
    const char* priority;
    std::vector<double> scores;
    bool keeps_left;  // whether the leftmost face is still among the faces cropped
  };
  // Three tiny faces spread wider than the crop: at least one must go.
  const std::vector<double> faces = {0.05, 0.4,  0.07, 0.45, 0.30, 0.4,
                                     0.33, 0.45, 0.50, 0.4,  0.52, 0.45};
  const Case cases[] = {
      {"equal", {}, false},  // the leftmost lies farthest from the mean centre
      // The middle face scores lowest; the two outer ones still do not fit, and the
      // right one scores lower than the left.
      {"score_first", {0.9, 0.5, 0.8}, true},
      {"score_first", {0.5, 0.9, 0.8}, false},
      {"area_first", {}, false},  // the outer faces are equally small: the leftmost goes
  };
  for (const Case& c : cases) {
    Crop crop("no_crop", c.priority);
    ASSERT_TRUE(crop.Frame(faces, c.scores).ok());
    // The second frame puts the crop's left edge a bleed left of the leftmost face kept.
    ASSERT_TRUE(crop.Frame(faces, c.scores).ok());
    const std::vector<double> r = crop.rect();
    ASSERT_EQ(r.size(), 4u) << c.priority;
    EXPECT_EQ(r[0], c.keeps_left ? 56 : 518) << c.priority;
  }
  // A single face too wide for the crop with its margins leaves no crop.
  Crop crop;
  ASSERT_TRUE(crop.Frame({0.1, 0.4, 0.35, 0.45}).ok());
  EXPECT_THAT(crop.rect(), IsEmpty());
}

TEST(FaceMovingCropCalculatorTest, NegativeCoordinatesWrapTheSpan) {
  const std::vector<double> edges = {0.01, 0.4, 0.03, 0.45, 0.96, 0.4, 0.98, 0.45};
  Crop wrapping("no_crop", "equal", true);
  ASSERT_TRUE(wrapping.Frame(edges).ok());
  ASSERT_EQ(wrapping.rect().size(), 4u);
  EXPECT_LT(wrapping.rect()[0], 0);
  Crop clamped;
  ASSERT_TRUE(clamped.Frame(edges).ok());
  // Without wrapping the faces do not fit together; whatever remains is inside the frame.
  const std::vector<double> r = clamped.rect();
  if (!r.empty()) {
    EXPECT_GE(r[0], 0);
    EXPECT_LE(r[0] + r[2], 1920);
  }
}

TEST(FaceMovingCropCalculatorTest, RefusesBadInputsAndKeepsThePreviousCrop) {
  struct Case {
    const char* name;
    std::vector<double> scores, lifetimes, frame_shape;
  };
  const Case cases[] = {
      {"three scores for two boxes", {1, 1, 1}, {}, {1080, 1920}},
      {"one lifetime for two boxes", {}, {1}, {1080, 1920}},
      {"frame shape of one value", {}, {}, {1080}},
      {"frame of no width", {}, {}, {1080, 0}},
      {"frame of no height", {}, {}, {0, 1920}},
  };
  for (const Case& c : cases) {
    Crop crop("center_crop");
    ASSERT_TRUE(crop.Frame({}).ok());
    const std::vector<double> before = crop.rect();
    *crop.node.Port("lifetime").list_value = c.lifetimes;
    *crop.node.Port("frame_shape").list_value = c.frame_shape;
    EXPECT_EQ(crop.Frame({0.1, 0.1, 0.12, 0.12, 0.5, 0.1, 0.52, 0.12}, c.scores).code(), -9)
        << c.name;
    EXPECT_EQ(crop.rect(), before) << c.name;
  }
  EXPECT_EQ(Crop("zoom_crop").open.code(), -2);
  EXPECT_EQ(Crop("no_crop", "age_first").open.code(), -2);
}

}  // namespace
}  // namespace varkon
