// The user-framing nodes wired in a session: detections fed as graph inputs, the crop read
// from a graph output.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "framework/testing/session_harness.h"
#include "logging/log.h"
#include "memory/get_view.h"
#include "memory/memory_view_cpu.h"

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
    {"tag": "network", "type": "varkon::MediaSourceCalculator"},
    {"tag": "decode", "type": "varkon::EfficientdetBoxDecodeCalculator"},
    {"tag": "decoded", "type": "varkon::MediaDrainCalculator"},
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
    {"from": "anchors", "to": "anchor_list", "src": ["anchors"], "dst": ["result"]},
    {"from": "anchors", "to": "decode", "src": ["anchors"], "dst": ["anchors"]},
    {"from": "network", "to": "decode", "src": ["source"], "dst": ["regression"]},
    {"from": "decode", "to": "decoded", "src": ["decoded_box"], "dst": ["drain"]}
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

  // The regression tensor of a network that sees one box: zeros but for anchor k, whose
  // values encode the box.
  void FeedRegression(size_t k, const std::vector<double>& box) {
    const std::vector<double> anchors = harness_.List("anchor_list:result");
    const size_t count = anchors.size() / 4;
    ASSERT_LT(k, count);
    const std::shared_ptr<MemoryObject> tensor = harness_.InputObject("network:source");
    ASSERT_TRUE(tensor);
    ASSERT_TRUE(tensor->SetFormat(MemoryFormat::kFloat32).ok());
    ASSERT_TRUE(tensor->SetShape(Shape{1, count, 4}).ok());
    std::vector<float> values(4 * count, 0.0f);
    const double* a = &anchors[4 * k];
    values[4 * k + 0] = static_cast<float>(((box[0] + box[2]) / 2 - a[0]) / a[2]);
    values[4 * k + 1] = static_cast<float>(((box[1] + box[3]) / 2 - a[1]) / a[3]);
    values[4 * k + 2] = static_cast<float>(std::log((box[2] - box[0]) / a[2]));
    values[4 * k + 3] = static_cast<float>(std::log((box[3] - box[1]) / a[3]));
    const std::shared_ptr<MemoryViewCPU> view = getView<MemoryViewCPU>(nullptr, tensor);
    ASSERT_TRUE(view);
    const Memory memory = view->LockND(true).value();
    ASSERT_GE(memory.size, values.size() * sizeof(float));
    std::memcpy(memory.data, values.data(), values.size() * sizeof(float));
    ASSERT_TRUE(view->Unlock(memory).ok());
  }
  // Box k of the decoded tensor.
  std::vector<double> Decoded(size_t k) {
    const std::shared_ptr<MemoryObject> tensor = harness_.OutputObject("decoded:drain");
    if (!tensor) return {};
    const std::shared_ptr<MemoryViewCPU> view = getView<MemoryViewCPU>(nullptr, tensor);
    if (!view) return {};
    const Memory memory = view->LockND(false).value();
    std::vector<double> box;
    if (memory.size >= (k + 1) * 4 * sizeof(float)) {
      const float* values = static_cast<const float*>(memory.data) + 4 * k;
      box.assign(values, values + 4);
    }
    EXPECT_TRUE(view->Unlock(memory).ok());
    return box;
  }

  testing::SessionHarness harness_;
};

// A network output that encodes the person (0.25, 0.25, 0.75, 0.75) against one anchor
// decodes back to it; that box, as the one detection of a 1280 x 720 frame, is framed for
// a 4K frame: the crop zooms in from the whole frame over 60 frames and then stays.
TEST_F(UserFramingGraphTest, RegressionsInCropOut) {
  ASSERT_TRUE(harness_.Start(kGraph).ok());
  const std::vector<double> person{0.25, 0.25, 0.75, 0.75};
  const size_t k = 9 * (64 * 32 + 32) + 4;  // an anchor of stride 8 near the middle
  FeedRegression(k, person);
  ASSERT_TRUE(harness_.Run().ok());
  const std::vector<double> decoded = Decoded(k);
  EXPECT_THAT(decoded, Pointwise(DoubleNear(1e-6), person));
  EXPECT_EQ(harness_.List("crop:result").size(), 4u);
  ASSERT_TRUE(harness_.SetList("boxes:source", decoded));
  ASSERT_TRUE(harness_.SetList("scores:source", {0.9}));
  std::vector<double> first;
  for (int frame = 1; frame <= 80; ++frame) {
    ASSERT_TRUE(harness_.Run().ok()) << frame;
    if (frame == 1) first = harness_.List("crop:result");
  }
  EXPECT_THAT(first, Pointwise(DoubleNear(30), {0, 0, 3840, 2160}));
  const std::vector<double> hd{208.0256, 110.016, 1071.9744, 595.9872};
  EXPECT_THAT(harness_.List("crop:result"),
              Pointwise(DoubleNear(0.03), {3 * hd[0], 3 * hd[1], 3 * hd[2], 3 * hd[3]}));
  EXPECT_THAT(harness_.List("ratio:result"),
              Pointwise(DoubleNear(1e-5), {hd[0] / 1280, hd[1] / 720, hd[2] / 1280, hd[3] / 720}));
  EXPECT_EQ(harness_.List("anchor_list:result").size(), 196416u);

  // A detection list that does not match its scores stops the frame.
  ASSERT_TRUE(harness_.SetList("boxes:source", {0.25, 0.25, 0.75}));
  EXPECT_FALSE(harness_.Run().ok());
  EXPECT_TRUE(harness_.Close().ok());
}

