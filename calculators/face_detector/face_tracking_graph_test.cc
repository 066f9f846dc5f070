// A face-tracking graph wired from JSON: the block-match tracker switches a CenterNet
// detector chain on when needed, the detector's boxes get track ids, their patches are cut
// and come back to the tracker one frame later, and a face moving through synthetic NV12
// frames keeps its id.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "calculators/core/test_frames.h"
#include "calculators/face_detector/testing/detector_tensors.h"
#include "framework/testing/session_harness.h"
#include "logging/log.h"

namespace varkon {
namespace {

constexpr int kSide = 256;  // frame and detector input size
constexpr int kFace = 48;

// Tracker first: the detector chain after it runs on the frames it switches on, and its
// results reach the tracker's feedbacks on the next frame.
constexpr const char* kGraph = R"({
  "tag": "face_tracking_test",
  "version": 2,
  "calculators": [
    {"tag": "camera", "type": "varkon::MediaSourceCalculator"},
    {"tag": "network", "type": "varkon::MediaSourceCalculator"},
    {"tag": "tracker", "type": "varkon::BlockMatchSearchCalculator"},
    {"tag": "decode", "type": "varkon::CenternetDecodeCalculator"},
    {"tag": "norm", "type": "varkon::BoundingBoxTransformCalculator"},
    {"tag": "ids", "type": "varkon::DetectTrackIdCalculator"},
    {"tag": "register", "type": "varkon::BlockMatchNewRegisterCalculator"},
    {"tag": "enable_out", "type": "varkon::BoolResultCalculator"},
    {"tag": "ids_out", "type": "varkon::ListResultCalculator"},
    {"tag": "tracked_out", "type": "varkon::ListResultCalculator"},
    {"tag": "roi_out", "type": "varkon::ListResultCalculator"}
  ],
  "flow": [
    {"from": "camera", "to": "tracker", "src": ["source"], "dst": ["frame"]},
    {"from": "camera", "to": "register", "src": ["source"], "dst": ["frame"]},
    {"from": "network", "to": "decode", "src": ["source"], "dst": ["raw_input"]},
    {"from": "decode", "to": "norm", "src": ["bbox"], "dst": ["input_box"]},
    {"from": "norm", "to": "ids", "src": ["output_box"], "dst": ["bbox"]},
    {"from": "decode", "to": "ids", "src": ["score"], "dst": ["score"]},
    {"from": "norm", "to": "register", "src": ["output_box"], "dst": ["bbox"]},
    {"from": "tracker", "to": "tracker", "src": ["detector_enable"],
     "dst": ["last_detector_enable"]},
    {"from": "ids", "to": "tracker", "src": ["track_id"], "dst": ["id"]},
    {"from": "norm", "to": "tracker", "src": ["output_box"], "dst": ["bbox"]},
    {"from": "decode", "to": "tracker", "src": ["score"], "dst": ["score"]},
    {"from": "register", "to": "tracker", "src": ["patch"], "dst": ["patch"]},
    {"from": "tracker", "to": "decode", "src": ["detector_enable"], "dst": ["enable"]},
    {"from": "tracker", "to": "norm", "src": ["detector_enable"], "dst": ["enable"]},
    {"from": "tracker", "to": "ids", "src": ["detector_enable"], "dst": ["enable"]},
    {"from": "tracker", "to": "register", "src": ["detector_enable"], "dst": ["enable"]},
    {"from": "tracker", "to": "enable_out", "src": ["detector_enable"], "dst": ["result"]},
    {"from": "ids", "to": "ids_out", "src": ["track_id"], "dst": ["result"]},
    {"from": "tracker", "to": "tracked_out", "src": ["tracked_id"], "dst": ["result"]},
    {"from": "tracker", "to": "roi_out", "src": ["tracked_roi"], "dst": ["result"]}
  ],
  "inputs": {
    "tracker:detect_n_by_m": [2, 4], "tracker:bm_feature_type": "bm_gray_feature",
    "decode:rect_size_scaling": true, "decode:min_score_thresh": 0.5,
    "norm:input_type": "xyxy", "norm:output_type": "xyxy", "norm:input_range": "absolute",
    "norm:output_range": "relative", "norm:frame_shape": [256, 256],
    "ids:iou_threshold": 0.3, "ids:lost_threshold": 1
  }
})";

