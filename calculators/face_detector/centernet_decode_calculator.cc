// CenternetDecodeCalculator: the faces of a CenterNet-style detector tensor: local maxima
// of the heat map above a threshold, boxed by their offset and size channels.
//
// Ports: input "raw_input" (float tensor [N, K, H, W], K 5 or 8: heat, dy, dx, oy, ox and
// for 8 yaw, pitch, -roll in quarter turns), "min_score_thresh", "rect_size_scaling",
// "scale", "space_to_depth", "exp_dimensions"; outputs "bbox" (xyxy), "score", "rotation"
// (roll, yaw, pitch in radians, 8-channel input only).
// Example node:
//   {"tag": "decode", "type": "varkon::CenternetDecodeCalculator",
//    "inputs": {"rect_size_scaling": true}}
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "calculators/calculator_base.h"
#include "calculators/calculator_registry.h"
#include "calculators/face_detector/detection_text.h"
#include "calculators/face_detector/host_tensor_lock.h"
#include "framework/make_status.h"
#include "logging/log.h"

namespace varkon {

namespace {

constexpr double kPi = 3.141592653589793;
constexpr double kDegreesPerRadian = 57.29577951308232;
// The extent of the detector's own 256-unit input; larger maps extend it to theirs.
constexpr double kMinExtent = 256;

}  // namespace

class CenternetDecodeCalculator : public CalculatorBase {
 public:
  static constexpr const char* kContract = R"({
    "inputs": {
      "raw_input": {"format": "float", "layout": "nchw"},
      "min_score_thresh": 0.01,
      "rect_size_scaling": false,
      "scale": 4,
      "space_to_depth": false,
      "exp_dimensions": false
    },
    "outputs": {"bbox": [], "score": [], "rotation": []}
  })";

  ~CenternetDecodeCalculator() override = default;

  Status Open(Interface* interface) override {
    rect_size_scaling_ = interface->Get("rect_size_scaling");
    raw_input_ = interface->Get("raw_input");
    min_score_thresh_ = interface->Get("min_score_thresh");
    scale_ = interface->Get("scale");
    space_to_depth_ = interface->Get("space_to_depth");
    exp_dimensions_ = interface->Get("exp_dimensions");
    bbox_ = interface->Get("bbox");
    score_ = interface->Get("score");
    rotation_ = interface->Get("rotation");
    return Status();
  }

  Status Process(Interface* interface) override {
    const bool rect_size_scaling = rect_size_scaling_->AsBool();
    const float min_score = min_score_thresh_->AsFloat();
    const double scale = scale_->AsNumber();
    const bool space_to_depth = space_to_depth_->AsBool();
    const bool exp_dimensions = exp_dimensions_->AsBool();
    std::vector<double>& bbox = *bbox_->list_value;
    std::vector<double>& score = *score_->list_value;
    std::vector<double>& rotation = *rotation_->list_value;
    bbox.clear();
    score.clear();
    rotation.clear();

    const std::shared_ptr<MemoryObject> object = raw_input_->GetObject();
    if (!object) return MakeStatus<StatusCode::kBadAlloc>("Can't get memory");
    const HostTensorLock lock(interface, object);
    if (!lock.ok()) return MakeStatus<StatusCode::kBadAlloc>("Can't get memory");
    const Shape shape = object->shape.ToRank(4);
    const uint64_t channels = shape[1], height = shape[2], width = shape[3];
    if (channels != 5 && channels != 8) {
      return MakeStatus<StatusCode::kInvalidMemoryShape>(
          "Raw input shape must have 5 or 8 channels. [{}]", shape);
    }
    if (lock.size() / sizeof(float) < shape.numel()) {
      return MakeStatus<StatusCode::kInternalError>("Raw input of {} bytes can't hold [{}]",
                                                    lock.size(), shape);
    }
    if (height < 3 || width < 3) return Status();

    const float* data = lock.floats();
    const uint64_t plane = height * width;
    auto at = [&](uint64_t k, uint64_t y, uint64_t x) { return data[k * plane + y * width + x]; };
    const double size_factor = space_to_depth ? 2 : 1;
    // The map covers width x height cells of `scale` units whatever the size factor: doubling
    // the extent with it would admit boxes twice the input, corners far outside.
    const double extent_x = std::max(kMinExtent, static_cast<double>(width) * scale);
    const double extent_y = std::max(kMinExtent, static_cast<double>(height) * scale);

    for (uint64_t y = 1; y + 1 < height; ++y) {
      for (uint64_t x = 1; x + 1 < width; ++x) {
        const float c = at(0, y, x);
        if (!IsPeak(at, y, x, c) || !(c > min_score)) continue;
        const float ox = at(4, y, x), oy = at(3, y, x);
        float dx = at(2, y, x), dy = at(1, y, x);
        if (exp_dimensions) {
          dx = std::exp(dx);
          dy = std::exp(dy);
        }
        VARKON_LOG_TAGGED(kLogTrace, "heatmap loc: ({}, {}), ox oy dx dy = {} {} {} {}", y, x, ox,
                          oy, dx, dy);
        if (!InUnit(ox) || !InUnit(oy) || !InUnit(dx) || !InUnit(dy)) continue;
        double cx = static_cast<float>(x) + ox;
        double cy = static_cast<float>(y) + oy;
        double w = dx, h = dy;
        if (rect_size_scaling) {
          // Sizes are fractions of the map: the width of its width, the height of its height.
          w = dx * static_cast<double>(width) * size_factor;
          h = dy * static_cast<double>(height) * size_factor;
        }
        cx *= scale;
        cy *= scale;
        w *= scale;
        h *= scale;
        if (!(cx >= 0 && cx <= extent_x && cy >= 0 && cy <= extent_y)) continue;
        const double x1 = cx - w * 0.5, y1 = cy - h * 0.5;
        const double x2 = w * 0.5 + cx, y2 = h * 0.5 + cy;
        if (!(x2 - x1 > 1 && x2 - x1 <= extent_x && y2 - y1 > 1 && y2 - y1 <= extent_y)) continue;
        bbox.insert(bbox.end(), {x1, y1, x2, y2});
        score.push_back(c);
        if (channels == 8) {
          rotation.push_back(-static_cast<double>(at(7, y, x)) * kPi * 0.5);
          rotation.push_back(static_cast<double>(at(5, y, x)) * kPi * 0.5);
          rotation.push_back(static_cast<double>(at(6, y, x)) * kPi * 0.5);
        }
      }
    }

    if (ShouldLog(kLogTrace)) {
      std::vector<double> degrees = rotation;
      for (double& value : degrees) value *= kDegreesPerRadian;
      VARKON_LOG(kLogTrace, "centernet bbox [{:.4f}]", NumberList(bbox));
      VARKON_LOG(kLogTrace, "centernet score [{:.2f}]", NumberList(score));
      VARKON_LOG(kLogTrace, "centernet rotation [roll, yaw, pitch, ...] = [{:.2f}]",
                 NumberList(degrees));
    }
    return Status();
  }

 private:
  template <typename At>
  static bool IsPeak(const At& at, uint64_t y, uint64_t x, float c) {
    for (uint64_t ny = y - 1; ny <= y + 1; ++ny) {
      for (uint64_t nx = x - 1; nx <= x + 1; ++nx) {
        if ((ny != y || nx != x) && at(0, ny, nx) > c) return false;
      }
    }
    return true;
  }
  static bool InUnit(float v) { return v >= 0 && v <= 1; }

  std::shared_ptr<DataPacket> rect_size_scaling_, raw_input_, min_score_thresh_, scale_,
      space_to_depth_, exp_dimensions_, bbox_, score_, rotation_;
};

VARKON_REGISTER_CALCULATOR(CenternetDecodeCalculator);

}  // namespace varkon
