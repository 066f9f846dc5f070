// Detector tensors made from known faces, for tests: CenterNet maps and the box and score
// tensors of an anchor detector, so that decoding can be checked as a round trip.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "memory/memory_object.h"
#include "memory/shape.h"

namespace varkon::testing {

struct SynthFace {
  // x1, y1, x2, y2 in output units (input pixels).
  std::array<double, 4> box{};
  float score = 0.9f;
  // Roll, yaw, pitch in radians; 8-channel maps only.
  std::array<double, 3> rotation{};
  // Anchor tensors only: the anchor that holds the face and its keypoint numbers.
  uint64_t anchor = 0;
  std::vector<double> keypoints;
};

struct SynthTensor {
  Shape shape;
  std::vector<float> values;
};

struct CenternetMapLayout {
  uint64_t height = 64;
  uint64_t width = 64;
  uint64_t channels = 5;
  double scale = 4;
  bool rect_size_scaling = true;
  bool space_to_depth = false;
  bool exp_dimensions = false;
};

// A [1, channels, height, width] map with a heat peak of the face's score at the cell of
// its centre and half of it around; empty when a face cannot be encoded: its centre on
// the border cells or off the map, offsets or sizes outside [0, 1], or a centre cell
// within one cell of another face's.
std::optional<SynthTensor> EncodeCenternet(const CenternetMapLayout& layout,
                                           const std::vector<SynthFace>& faces);

struct AnchorTensorLayout {
  uint64_t anchors = 896;
  // 4 box numbers, then keypoint numbers.
  uint64_t coords = 16;
  // "cxywh", "xywh" or "xyxy".
  std::string box_type = "cxywh";
  float background_score = 0;
};

struct AnchorTensors {
  SynthTensor boxes;   // [1, anchors, coords]
  SynthTensor scores;  // [1, anchors, 1]
};

// Empty when a face's anchor is out of range, two faces share one, or its keypoints are
// not coords - 4 numbers.
std::optional<AnchorTensors> EncodeAnchors(const AnchorTensorLayout& layout,
                                           const std::vector<SynthFace>& faces);

// Describes the object as a float tensor of the shape and writes the values through its
// CPU view; false when the object refuses the shape or has no host memory for it.
bool WriteTensor(const std::shared_ptr<MemoryObject>& object, const SynthTensor& tensor);

// The faces' boxes, scores, keypoints and rotations as detection lists.
std::vector<double> Boxes(const std::vector<SynthFace>& faces);
std::vector<double> Scores(const std::vector<SynthFace>& faces);
std::vector<double> Keypoints(const std::vector<SynthFace>& faces);
std::vector<double> Rotations(const std::vector<SynthFace>& faces);

}  // namespace varkon::testing
