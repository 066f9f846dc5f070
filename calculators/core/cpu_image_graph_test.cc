// A session runs a chain of the CPU image calculators on caller frames with a row pitch
// beyond their rows, frame after frame, and gives what the same OpenCV calls give.
#include <cmath>
#include <memory>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include "calculators/core/test_frames.h"
#include "framework/testing/session_harness.h"
#include "logging/log.h"

namespace varkon {
namespace {

// The flow passes one frame down the chain from in to out, while the inputs block sets ports by
// "tag:port". Expected below repeats these settings by hand, so a change to either one needs the
// same change in the other.
constexpr const char* kGraph = R"({
  "tag": "cpu_chain",
  "version": 2,
  "calculators": [
    {"tag": "in", "type": "varkon::MediaSourceCalculator"},
    {"tag": "scale", "type": "varkon::SmartResizeCalculator"},
    {"tag": "convert", "type": "varkon::OpencvColorConvertCalculator"},
    {"tag": "gamma", "type": "varkon::OpencvGammaCalculator"},
    {"tag": "turn", "type": "varkon::OpencvRotateCalculator"},
    {"tag": "tensor", "type": "varkon::ReorderLayoutCalculator"},
    {"tag": "out", "type": "varkon::MediaDrainCalculator"}
  ],
  "flow": [
    {"from": "in", "to": "scale", "src": ["source"], "dst": ["frame_in"]},
    {"from": "scale", "to": "convert", "src": ["frame_out"], "dst": ["frame_in"]},
    {"from": "convert", "to": "gamma", "src": ["frame_out"], "dst": ["frame_in"]},
    {"from": "gamma", "to": "turn", "src": ["frame_out"], "dst": ["frame_in"]},
    {"from": "turn", "to": "tensor", "src": ["frame_out"], "dst": ["frame_in"]},
    {"from": "tensor", "to": "out", "src": ["frame_out"], "dst": ["drain"]}
  ],
  "inputs": {
    "scale:target_size": [4, 6],
    "convert:target_format": "rgb",
    "gamma:gamma": 0.5,
    "turn:rotation": 180,
    "tensor:value_scale": [0.5, 1]
  }
})";

cv::Mat Expected(const cv::Mat& rgba) {
  cv::Mat small;
  // cv::Size is width then height, so the graph's target_size of [4, 6] becomes {6, 4} here.
  cv::resize(rgba, small, {6, 4});
  cv::Mat rgb;
  cv::cvtColor(small, rgb, cv::COLOR_RGBA2RGB);
  cv::Mat table(1, 256, CV_8UC1);
  for (int i = 0; i < 256; ++i) {
    // The cast truncates: for 64, the square root of 64 / 255 is about 0.501, times 255 is about
    // 127.7, and the table holds 127. Rounding would give 128.
    table.at<uint8_t>(i) = static_cast<uint8_t>(std::pow(i / 255.0, 0.5) * 255.0);
  }
  cv::Mat curved;
  cv::LUT(rgb, table, curved);
  cv::Mat turned;
  cv::rotate(curved, turned, cv::ROTATE_180);
  std::vector<cv::Mat> planes;
  cv::split(turned, planes);
  // Applies value_scale [0.5, 1]: a sample of 127 becomes 127 * 0.5 + 1 = 64.5.
  for (cv::Mat& plane : planes) plane.convertTo(plane, CV_32F, 0.5, 1);
  cv::Mat tensor;
  // Stacks three 4 x 6 planes into 12 x 6, the same order of values as a packed {1, 3, 4, 6}
  // tensor.
  cv::vconcat(planes, tensor);
  return tensor;
}

TEST(CpuImageGraphTest, ChainOfCalculatorsOnPitchedCallerFrames) {
  SetLogLevel(kLogError);
  testing::SessionHarness harness;
  ASSERT_TRUE(harness.Start(kGraph).ok());
  const std::shared_ptr<DataPacket> source = harness.session.GetInput("in:source");
  ASSERT_NE(source, nullptr);
  for (uint64_t frame = 0; frame < 3; ++frame) {
    SCOPED_TRACE(frame);
    // The seed changes with the frame, so an output left over from the frame before would not
    // match.
    const cv::Mat rgba = testing::RandomMat(8, 12, CV_8UC4, 50 + frame);
    // A row is 12 * 4 = 48 bytes of pixels in a pitch of 64. The packet is fetched once and given
    // a new object for each run.
    source->object_value = testing::FrameOf(rgba, {8, 12}, MemoryFormat::kRgba, 12 * 4 + 16);
    ASSERT_TRUE(harness.Run().ok());
    const std::shared_ptr<MemoryObject> tensor = harness.OutputObject("out:drain");
    ASSERT_NE(tensor, nullptr);
    EXPECT_EQ(tensor->shape, (Shape{1, 3, 4, 6}));
    // The tensor is read as 12 rows of 6 floats to match the stacked planes.
    EXPECT_TRUE(
        testing::SameMat(testing::Read(tensor, MemoryFormat::kFloat32, {12, 6}), Expected(rgba)));
  }
  EXPECT_TRUE(harness.Close().ok());
  SetLogLevel(kLogInfo);
}

}  // namespace
}  // namespace varkon
