// FaceCooridinateRotateCalculator: maps face boxes and keypoints found in a frame turned
// by one, two or three quarter turns into the other orientation, in place.
//
// Ports: "bbox" (xyxy) and "keypoints" (x, y pairs), both passed through and rewritten;
// inputs "rotated_flag" (0 none, 1..3), "normalized" (coordinates in [0, 1]),
// "frame_shape" (square frame size in pixels, used when not normalised).
// Example node:
//   {"tag": "unturn", "type": "varkon::FaceCooridinateRotateCalculator",
//    "inputs": {"rotated_flag": 1}}
#include <cstdint>
#include <memory>
#include <vector>

#include <fmt/format.h>

#include "calculators/calculator_base.h"
#include "calculators/calculator_registry.h"
#include "framework/make_status.h"
#include "logging/log.h"

namespace varkon {

namespace {

// (x, y) of a normalised point after the turn.
void TurnPoint(int64_t flag, double* x, double* y) {
  const double px = *x, py = *y;
  switch (flag) {
    case 1:
      *x = py, *y = 1 - px;
      break;
    case 2:
      *x = 1 - px, *y = 1 - py;
      break;
    default:
      *x = 1 - py, *y = px;
      break;
  }
}

void TurnBox(int64_t flag, double* box) {
  const double x1 = box[0], y1 = box[1], x2 = box[2], y2 = box[3];
  switch (flag) {
    case 1:
      box[0] = y1, box[1] = 1 - x2, box[2] = y2, box[3] = 1 - x1;
      break;
    case 2:
      box[0] = 1 - x2, box[1] = 1 - y2, box[2] = 1 - x1, box[3] = 1 - y1;
      break;
    default:
      box[0] = 1 - y2, box[1] = x1, box[2] = 1 - y1, box[3] = x2;
      break;
  }
}

// Every x of an interleaved x, y list divided by sx (or multiplied), every y by sy.
void ScaleXY(std::vector<double>* values, double sx, double sy, bool divide) {
  for (size_t i = 0; i < values->size(); ++i) {
    const double s = i % 2 == 0 ? sx : sy;
    (*values)[i] = divide ? (*values)[i] / s : (*values)[i] * s;
  }
}

}  // namespace

// Works on copies and writes them back only on success, so a refused frame leaves the
// pass-through lists as they came.
class FaceCooridinateRotateCalculator : public CalculatorBase {
 public:
  static constexpr const char* kContract = R"({
    "inputs": {
      "bbox": [], "keypoints": [], "rotated_flag": 0, "normalized": true, "frame_shape": []
    },
    "outputs": {"bbox": [], "keypoints": []}
  })";

  Status Process(Interface* interface) override {
    const int64_t flag = interface->Get("rotated_flag")->AsInt64();
    if (flag == 0) {
      VARKON_LOG_TAGGED(kLogTrace, "No need to rotate cooridinate, skip");
      return Status();
    }
    std::vector<double>& bbox_port = *interface->Get("bbox")->list_value;
    std::vector<double>& keypoints_port = *interface->Get("keypoints")->list_value;
    const bool normalized = interface->Get("normalized")->AsBool();
    const std::vector<size_t> frame_shape = interface->Get("frame_shape")->AsVector<size_t>();
    if (bbox_port.size() % 4 != 0 || keypoints_port.size() % 2 != 0) {
      return MakeStatus<StatusCode::kInternalError>(
          "{} box and {} keypoint numbers are not whole boxes and points", bbox_port.size(),
          keypoints_port.size());
    }
    VARKON_LOG_TAGGED(kLogDebug, "rotated flag {}, input bbox [{}]", flag,
                      fmt::join(bbox_port, ","));
    if (flag < 1 || flag > 3)
      return MakeStatus<StatusCode::kCalculatorAborted>("rotated_flag: {} not correct!", flag);

    std::vector<double> bbox = bbox_port;
    std::vector<double> keypoints = keypoints_port;
    if (!normalized) {
      if (frame_shape.size() != 2) {
        return MakeStatus<StatusCode::kInternalError>("frame shape needs 2 values, got {}",
                                                      frame_shape.size());
      }
      VARKON_LOG(kLogDebug, "frame shape [{}]", fmt::join(frame_shape, ","));
      if (frame_shape[0] != frame_shape[1])
        return MakeStatus<StatusCode::kCalculatorAborted>("Only square frame is supported!");
      if (frame_shape[0] == 0)
        return MakeStatus<StatusCode::kInternalError>("frame shape [0,0] has no size");
      const auto sx = static_cast<double>(frame_shape[0]);
      const auto sy = static_cast<double>(frame_shape[1]);
      ScaleXY(&bbox, sx, sy, /*divide=*/true);
      ScaleXY(&keypoints, sx, sy, /*divide=*/true);
    }
    for (size_t i = 0; i < keypoints.size(); i += 2)
      TurnPoint(flag, &keypoints[i], &keypoints[i + 1]);
    for (size_t i = 0; i < bbox.size(); i += 4) TurnBox(flag, &bbox[i]);
    if (!normalized) {
      const auto sx = static_cast<double>(frame_shape[0]);
      const auto sy = static_cast<double>(frame_shape[1]);
      ScaleXY(&bbox, sx, sy, /*divide=*/false);
      ScaleXY(&keypoints, sx, sy, /*divide=*/false);
    }
    bbox_port = std::move(bbox);
    keypoints_port = std::move(keypoints);
    VARKON_LOG(kLogDebug, "bbox rotated [{}]", fmt::join(bbox_port, ","));
    return Status();
  }
};

VARKON_REGISTER_CALCULATOR(FaceCooridinateRotateCalculator);

}  // namespace varkon
