// Detection chains wired in a session from JSON: detector tensors go in, from raw files
// or from bound host memory, and the faces they were made from come out.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "calculators/face_detector/detection_record.h"
#include "calculators/face_detector/testing/detector_tensors.h"
#include "framework/testing/session_harness.h"
#include "logging/log.h"
#include "testing/log_capture.h"

namespace varkon {
namespace {

using ::testing::DoubleNear;
using ::testing::Pointwise;
using testing::SynthFace;

// The network's two outputs in the order some models give them: confidences first.
constexpr const char* kAnchorGraph = R"({
  "tag": "anchor_detection_test",
  "version": 2,
  "calculators": [
    {"tag": "scores", "type": "varkon::RawFileReaderCalculator"},
    {"tag": "boxes", "type": "varkon::RawFileReaderCalculator"},
    {"tag": "adapt", "type": "varkon::DetectResultAdapterCalculator"},
    {"tag": "filter", "type": "varkon::DetectResultFilterCalculator"},
    {"tag": "assemble", "type": "varkon::DetectInfoAssemblerCalculator"},
    {"tag": "manual", "type": "varkon::DetectManualFilterCalculator"},
    {"tag": "bbox", "type": "varkon::ListResultCalculator"},
    {"tag": "score", "type": "varkon::ListResultCalculator"},
    {"tag": "keypoints", "type": "varkon::ListResultCalculator"}
  ],
  "flow": [
    {"from": "scores", "to": "adapt", "src": ["frame"], "dst": ["input_0"]},
    {"from": "boxes", "to": "adapt", "src": ["frame"], "dst": ["input_1"]},
    {"from": "adapt", "to": "filter", "src": ["bbox_raw", "confident_raw"],
     "dst": ["bbox_raw", "confident_raw"]},
    {"from": "filter", "to": "assemble", "src": ["bbox", "score", "keypoints"],
     "dst": ["bbox_in", "score_in", "keypoints_in"]},
    {"from": "assemble", "to": "manual", "src": ["bbox", "score", "keypoints"],
     "dst": ["bbox_in", "score_in", "keypoints_in"]},
    {"from": "manual", "to": "bbox", "src": ["bbox"], "dst": ["result"]},
    {"from": "manual", "to": "score", "src": ["score"], "dst": ["result"]},
    {"from": "manual", "to": "keypoints", "src": ["keypoints"], "dst": ["result"]}
  ],
  "inputs": {
    "scores:url": "@SCORES@", "scores:shape": [1, 896, 1], "scores:pix_fmt": "float",
    "scores:layout": "nchw", "scores:rewind": true,
    "boxes:url": "@BOXES@", "boxes:shape": [1, 896, 16], "boxes:pix_fmt": "float",
    "boxes:layout": "nchw", "boxes:rewind": true,
    "filter:num_coords": 16, "filter:min_score_thresh": 0.75,
    "assemble:clear_and_sort": true, "assemble:num_keypoints": 12,
    "assemble:overlap_threshold": 0.3, "assemble:max_detections": 10,
    "manual:num_keypoints": 12, "manual:min_ratio": 2
  }
})";

// The same tail of assembler, manual filter and result lists as the anchor chain, but fed by a
// single map and carrying three rotation values per face in place of keypoints. The decoder's
// rotation output travels as pose from the assembler onwards, which is why num_poses is 3 in both
// later stages.
constexpr const char* kCenternetGraph = R"({
  "tag": "centernet_detection_test",
  "version": 2,
  "calculators": [
    {"tag": "network", "type": "varkon::MediaSourceCalculator"},
    {"tag": "decode", "type": "varkon::CenternetDecodeCalculator"},
    {"tag": "assemble", "type": "varkon::DetectInfoAssemblerCalculator"},
    {"tag": "manual", "type": "varkon::DetectManualFilterCalculator"},
    {"tag": "bbox", "type": "varkon::ListResultCalculator"},
    {"tag": "score", "type": "varkon::ListResultCalculator"},
    {"tag": "pose", "type": "varkon::ListResultCalculator"}
  ],
  "flow": [
    {"from": "network", "to": "decode", "src": ["source"], "dst": ["raw_input"]},
    {"from": "decode", "to": "assemble", "src": ["bbox", "score", "rotation"],
     "dst": ["bbox_in", "score_in", "pose_in"]},
    {"from": "assemble", "to": "manual", "src": ["bbox", "score", "pose"],
     "dst": ["bbox_in", "score_in", "pose_in"]},
    {"from": "manual", "to": "bbox", "src": ["bbox"], "dst": ["result"]},
    {"from": "manual", "to": "score", "src": ["score"], "dst": ["result"]},
    {"from": "manual", "to": "pose", "src": ["pose"], "dst": ["result"]}
  ],
  "inputs": {
    "decode:rect_size_scaling": true, "decode:min_score_thresh": 0.1,
    "assemble:clear_and_sort": true, "assemble:num_poses": 3,
    "manual:num_poses": 3, "manual:min_score": 0.3
  }
})";