// The regressions of a scripted sequence, streamed from a raw file: the detections decode
// against four anchors, and the box of the one anchor that carries a person is framed.
// The score filter and suppression between decoding and framing are stood in for by the
// test, which passes that box on to the framing node one frame later.
TEST_F(UserFramingGraphTest, RawRegressionFramesToCrop) {
  struct Phase {
    int frames;
    std::vector<double> person;
  };
  const Phase script[] = {
      {20, {0.05, 0.3, 0.25, 0.9}},
      {20, {0.6, 0.2, 0.8, 0.7}},
      {100, {0.25, 0.25, 0.75, 0.75}},
  };
  // One stride of 32 over a 64 x 64 input, one scale, one ratio: four anchors of size 2.
  const double anchor[4] = {0.25, 0.25, 2.0, 2.0};
  std::vector<float> values;
  std::vector<std::vector<double>> expected;
  for (const Phase& phase : script) {
    for (int i = 0; i < phase.frames; ++i) {
      const std::vector<double>& b = phase.person;
      values.push_back(static_cast<float>(((b[0] + b[2]) / 2 - anchor[0]) / anchor[2]));
      values.push_back(static_cast<float>(((b[1] + b[3]) / 2 - anchor[1]) / anchor[3]));
      values.push_back(static_cast<float>(std::log((b[2] - b[0]) / anchor[2])));
      values.push_back(static_cast<float>(std::log((b[3] - b[1]) / anchor[3])));
      values.insert(values.end(), 12, 0.0f);
      expected.push_back(b);
    }
  }
  const std::string path = ::testing::TempDir() + "user_framing_regressions.raw";
  {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(values.data()),
               static_cast<std::streamsize>(values.size() * sizeof(float)));
    ASSERT_TRUE(file.good());
  }
  const std::string graph = R"({
    "tag": "user_framing_sequence",
    "version": 2,
    "calculators": [
      {"tag": "network", "type": "varkon::RawFileReaderCalculator"},
      {"tag": "anchors", "type": "varkon::EfficientdetAnchorCalculator"},
      {"tag": "decode", "type": "varkon::EfficientdetBoxDecodeCalculator"},
      {"tag": "decoded", "type": "varkon::MediaDrainCalculator"},
      {"tag": "boxes", "type": "varkon::ListSourceCalculator"},
      {"tag": "scores", "type": "varkon::ListSourceCalculator"},
      {"tag": "framing", "type": "varkon::UserFramingCalculator"},
      {"tag": "crop", "type": "varkon::ListResultCalculator"}
    ],
    "flow": [
      {"from": "network", "to": "decode", "src": ["frame"], "dst": ["regression"]},
      {"from": "anchors", "to": "decode", "src": ["anchors"], "dst": ["anchors"]},
      {"from": "decode", "to": "decoded", "src": ["decoded_box"], "dst": ["drain"]},
      {"from": "boxes", "to": "framing", "src": ["source"], "dst": ["bbox"]},
      {"from": "scores", "to": "framing", "src": ["source"], "dst": ["score"]},
      {"from": "framing", "to": "crop", "src": ["crop_rect"], "dst": ["result"]}
    ],
    "inputs": {
      "network:url": ")" + path +
                            R"(",
      "network:pix_fmt": "float32",
      "network:layout": "nchw",
      "network:shape": [1, 4, 4],
      "anchors:image_size": [64, 64],
      "anchors:strides": [32],
      "anchors:scales": [1],
      "anchors:ratios": [1, 1],
      "framing:frame_shape": [720, 1280]
    }
  })";
  testing::SessionHarness harness;
  ASSERT_TRUE(harness.Start(graph).ok());
  std::shared_ptr<DataPacket> boxes = harness.session.GetInput("boxes:source");
  std::shared_ptr<DataPacket> scores = harness.session.GetInput("scores:source");
  ASSERT_TRUE(boxes && boxes->list_value && scores && scores->list_value);
  std::vector<double> crop_after_first_phase;
  for (size_t frame = 0; frame < expected.size(); ++frame) {
    ASSERT_TRUE(harness.Run().ok()) << frame;
    const std::shared_ptr<MemoryObject> out = harness.OutputObject("decoded:drain");
    ASSERT_TRUE(out);
    const std::shared_ptr<MemoryViewCPU> view = getView<MemoryViewCPU>(nullptr, out);
    ASSERT_TRUE(view);
    const Memory memory = view->LockND(false).value();
    ASSERT_GE(memory.size, 16 * sizeof(float));
    const float* decoded = static_cast<const float*>(memory.data);
    *boxes->list_value = std::vector<double>(decoded, decoded + 4);
    *scores->list_value = {0.9};
    ASSERT_TRUE(view->Unlock(memory).ok());
    EXPECT_THAT(*boxes->list_value, Pointwise(DoubleNear(1e-6), expected[frame])) << frame;
    if (frame == 20) crop_after_first_phase = harness.List("crop:result");
  }
  // The first person stands left of the middle; the crop ends on the last one.
  ASSERT_EQ(crop_after_first_phase.size(), 4u);
  EXPECT_LT((crop_after_first_phase[0] + crop_after_first_phase[2]) / 2, 640);
  const std::vector<double> last{208.0256, 110.016, 1071.9744, 595.9872};
  EXPECT_THAT(harness.List("crop:result"), Pointwise(DoubleNear(0.02), last));
  // The file holds no further frame.
  EXPECT_FALSE(harness.Run().ok());
  EXPECT_TRUE(harness.Close().ok());
  std::remove(path.c_str());
}

}  // namespace
}  // namespace varkon
