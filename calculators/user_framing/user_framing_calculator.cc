// UserFramingCalculator: turns the boxes of a person detector (and, in the face-led preset,
// of a face detector) into the crop that follows them, through the framing engine.
//
// Ports: inputs "bbox" (normalised x1, y1, x2, y2 per person), "score" (one per box),
// "face_bbox" (pixels of the detection frame), "frame_shape" ([height, width] of the
// detection frame), "high_frame_shape" (optional [height, width] of the frame to crop),
// "crop_preset", "aux_fd_enabled" and the engine's settings; outputs "crop_rect" (corners
// in pixels of the high-resolution frame, else of the detection frame) and
// "crop_rect_ratio" (corners as fractions of the detection frame). Example node:
//   {"tag": "framing", "type": "varkon::UserFramingCalculator",
//    "inputs": {"frame_shape": [720, 1280], "high_frame_shape": [2160, 3840]}}
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "calculators/calculator_base.h"
#include "calculators/calculator_registry.h"
#include "framework/make_status.h"
#include "framing_engine/user_framing_engine.h"
#include "logging/log.h"

namespace varkon {

namespace {

constexpr int kAuxPreset = 3;
// In the face-led mode every sixth frame after a fresh detection is framed again.
constexpr int64_t kAuxDetectionInterval = 6;

const DataPacket& PortOf(const Interface* interface, const char* tag) {
  static const DataPacket kMissing(std::vector<double>{});
  const std::shared_ptr<DataPacket> packet = interface->Get(tag);
  return packet ? *packet : kMissing;
}

// A size the crop can be measured against: two finite values of at least one pixel.
bool IsFrameShape(const std::vector<double>& shape) {
  if (shape.size() != 2) return false;
  for (const double v : shape) {
    if (!std::isfinite(v) || v < 1.0) return false;
  }
  return true;
}

}  // namespace

// Open builds a new engine from the settings (and refuses a "miss" below 1, which would
// leave the engine without a history). Every Process applies the preset and the frame
// size; on a detection frame (a fresh "bbox", or in the face-led mode every sixth frame
// after one) the boxes go to the engine; then the crop steps and is published. A failed
// Process leaves both outputs empty.
class UserFramingCalculator : public CalculatorBase {
 public:
  static constexpr const char* kContract = R"({
    "inputs": {
      "min_size": 0.3,
      "margin_top": 0.1,
      "aux_margin_top": 0.05,
      "margin_bottom": 0.08,
      "aux_margin_bot": 0.03,
      "aux_det_thresh": 0.5,
      "margin_sides": 0.1,
      "aux_margin_sides": 0.01,
      "boundary_factor": 0.8,
      "speed": 60,
      "crop_preset": 1,
      "aux_fd_enabled": false,
      "small_motion_th": 10,
      "miss": 2,
      "adaptive_speed": true,
      "missing_strategy": "last",
      "frame_shape": [],
      "high_frame_shape": [],
      "detector_active": false,
      "num_det_hits": 2,
      "recenter": 2,
      "square": false,
      "aux_square": true,
      "square_alpha": 0.0,
      "aux_square_alpha": 0.4,
      "bbox": [],
      "face_bbox": [],
      "score": [],
      "index": []
    },
    "outputs": {
      "crop_rect": [],
      "crop_rect_ratio": []
    }
  })";

  Status Open(Interface* interface) override {
    auto number = [interface](const char* tag) { return PortOf(interface, tag).AsFloat(); };
    auto whole = [interface](const char* tag) { return PortOf(interface, tag).AsInt(); };
    auto flag = [interface](const char* tag) { return PortOf(interface, tag).AsBool(); };
    UserFramingConfig config;
    config.min_size = number("min_size");
    config.margin_top = number("margin_top");
    config.aux_margin_top = number("aux_margin_top");
    config.margin_bottom = number("margin_bottom");
    config.aux_margin_bot = number("aux_margin_bot");
    config.margin_sides = number("margin_sides");
    config.aux_margin_sides = number("aux_margin_sides");
    number("aux_det_thresh");  // read, as configurations expect, but nothing uses it
    config.boundary_factor = number("boundary_factor");
    config.speed = whole("speed");
    config.small_motion_th = whole("small_motion_th");
    config.miss = whole("miss");
    config.adaptive_speed = flag("adaptive_speed");
    config.missing_keep_last = PortOf(interface, "missing_strategy").ToString() != "center";
    config.recenter = number("recenter");
    config.square = flag("square");
    config.aux_square = flag("aux_square");
    config.square_alpha = number("square_alpha");
    config.aux_square_alpha = number("aux_square_alpha");
    if (config.miss < 1) {
      return MakeStatus<StatusCode::kCalculatorInitFailed>(
          "miss must be at least 1 detection frame, got {}", config.miss);
    }
    engine_ = std::make_unique<UserFramingEngine>(config);
    initialised_ = false;
    frame_counter_ = 0;
    return Status();
  }

  Status Process(Interface* interface) override {
    const DataPacket& bbox_port = PortOf(interface, "bbox");
    const std::vector<double> bbox = bbox_port.AsList();
    const std::vector<double> score = PortOf(interface, "score").AsList();
    const std::vector<double> index = PortOf(interface, "index").AsList();
    const std::vector<double> frame_shape = PortOf(interface, "frame_shape").AsList();
    const std::vector<double> high_frame_shape = PortOf(interface, "high_frame_shape").AsList();
    const std::vector<float> face_bbox = PortOf(interface, "face_bbox").AsVector<float>();
    const std::shared_ptr<DataPacket> crop_port = interface->Get("crop_rect");
    const std::shared_ptr<DataPacket> ratio_port = interface->Get("crop_rect_ratio");
    if (!crop_port || !crop_port->list_value || !ratio_port || !ratio_port->list_value) {
      return MakeStatus<StatusCode::kCalculatorAborted>("crop_rect outputs are not lists");
    }
    std::vector<double>& crop_rect = *crop_port->list_value;
    std::vector<double>& crop_ratio = *ratio_port->list_value;
    crop_rect.clear();
    crop_ratio.clear();
    const DataPacket& preset_port = PortOf(interface, "crop_preset");
    const double crop_preset = preset_port.AsNumber();
    const bool aux_fd_enabled = PortOf(interface, "aux_fd_enabled").AsBool();
    const bool fresh = bbox_port.state == PacketState::kReady;
    if (!engine_) return MakeStatus<StatusCode::kInvalidCall>("Process before Open");

    VARKON_LOG(kLogDebug, "crop_preset: {}, aux_fd_enabled: {}", crop_preset, aux_fd_enabled);
    engine_->SetPreset(preset_port.AsInt(), aux_fd_enabled);
    // Zero, negative or non-finite sizes would divide the published ratios by nothing.
    if (!IsFrameShape(frame_shape)) {
      return MakeStatus<StatusCode::kCalculatorAborted>("Invalid frame shape: [{:.0f}]",
                                                        fmt::join(frame_shape, ","));
    }
    const double width = frame_shape[1];
    const double height = frame_shape[0];
    engine_->SetFrameSize(static_cast<float>(width), static_cast<float>(height));
    VARKON_LOG(kLogDebug, "input size: [{:.4f}]", fmt::join(frame_shape, ","));

    primary_.clear();
    prepared_primary_.clear();
    aux_.clear();
    prepared_aux_.clear();
    if (fresh) {
      frame_counter_ = 0;
      VARKON_LOG(kLogTrace, "User framing active");
    }
    const bool aux_mode = aux_fd_enabled && crop_preset == kAuxPreset;
    const bool detection_frame =
        aux_mode ? frame_counter_ % kAuxDetectionInterval == 0 : frame_counter_ == 0;
    if (detection_frame) {
      if (bbox.size() != 4 * score.size()) {
        return MakeStatus<StatusCode::kCalculatorAborted>(
            "bbox size ({}) mismatches score size ({})", bbox.size(), score.size());
      }
      if (aux_mode) {
        VARKON_LOG(kLogDebug, "face_bbox.size(): {}", face_bbox.size());
        for (size_t i = 0; i + 4 <= face_bbox.size(); i += 4) {
          FramingDetection face;
          face.x1 = face_bbox[i];
          face.y1 = face_bbox[i + 1];
          face.x2 = face_bbox[i + 2];
          face.y2 = face_bbox[i + 3];
          primary_.push_back(face);
        }
      }
      for (size_t i = 0; i < score.size(); ++i) {
        FramingDetection person;
        person.x1 = static_cast<float>(bbox[4 * i] * width);
        person.y1 = static_cast<float>(bbox[4 * i + 1] * height);
        person.x2 = static_cast<float>(bbox[4 * i + 2] * width);
        person.y2 = static_cast<float>(bbox[4 * i + 3] * height);
        person.score = static_cast<float>(score[i]);
        (aux_mode ? aux_ : primary_).push_back(person);
      }
      engine_->AddDetections(primary_, &prepared_primary_, 0);
      engine_->AddDetections(aux_, &prepared_aux_, 1);
      if (!initialised_) {
        engine_->Initialize(prepared_primary_, prepared_aux_);
        initialised_ = true;
      }
      engine_->Update(prepared_primary_, prepared_aux_);
    }

    engine_->Step();
    ++frame_counter_;
    const FramingBox crop = engine_->GetCrop();
    crop_ratio = {crop.x1 / width, crop.y1 / height, crop.x2 / width, crop.y2 / height};
    if (high_frame_shape.size() == 2) {
      const double high_height = high_frame_shape[0];
      const double high_width = high_frame_shape[1];
      crop_rect = {crop_ratio[0] * high_width, high_height * crop_ratio[1],
                   crop_ratio[2] * high_width, high_height * crop_ratio[3]};
    } else {
      crop_rect = {crop.x1, crop.y1, crop.x2, crop.y2};
    }
    VARKON_LOG(kLogDebug, "user framing crop: [{:.4f}]", fmt::join(crop_rect, ","));
    return Status();
  }

 private:
  std::unique_ptr<UserFramingEngine> engine_;
  bool initialised_ = false;
  // Frames since the last fresh "bbox"; 64 bits, so it never wraps.
  int64_t frame_counter_ = 0;
  std::vector<FramingDetection> primary_, prepared_primary_;
  std::vector<FramingDetection> aux_, prepared_aux_;
};

VARKON_REGISTER_CALCULATOR(UserFramingCalculator);

}  // namespace varkon