// Puts the expected faces in the order the chains are expected to report them, largest box first.
// The stable sort leaves faces of equal area in the order given.
std::vector<SynthFace> ByAreaDescending(std::vector<SynthFace> faces) {
  std::stable_sort(faces.begin(), faces.end(), [](const SynthFace& a, const SynthFace& b) {
    return BoxArea(a.box) > BoxArea(b.box);
  });
  return faces;
}

// Builds a face whose six keypoints lie on the box diagonal at one eighth to six eighths of its
// size. For x from 10 to 50 they fall at 15, 20, up to 40. All differ, so a swapped or shifted
// keypoint shows up in the comparison, and the 12 numbers match num_keypoints in the graph.
SynthFace Face(uint64_t anchor, std::array<double, 4> box, float score) {
  SynthFace face;
  face.anchor = anchor;
  face.box = box;
  face.score = score;
  for (int k = 0; k < 6; ++k) {
    face.keypoints.push_back(box[0] + (k + 1) * (box[2] - box[0]) / 8);
    face.keypoints.push_back(box[1] + (k + 1) * (box[3] - box[1]) / 8);
  }
  return face;
}

class DetectionGraphTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetLogLevel(kLogError);
    // One directory per test process, so that parallel runs do not share files.
    dir_ = std::filesystem::temp_directory_path() /
           ("detection_graph_test_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override {
    // The session is closed before the directory goes, since its readers take their input from
    // files in there.
    harness_.Close();
    std::filesystem::remove_all(dir_);
    SetLogLevel(kLogInfo);
  }

  // Writes the bare floats in the machine's own byte order, with no header. The shape and the
  // format therefore have to be stated in the graph, and the returned path is what goes into its
  // url input.
  std::string WriteRaw(const char* name, const testing::SynthTensor& tensor) {
    const std::filesystem::path path = dir_ / name;
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(tensor.values.data()),
              static_cast<std::streamsize>(tensor.values.size() * sizeof(float)));
    return path.string();
  }

  std::filesystem::path dir_;
  testing::SessionHarness harness_;
};

TEST_F(DetectionGraphTest, AnchorTensorsFromRawFilesGiveBackTheirFaces) {
  // The fourth overlaps the first by far more than the threshold and scores lower; the
  // fifth is lower than the manual filter's 2 units.
  const std::vector<SynthFace> faces{
      Face(17, {10, 20, 50, 80}, 0.8f), Face(300, {100, 100, 164, 132}, 0.95f),
      Face(640, {200, 40, 230, 70}, 0.9f), Face(641, {11, 21, 51, 81}, 0.78f),
      Face(895, {5, 5, 25, 6.5}, 0.99f)};
  // The areas are 2400, 2048 and 900, so the order stays as listed. The fourth face has an IoU of
  // about 0.92 with the first, against a threshold of 0.3; its score of 0.78 passes the 0.75
  // filter, so only the overlap step can drop it. The fifth is 1.5 high.
  const std::vector<SynthFace> kept = ByAreaDescending({faces[0], faces[1], faces[2]});
  testing::AnchorTensorLayout layout;
  // Anchors without a face get this score. It must stay below the graph's min_score_thresh of
  // 0.75, or the background would come out as faces.
  layout.background_score = 0.3f;
  const std::optional<testing::AnchorTensors> tensors = testing::EncodeAnchors(layout, faces);
  ASSERT_TRUE(tensors);
  std::string graph = kAnchorGraph;
  // The counts 8 and 7 are the lengths of the two placeholders. They must change with them, or
  // stray characters would be left in the JSON or real ones cut out.
  graph.replace(graph.find("@SCORES@"), 8, WriteRaw("scores.bin", tensors->scores));
  graph.replace(graph.find("@BOXES@"), 7, WriteRaw("boxes.bin", tensors->boxes));
  ASSERT_TRUE(harness_.Start(graph).ok());
  // Each file holds a single frame, so the second pass depends on the readers' rewind setting.
  // Equal results also show that no faces pile up from one run to the next.
  for (int frame = 0; frame < 2; ++frame) {
    ASSERT_TRUE(harness_.Run().ok()) << frame;
    EXPECT_THAT(harness_.List("bbox:result"), Pointwise(DoubleNear(1e-4), testing::Boxes(kept)))
        << frame;
    // Scores are compared more tightly than boxes and keypoints, which are coordinates of up to
    // 200 and more held as floats in the tensor.
    EXPECT_THAT(harness_.List("score:result"), Pointwise(DoubleNear(1e-6), testing::Scores(kept)))
        << frame;
    EXPECT_THAT(harness_.List("keypoints:result"),
                Pointwise(DoubleNear(1e-4), testing::Keypoints(kept)))
        << frame;
  }
}

