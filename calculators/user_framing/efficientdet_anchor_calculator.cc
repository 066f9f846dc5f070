// EfficientdetAnchorCalculator: the anchor boxes of an EfficientDet-style detector for the
// network input size, recomputed only when the size changes.
//
// Ports: inputs "anchor_scale" (number), "pyramid_levels" (list; used when "strides" is
// empty, stride 2^level), "strides" (list, pixels, at least 1 each), "scales" (list of
// octave scales), "ratios" (flat list of width/height factor pairs) and "image_size"
// ([height, width]); output "anchors" (4 normalised numbers per anchor: centre x, centre y,
// width, height). Example node:
//   {"tag": "anchors", "type": "varkon::EfficientdetAnchorCalculator",
//    "inputs": {"image_size": [512, 512]}}
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "calculators/calculator_base.h"
#include "calculators/calculator_registry.h"
#include "calculators/user_framing/efficientdet_anchors.h"
#include "framework/make_status.h"
#include "logging/log.h"

namespace varkon {

namespace {

std::vector<double> ListOf(const Interface* interface, const char* tag) {
  const std::shared_ptr<DataPacket> packet = interface->Get(tag);
  return packet ? packet->AsList() : std::vector<double>();
}

// A NaN differs from everything, itself included.
bool SameSize(const std::vector<double>& a, const std::vector<double>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (!(a[i] == b[i])) return false;
  }
  return true;
}

}  // namespace

// Open reads the settings and fails (-8) for an odd "ratios" list or a stride below one
// pixel, which would make the anchors grow without bound; it makes the anchors when the
// size is already known, and fails (-8) for a side beyond 4096 pixels (or not a number) or
// more than 2^22 anchors. Process regenerates them when "image_size" changed; a size that
// is not exactly [height, width], or beyond those bounds, leaves "anchors" empty. Never
// fails in Process.
class EfficientdetAnchorCalculator : public CalculatorBase {
 public:
  static constexpr const char* kContract = R"({
    "inputs": {
      "anchor_scale": 4,
      "pyramid_levels": [3, 4, 5, 6, 7],
      "strides": [],
      "scales": [1, 1.2599, 1.5874],
      "ratios": [1, 1, 1.4, 0.7, 0.7, 1.4],
      "image_size": []
    },
    "outputs": {"anchors": []}
  })";

  Status Open(Interface* interface) override {
    const std::vector<double> levels = ListOf(interface, "pyramid_levels");
    settings_ = AnchorSettings();
    settings_.strides = ListOf(interface, "strides");
    settings_.scales = ListOf(interface, "scales");
    const std::vector<double> ratios = ListOf(interface, "ratios");
    image_size_ = ListOf(interface, "image_size");
    const std::shared_ptr<DataPacket> scale = interface->Get("anchor_scale");
    settings_.anchor_scale = scale ? scale->AsNumber() : 4.0;
    if (settings_.strides.empty()) {
      for (const double level : levels) settings_.strides.push_back(std::pow(2.0, level));
    }
    if (ratios.size() % 2 != 0) {
      return MakeStatus<StatusCode::kCalculatorInitFailed>(
          "The size of ratios must be even! (a pair of w/h)");
    }
    for (size_t i = 0; i < ratios.size(); i += 2)
      settings_.ratios.emplace_back(ratios[i], ratios[i + 1]);
    for (const double stride : settings_.strides) {
      if (!(stride >= 1.0)) {
        return MakeStatus<StatusCode::kCalculatorInitFailed>(
            "Every stride must be at least 1 pixel: [{}]", fmt::join(settings_.strides, ","));
      }
    }
    if (!image_size_.empty()) {
      VARKON_RETURN_IF_ERROR(CheckSize());
      Generate(interface);
    }
    return Status();
  }

  Status Process(Interface* interface) override {
    std::vector<double> size = ListOf(interface, "image_size");
    if (SameSize(size, image_size_)) return Status();
    image_size_ = std::move(size);
    Generate(interface);
    return Status();
  }

 private:
  void Generate(Interface* interface) {
    const std::shared_ptr<DataPacket> out = interface->Get("anchors");
    if (!out || !out->list_value) return;
    if (image_size_.size() != 2) {
      VARKON_LOG(kLogWarn, "image_size must be [height, width]: [{}]", fmt::join(image_size_, ","));
      out->list_value->clear();
      return;
    }
    if (const Status bounded = CheckSize(); !bounded.ok()) {
      out->list_value->clear();
      return;
    }
    *out->list_value = GenerateAnchors(settings_, image_size_[0], image_size_[1]);
  }

  // Sides beyond the bound, or not finite, would loop for ever or take gigabytes.
  Status CheckSize() const {
    if (image_size_.size() != 2) return Status();
    for (const double side : image_size_) {
      if (!(side <= kMaxAnchorImageSide)) {
        return MakeStatus<StatusCode::kCalculatorInitFailed>(
            "image_size [{}] has a side beyond {} pixels", fmt::join(image_size_, ","),
            kMaxAnchorImageSide);
      }
    }
    if (const double count = CountAnchors(settings_, image_size_[0], image_size_[1]);
        count > kMaxAnchors) {
      return MakeStatus<StatusCode::kCalculatorInitFailed>(
          "image_size [{}] makes {} anchors, more than {}", fmt::join(image_size_, ","), count,
          kMaxAnchors);
    }
    return Status();
  }

  AnchorSettings settings_;
  std::vector<double> image_size_;
};

VARKON_REGISTER_CALCULATOR(EfficientdetAnchorCalculator);

}  // namespace varkon
