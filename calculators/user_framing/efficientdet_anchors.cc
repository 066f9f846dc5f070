#include "calculators/user_framing/efficientdet_anchors.h"

namespace varkon {

std::vector<double> GenerateAnchors(const AnchorSettings& settings, double height, double width) {
  std::vector<double> anchors;
  for (const double s : settings.strides) {
    for (double y = s * 0.5; y < height; y += s) {
      for (double x = s * 0.5; x < width; x += s) {
        for (const double k : settings.scales) {
          const double base = s * settings.anchor_scale * k;
          for (const auto& [rw, rh] : settings.ratios) {
            anchors.insert(anchors.end(),
                           {x / width, y / height, base * rw / width, base * rh / height});
          }
        }
      }
    }
  }
  return anchors;
}

}  // namespace varkon