cv::Mat Texture(int rows, int cols, uint64_t seed) {
  cv::Mat noise(rows, cols, CV_32F);
  cv::RNG(seed).fill(noise, cv::RNG::UNIFORM, 0.0, 1.0);
  cv::GaussianBlur(noise, noise, cv::Size(0, 0), 2.5);
  cv::Mat texture;
  cv::normalize(noise, texture, 0, 255, cv::NORM_MINMAX, CV_8U);
  return texture;
}

TEST(FaceTrackingGraphTest, MovingFaceKeepsItsIdBetweenAndAcrossDetectorRuns) {
  SetLogLevel(kLogError);
  testing::SessionHarness harness;
  ASSERT_TRUE(harness.Start(kGraph).ok());
  const std::shared_ptr<MemoryObject> camera = harness.InputObject("camera:source");
  const std::shared_ptr<MemoryObject> network = harness.InputObject("network:source");
  ASSERT_TRUE(camera && network);
  ASSERT_TRUE(camera->SetFormat(MemoryFormat::kNv12).ok());
  ASSERT_TRUE(camera->SetShape(Shape{kSide, kSide}).ok());

  // A textured face sliding right and down over a textured background, 2 pixels a frame.
  const cv::Mat background = Texture(kSide, kSide, 3);
  const cv::Mat face = Texture(kFace, kFace, 8);
  int detector_frames = 0, tracked_frames = 0;
  for (int frame = 0; frame < 24; ++frame) {
    const int x = 60 + 2 * frame, y = 70 + frame;
    cv::Mat nv12(kSide * 3 / 2, kSide, CV_8U, cv::Scalar(128));
    background.copyTo(nv12.rowRange(0, kSide));
    face.copyTo(nv12(cv::Rect(x, y, kFace, kFace)));
    testing::Fill(camera, nv12);
    // What the detector would see in this frame.
    testing::SynthFace synth;
    synth.box = {double(x), double(y), double(x + kFace), double(y + kFace)};
    synth.score = 0.9f;
    const std::optional<testing::SynthTensor> map =
        testing::EncodeCenternet(testing::CenternetMapLayout{}, {synth});
    ASSERT_TRUE(map);
    ASSERT_TRUE(testing::WriteTensor(network, *map));

    const bool detector_runs = harness.Bool("enable_out:result");
    ASSERT_TRUE(harness.Run().ok()) << frame;
    SCOPED_TRACE(::testing::Message() << "frame " << frame);
    if (detector_runs) {
      ++detector_frames;
      EXPECT_THAT(harness.List("ids_out:result"), ::testing::ElementsAre(1));
    }
    const std::vector<double> tracked = harness.List("tracked_out:result");
    if (!tracked.empty()) {
      ++tracked_frames;
      EXPECT_THAT(tracked, ::testing::ElementsAre(1));
      const std::vector<double> roi = harness.List("roi_out:result");
      ASSERT_EQ(roi.size(), 4u);
      // Searched around the box registered from the previous detector frame, so it lags a
      // frame behind at most; a region pixel is 3 image pixels.
      EXPECT_NEAR(roi[0] * kSide, x, 5);
      EXPECT_NEAR(roi[1] * kSide, y, 5);
    }
  }
  // The detector ran only now and then, and the tracker filled the frames between.
  EXPECT_GT(detector_frames, 2);
  EXPECT_LT(detector_frames, 12);
  EXPECT_GT(tracked_frames, 10);
  SetLogLevel(kLogInfo);
}

}  // namespace
}  // namespace varkon
