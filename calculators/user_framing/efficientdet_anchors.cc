/*
 * Lays anchors at the centres of square grid cells, level by level, and counts them by formula.
 * The count must match a quarter of the generated list's length, so the bounds in both functions
 * have to change together.
 */
#include "calculators/user_framing/efficientdet_anchors.h"

#include <cmath>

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

double CountAnchors(const AnchorSettings& settings, double height, double width) {
  // The positions y = s/2, s/2 + s, ... below the side.
  const auto positions = [](double side, double s) {
    // For side 512 and s 8 the positions run from 4 to 508: ceil(508 / 8) = 64. The guard stops
    // two negative sides from multiplying into a positive count.
    return side > s * 0.5 ? std::ceil((side - s * 0.5) / s) : 0.0;
  };
  double count = 0;
  for (const double s : settings.strides) count += positions(height, s) * positions(width, s);
  return count * static_cast<double>(settings.scales.size()) *
         static_cast<double>(settings.ratios.size());
}

}  // namespace varkon
