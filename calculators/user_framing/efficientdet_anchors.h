// The anchor boxes of an EfficientDet-style detector over a network input size.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

namespace varkon {

struct AnchorSettings {
  double anchor_scale = 4.0;                      // base anchor size in strides
  std::vector<double> strides;                    // pixels per feature cell, per level
  std::vector<double> scales;                     // octave scales
  std::vector<std::pair<double, double>> ratios;  // (width factor, height factor)
};

// 4 numbers per anchor (centre x, centre y, width, height, normalised by the input size):
// levels one after another, positions row by row, and per position every scale with every
// ratio (ratios inner). Strides must be positive; an empty or inverted size gives none.
std::vector<double> GenerateAnchors(const AnchorSettings& settings, double height, double width);

// How many anchors GenerateAnchors makes for the size, counted without making them.
double CountAnchors(const AnchorSettings& settings, double height, double width);

// The largest input side and anchor count the anchors are made for (about 130 MB of them):
// a preset beyond would hold the thread that opens the graph for minutes and take gigabytes.
inline constexpr double kMaxAnchorImageSide = 4096;
inline constexpr double kMaxAnchors = 1 << 22;

}  // namespace varkon