TEST_F(DetectionGraphTest, CenternetMapFromBoundMemoryGivesBackItsFaces) {
  const double quarter = 3.141592653589793 / 4;
  std::vector<SynthFace> faces(3);
  faces[0].box = {20, 20, 60, 68};
  faces[0].score = 0.9f;
  // Rotations are in radians; the mixture of signs, zeros and two sizes makes a swapped axis or a
  // lost sign visible.
  faces[0].rotation = {quarter, 0, -quarter};
  faces[1].box = {120, 140, 248, 236};
  faces[1].score = 0.7f;
  faces[1].rotation = {0, quarter / 2, 0};
  faces[2].box = {180, 20, 196, 36};
  faces[2].score = 0.2f;  // below the manual filter's score
  testing::CenternetMapLayout layout;
  layout.channels = 8;
  const std::optional<testing::SynthTensor> map = testing::EncodeCenternet(layout, faces);
  ASSERT_TRUE(map);
  // The decoder's own threshold lets the weak face through to the manual filter.
  ASSERT_TRUE(harness_.Start(kCenternetGraph).ok());
  // The input object is fetched from the started session and filled before Run, so the map reaches
  // the decoder through memory and not through a file.
  const std::shared_ptr<MemoryObject> network = harness_.InputObject("network:source");
  ASSERT_TRUE(network);
  ASSERT_TRUE(testing::WriteTensor(network, *map));

  // Logging is opened up for this one run because the checkpoint below is read back from the
  // captured log; afterwards the fixture's quiet level returns.
  SetLogLevel(kLogTrace);
  ::varkon::testing::LogCapture capture;
  ASSERT_TRUE(harness_.Run().ok());
  SetLogLevel(kLogError);
  // The second face has the larger area, 12288 against 1920, so it comes first here and in the
  // logged line.
  const std::vector<SynthFace> kept = ByAreaDescending({faces[0], faces[1]});
  EXPECT_THAT(harness_.List("bbox:result"), Pointwise(DoubleNear(1e-3), testing::Boxes(kept)));
  EXPECT_THAT(harness_.List("score:result"), Pointwise(DoubleNear(1e-6), testing::Scores(kept)));
  EXPECT_THAT(harness_.List("pose:result"), Pointwise(DoubleNear(1e-6), testing::Rotations(kept)));
  // The checkpoint is matched as text, so its wording, spacing and four decimals are all part of
  // the test, and it must occur exactly once per run. It is also stricter than the list comparison
  // above: a coordinate off by 0.0005 would pass there but fail here.
  EXPECT_EQ(capture
                .Matching("[AUTO_TEST_CHECKPOINT][DO_NOT_CHANGE] DetectManualFilterCalculator "
                          "bbox [120.0000,140.0000,248.0000,236.0000,20.0000,20.0000,"
                          "60.0000,68.0000]")
                .size(),
            1u);
}

}  // namespace
}  // namespace varkon
