// The shipped face-tracking graphs after their network: a textured face slides over a
// textured NV12 frame while a stand-in network reports where it is; the face keeps one id,
// its box follows it, and the network runs only on the frames the tracker asks for.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "calculators/core/test_frames.h"
#include "calculators/face_detector/testing/detector_tensors.h"
#include "features/testing/feature_graph.h"
#include "framework/testing/session_harness.h"
#include "logging/log.h"

namespace varkon {
namespace {

constexpr int kSide = 256;
constexpr int kFace = 48;

cv::Mat Texture(int rows, int cols, uint64_t seed) {
  cv::Mat noise(rows, cols, CV_32F);
  cv::RNG(seed).fill(noise, cv::RNG::UNIFORM, 0.0, 1.0);
  cv::GaussianBlur(noise, noise, cv::Size(0, 0), 2.5);
  cv::Mat texture;
  cv::normalize(noise, texture, 0, 255, cv::NORM_MINMAX, CV_8U);
  return texture;
}

// The face's box in frame pixels at a frame.
cv::Rect FaceAt(int frame) { return {60 + 2 * frame, 70 + frame, kFace, kFace}; }

// Anchor tensors of the face, normalised to the frame, with six keypoints across it.
std::vector<testing::SynthTensor> AnchorNetwork(const cv::Rect& face) {
  testing::SynthFace synth;
  synth.anchor = 300;
  synth.box = {double(face.x) / kSide, double(face.y) / kSide, double(face.br().x) / kSide,
               double(face.br().y) / kSide};
  synth.score = 0.95f;
  const double w = synth.box[2] - synth.box[0], h = synth.box[3] - synth.box[1];
  for (const auto& [fx, fy] : std::vector<std::pair<double, double>>{
           {0.3, 0.35}, {0.7, 0.35}, {0.5, 0.55}, {0.5, 0.75}, {0.05, 0.4}, {0.95, 0.4}}) {
    synth.keypoints.push_back(synth.box[0] + fx * w);
    synth.keypoints.push_back(synth.box[1] + fy * h);
  }
  const std::optional<testing::AnchorTensors> tensors =
      testing::EncodeAnchors(testing::AnchorTensorLayout{}, {synth});
  if (!tensors) return {};
  return {tensors->boxes, tensors->scores};
}

std::vector<testing::SynthTensor> CenternetNetwork(const cv::Rect& face) {
  testing::SynthFace synth;
  synth.box = {double(face.x), double(face.y), double(face.br().x), double(face.br().y)};
  synth.score = 0.9f;
  synth.rotation = {0.1, -0.2, 0.05};
  testing::CenternetMapLayout layout;
  layout.channels = 8;  // with the head's roll, yaw and pitch
  const std::optional<testing::SynthTensor> map = testing::EncodeCenternet(layout, {synth});
  if (!map) return {};
  return {*map};
}

struct Case {
  const char* feature;
  std::vector<testing::SynthTensor> (*network)(const cv::Rect&);
  // The port of the face's angles and their count per face.
  const char* angles_port;
  size_t angles_per_face;
  bool face_features;  // eyes, blink, smile and skin tone per face
};

class FaceTrackingFeatureTest : public ::testing::TestWithParam<Case> {};

TEST_P(FaceTrackingFeatureTest, OneFaceKeepsItsIdAndItsBoxFollowsIt) {
  SetLogLevel(kLogError);
  const std::string graph = testing::FeatureGraphWithStandInNetwork(GetParam().feature);
  ASSERT_FALSE(graph.empty());
  testing::SessionHarness harness;
  ASSERT_TRUE(harness.Start(graph).ok());
  const std::shared_ptr<MemoryObject> camera = harness.InputObject("in:source");
  ASSERT_TRUE(camera);
  ASSERT_TRUE(camera->SetFormat(MemoryFormat::kNv12).ok());
  ASSERT_TRUE(camera->SetShape(Shape{kSide, kSide}).ok());
  const cv::Mat background = Texture(kSide, kSide, 3);
  const cv::Mat face = Texture(kFace, kFace, 8);
  (void)testing::TakeStandInNetworkRuns();
  constexpr int kFrames = 40;
  int network_runs = 0, crops = 0;
  for (int frame = 0; frame < kFrames; ++frame) {
    SCOPED_TRACE(::testing::Message() << "frame " << frame);
    const cv::Rect at = FaceAt(frame);
    cv::Mat nv12(kSide * 3 / 2, kSide, CV_8U, cv::Scalar(128));
    background.copyTo(nv12.rowRange(0, kSide));
    face.copyTo(nv12(at));
    testing::Fill(camera, nv12);
    const std::vector<testing::SynthTensor> outputs = GetParam().network(at);
    ASSERT_FALSE(outputs.empty());
    testing::SetStandInNetworkOutputs(outputs);
    ASSERT_TRUE(harness.Run().ok());
    network_runs += testing::TakeStandInNetworkRuns();
    EXPECT_THAT(harness.List("id_out:result"), ::testing::ElementsAre(1));
    const std::vector<double> box = harness.List("bbox_out:result");
    ASSERT_EQ(box.size(), 4u);
    // Tracked frames search around the last registered box; the box stays within 5 % of
    // its size of the face.
    const double cx = (box[0] + box[2]) / 2 * kSide, cy = (box[1] + box[3]) / 2 * kSide;
    EXPECT_NEAR(cx, at.x + kFace / 2.0, 0.05 * kFace);
    EXPECT_NEAR(cy, at.y + kFace / 2.0, 0.05 * kFace);
    EXPECT_EQ(harness.List(GetParam().angles_port).size(), GetParam().angles_per_face);
    if (GetParam().face_features) {
      // Both eyes inside the face's box.
      const std::vector<double> eyes = harness.List("eyes_out:result");
      ASSERT_EQ(eyes.size(), 4u);
      for (int k = 0; k < 4; k += 2) {
        EXPECT_GE(eyes[k], box[0]);
        EXPECT_LE(eyes[k], box[2]);
        EXPECT_GE(eyes[k + 1], box[1]);
        EXPECT_LE(eyes[k + 1], box[3]);
      }
      EXPECT_EQ(harness.List("smile_out:result").size(), 1u);
    }
    // One medium face: the moving crop frames it every other frame.
    if (!harness.List("crop_out:result").empty()) ++crops;
  }
  EXPECT_GT(crops, kFrames / 4);
  EXPECT_GT(network_runs, 1);
  EXPECT_LT(network_runs, kFrames / 2);
  SetLogLevel(kLogInfo);
}

INSTANTIATE_TEST_SUITE_P(Features, FaceTrackingFeatureTest,
                         ::testing::Values(Case{"blazeface_tracking", AnchorNetwork, "rip_rop_out:result", 2, true},
                                           Case{"centernet_tracking", CenternetNetwork, "pose_out:result", 3, false}),
                         [](const auto& info) { return std::string(info.param.feature); });

}  // namespace
}  // namespace varkon
