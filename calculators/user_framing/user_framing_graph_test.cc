// The user-framing nodes wired in a session: detections fed as graph inputs, the crop read
// from a graph output.
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "framework/testing/session_harness.h"
#include "logging/log.h"

namespace varkon {
namespace {

using ::testing::DoubleNear;
using ::testing::Pointwise;

constexpr const char* kGraph = R"({
  "tag": "user_framing_test",
  "version": 2,
  "calculators": [
    {"tag": "boxes", "type": "varkon::ListSourceCalculator"},
    {"tag": "scores", "type": "varkon::ListSourceCalculator"},
    {"tag": "anchors", "type": "varkon::EfficientdetAnchorCalculator"},
    {"tag": "framing", "type": "varkon::UserFramingCalculator"},
    {"tag": "crop", "type": "varkon::ListResultCalculator"},
    {"tag": "ratio", "type": "varkon::ListResultCalculator"},
    {"tag": "anchor_list", "type": "varkon::ListResultCalculator"}
  ],
  "flow": [
    {"from": "boxes", "to": "framing", "src": ["source"], "dst": ["bbox"]},
    {"from": "scores", "to": "framing", "src": ["source"], "dst": ["score"]},
    {"from": "framing", "to": "crop", "src": ["crop_rect"], "dst": ["result"]},
    {"from": "framing", "to": "ratio", "src": ["crop_rect_ratio"], "dst": ["result"]},
    {"from": "anchors", "to": "anchor_list", "src": ["anchors"], "dst": ["result"]}
  ],
  "inputs": {
    "framing:frame_shape": [720, 1280],
    "framing:high_frame_shape": [2160, 3840],
    "anchors:image_size": [512, 512]
  }
})";

class UserFramingGraphTest : public ::testing::Test {
 protected:
  void SetUp() override { SetLogLevel(kLogError); }
  void TearDown() override { SetLogLevel(kLogInfo); }

  void Set(const char* input, std::vector<double> values) {
    std::shared_ptr<DataPacket> packet = harness_.session.GetInput(input);
    ASSERT_TRUE(packet && packet->list_value) << input;
    *packet->list_value = std::move(values);
  }
  std::vector<double> Get(const char* output) {
    std::shared_ptr<DataPacket> packet = harness_.session.GetOutput(output);
    return packet ? packet->AsList() : std::vector<double>{-1};
  }

  testing::SessionHarness harness_;
};

// The person (0.25, 0.25, 0.75, 0.75) of a 1280 x 720 detection frame, framed for a 4K
// frame: the crop zooms in from the whole frame over 60 frames and then stays.
TEST_F(UserFramingGraphTest, DetectionsInCropOut) {
  ASSERT_TRUE(harness_.Start(kGraph).ok());
  Set("boxes:source", {0.25, 0.25, 0.75, 0.75});
  Set("scores:source", {0.9});
  std::vector<double> first;
  for (int frame = 1; frame <= 80; ++frame) {
    ASSERT_TRUE(harness_.Run().ok()) << frame;
    if (frame == 1) first = Get("crop:result");
  }
  EXPECT_THAT(first, Pointwise(DoubleNear(30), {0, 0, 3840, 2160}));
  const std::vector<double> hd{208.0256, 110.016, 1071.9744, 595.9872};
  EXPECT_THAT(Get("crop:result"),
              Pointwise(DoubleNear(0.03), {3 * hd[0], 3 * hd[1], 3 * hd[2], 3 * hd[3]}));
  EXPECT_THAT(Get("ratio:result"),
              Pointwise(DoubleNear(1e-5), {hd[0] / 1280, hd[1] / 720, hd[2] / 1280, hd[3] / 720}));
  EXPECT_EQ(Get("anchor_list:result").size(), 196416u);

  // A detection list that does not match its scores stops the frame.
  Set("boxes:source", {0.25, 0.25, 0.75});
  EXPECT_FALSE(harness_.Run().ok());
  EXPECT_TRUE(harness_.Close().ok());
}

}  // namespace
}  // namespace varkon
