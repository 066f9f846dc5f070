// The shipped user-framing graphs after their person detector: two people walk through a
// frame while a stand-in network reports them. The crop holds both, stays inside the frame,
// and the 4K graph gives the same crop as the plain one, in 4K pixels.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "calculators/core/test_frames.h"
#include "calculators/face_detector/testing/detector_tensors.h"
#include "features/testing/feature_graph.h"
#include "framework/testing/session_harness.h"
#include "logging/log.h"

namespace varkon {
namespace {

constexpr int kFrames = 90;
constexpr int kInterval = 5;  // the graphs' detector interval

// Two people, normalised x1, y1, x2, y2, walking right.
std::vector<std::array<double, 4>> PeopleAt(int frame) {
  const double dx = 0.002 * frame;
  return {{0.20 + dx, 0.30, 0.32 + dx, 0.90}, {0.50 + dx, 0.25, 0.62 + dx, 0.95}};
}

std::vector<testing::SynthTensor> PersonNetwork(int frame) {
  std::vector<testing::SynthFace> people;
  uint64_t anchor = 500;
  for (const std::array<double, 4>& box : PeopleAt(frame)) {
    testing::SynthFace person;
    person.anchor = anchor;
    anchor += 700;
    person.box = box;
    person.score = 0.9f;
    for (int k = 0; k < 4; ++k) {
      person.keypoints.push_back((box[0] + box[2]) / 2);
      person.keypoints.push_back(box[1] + (k + 1) * (box[3] - box[1]) / 5);
    }
    people.push_back(person);
  }
  testing::AnchorTensorLayout layout;
  layout.anchors = 2254;
  layout.coords = 12;
  const std::optional<testing::AnchorTensors> tensors = testing::EncodeAnchors(layout, people);
  if (!tensors) return {};
  return {tensors->boxes, tensors->scores};
}

struct FramingRun {
  std::vector<std::vector<double>> ratios;  // per frame
  std::vector<std::vector<double>> rects;
  int network_runs = 0;
};

// Runs the feature on kFrames grey frames of the size.
void RunFeature(const std::string& feature, uint64_t width, uint64_t height, FramingRun* run) {
  const std::string graph = testing::FeatureGraphWithStandInNetwork(feature);
  ASSERT_FALSE(graph.empty());
  testing::SessionHarness harness;
  ASSERT_TRUE(harness.Start(graph).ok());
  const std::shared_ptr<MemoryObject> camera = harness.InputObject("in:source");
  ASSERT_TRUE(camera);
  ASSERT_TRUE(camera->SetFormat(MemoryFormat::kNv12).ok());
  ASSERT_TRUE(camera->SetShape(Shape{height, width}).ok());
  testing::Fill(camera, cv::Mat(int(height * 3 / 2), int(width), CV_8U, cv::Scalar(100)));
  (void)testing::TakeStandInNetworkRuns();
  for (int frame = 0; frame < kFrames; ++frame) {
    const std::vector<testing::SynthTensor> outputs = PersonNetwork(frame);
    ASSERT_FALSE(outputs.empty());
    testing::SetStandInNetworkOutputs(outputs);
    ASSERT_TRUE(harness.Run().ok()) << frame;
    run->ratios.push_back(harness.List("framing_ratio_out:result"));
    run->rects.push_back(harness.List("framing_out:result"));
  }
  run->network_runs = testing::TakeStandInNetworkRuns();
}

TEST(UserFramingFeatureTest, TheCropHoldsEveryPersonInsideTheFrame) {
  SetLogLevel(kLogError);
  FramingRun run;
  RunFeature("user_framing", 1280, 720, &run);
  if (HasFatalFailure()) return;
  EXPECT_EQ(run.network_runs, kFrames / kInterval);
  std::vector<double> last;
  for (int frame = 0; frame < kFrames; ++frame) {
    SCOPED_TRACE(::testing::Message() << "frame " << frame);
    const std::vector<double>& r = run.ratios[frame];
    ASSERT_EQ(r.size(), 4u);
    EXPECT_GE(r[0], 0);
    EXPECT_GE(r[1], 0);
    EXPECT_LE(r[2], 1);
    EXPECT_LE(r[3], 1);
    // Both people of the last detector frame lie inside the crop.
    for (const std::array<double, 4>& person : PeopleAt(frame - frame % kInterval)) {
      EXPECT_LE(r[0], person[0] + 1e-6);
      EXPECT_LE(r[1], person[1] + 1e-6);
      EXPECT_GE(r[2], person[2] - 1e-6);
      EXPECT_GE(r[3], person[3] - 1e-6);
    }
    // Pixels of the frame itself.
    ASSERT_EQ(run.rects[frame].size(), 4u);
    EXPECT_NEAR(run.rects[frame][0], r[0] * 1280, 1e-3);
    EXPECT_NEAR(run.rects[frame][3], r[3] * 720, 1e-3);
    // The crop glides: a planned move is spread over many frames, so no edge jumps.
    if (frame > 0 && run.ratios[frame - 1].size() == 4) {
      for (int k = 0; k < 4; ++k) EXPECT_LT(std::abs(r[k] - run.ratios[frame - 1][k]), 0.05);
    }
    last = r;
  }
  // The people fill a part of the frame: the crop zoomed in from the whole frame.
  EXPECT_LT(last[2] - last[0], 0.95);
  SetLogLevel(kLogInfo);
}

TEST(UserFramingFeatureTest, The4kGraphGivesTheSameCropIn4kPixels) {
  SetLogLevel(kLogError);
  FramingRun plain, four_k;
  RunFeature("user_framing", 1280, 720, &plain);
  RunFeature("user_framing_4k", 3840, 2160, &four_k);
  if (HasFatalFailure()) return;
  for (int frame = 0; frame < kFrames; ++frame) {
    SCOPED_TRACE(::testing::Message() << "frame " << frame);
    EXPECT_THAT(four_k.ratios[frame], ::testing::Pointwise(::testing::DoubleNear(1e-6),
                                                           plain.ratios[frame]));
    ASSERT_EQ(four_k.rects[frame].size(), 4u);
    EXPECT_NEAR(four_k.rects[frame][0], plain.ratios[frame][0] * 3840, 1e-2);
    EXPECT_NEAR(four_k.rects[frame][3], plain.ratios[frame][3] * 2160, 1e-2);
  }
  SetLogLevel(kLogInfo);
}

}  // namespace
}  // namespace varkon
