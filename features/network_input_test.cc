// The GPU front of the shipped detector graphs on the CPU Level Zero driver: the frame
// reaches the network as planar R, G, B in [0, 1] at the network's input size, the
// picture scaled whole.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "calculators/core/test_frames.h"
#include "device/context.h"
#include "features/testing/feature_graph.h"
#include "framework/testing/session_harness.h"
#include "logging/log.h"
#include "testing/fetched_data.h"

namespace varkon {
namespace {

struct Case {
  const char* feature;
  int side;  // the network's input
  std::vector<testing::SynthTensor> outputs;
};

class NetworkInputTest : public ::testing::TestWithParam<Case> {};

TEST_P(NetworkInputTest, TheNetworkSeesTheFrameScaledAsPlanarRgb) {
  SetLogLevel(kLogError);
  const cv::Mat photo =
      cv::imread(testing::FetchedDataPath("media/astronaut.png"), cv::IMREAD_COLOR);
  ASSERT_FALSE(photo.empty());
  cv::Mat bgr;
  cv::resize(photo, bgr, cv::Size(640, 480), 0, 0, cv::INTER_AREA);
  cv::Mat i420;
  cv::cvtColor(bgr, i420, cv::COLOR_BGR2YUV_I420);
  cv::Mat nv12(480 * 3 / 2, 640, CV_8U);
  i420.rowRange(0, 480).copyTo(nv12.rowRange(0, 480));
  const uint8_t* u = i420.ptr<uint8_t>(480);
  const uint8_t* v = u + 640 * 480 / 4;
  for (int i = 0; i < 640 * 480 / 4; ++i) {
    nv12.data[640 * 480 + 2 * i] = u[i];
    nv12.data[640 * 480 + 2 * i + 1] = v[i];
  }

  Context context(static_cast<ID3D11Device*>(nullptr));
  testing::SessionHarness harness;
  harness.context = &context;
  const std::string graph = testing::FeatureGraphWithStandInNetwork(GetParam().feature, true);
  ASSERT_FALSE(graph.empty());
  ASSERT_TRUE(harness.session.Load(graph).ok());
  const std::shared_ptr<MemoryObject> camera = harness.InputObject("in:source");
  ASSERT_TRUE(camera);
  ASSERT_TRUE(camera->SetFormat(MemoryFormat::kNv12).ok());
  ASSERT_TRUE(camera->SetShape(Shape{480, 640}).ok());
  testing::Fill(camera, nv12);
  ASSERT_TRUE(harness.Open().ok());
  testing::SetStandInNetworkOutputs(GetParam().outputs);
  (void)testing::TakeStandInNetworkRuns();
  ASSERT_TRUE(harness.Run().ok());
  ASSERT_EQ(testing::TakeStandInNetworkRuns(), 1);

  const testing::SynthTensor input = testing::StandInNetworkInput();
  const int side = GetParam().side;
  ASSERT_EQ(input.shape.ToRank(4), (Shape{1, 3, uint64_t(side), uint64_t(side)}));
  ASSERT_GE(input.values.size(), size_t(3 * side * side));
  cv::Mat expected;
  cv::resize(bgr, expected, cv::Size(side, side), 0, 0, cv::INTER_LINEAR);
  // The graph converts with BT.709 coefficients, OpenCV made the frame with BT.601 ones: the
  // levels differ a little, so each plane is compared by its correlation with the reference
  // (a swapped, transposed or shifted plane correlates far less) and by its mean difference.
  for (int c = 0; c < 3; ++c) {
    SCOPED_TRACE(::testing::Message() << "plane " << c);
    cv::Mat plane(side, side, CV_32F, const_cast<float*>(&input.values[size_t(c) * side * side]));
    cv::Mat want;
    cv::extractChannel(expected, want, 2 - c);  // R, G, B planes of a BGR picture
    want.convertTo(want, CV_32F, 1 / 255.0);
    cv::Mat a = plane - cv::mean(plane)[0], b = want - cv::mean(want)[0];
    const double correlation = a.dot(b) / std::sqrt(a.dot(a) * b.dot(b));
    EXPECT_GT(correlation, 0.97);
    EXPECT_LT(cv::norm(plane, want, cv::NORM_L1) / (side * side), 0.08);
    double low = 0, high = 0;
    cv::minMaxLoc(plane, &low, &high);
    EXPECT_GE(low, 0);
    EXPECT_LE(high, 1);
  }
  SetLogLevel(kLogInfo);
}

std::vector<testing::SynthTensor> Anchors(uint64_t anchors, uint64_t coords) {
  testing::AnchorTensorLayout layout;
  layout.anchors = anchors;
  layout.coords = coords;
  const auto tensors = testing::EncodeAnchors(layout, {});
  return {tensors->boxes, tensors->scores};
}

INSTANTIATE_TEST_SUITE_P(
    Features, NetworkInputTest,
    ::testing::Values(Case{"blazeface_tracking", 128, Anchors(896, 16)},
                      Case{"user_framing", 224, Anchors(2254, 12)}),
    [](const auto& info) { return std::string(info.param.feature); });

}  // namespace
}  // namespace varkon
