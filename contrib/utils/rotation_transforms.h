// The transforms of the quarter and half turns that the rotation calculator samples through:
// the plane perspective transform of four point pairs, and the five cases of a turned frame
// whose quarter-turned picture is scaled to the frame's height and centred.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>

namespace varkon {

// Nine floats h0, h3, 0, h1, h4, 0, h2, h5, 1: the affine part of the transform, column by
// column (h6 and h7, 0 for the turns, are dropped).
using StoredTransform = std::array<float, 9>;

struct PointPair {
  float x, y, u, v;
};

// Solves u = (h0 x + h1 y + h2) / (h6 x + h7 y + 1), v = (h3 x + h4 y + h5) / (...) for the
// four pairs by Gaussian elimination with partial pivoting in single precision; nothing when
// the points are degenerate.
std::optional<StoredTransform> SolvePerspectiveTransform(const std::array<PointPair, 4>& pairs);

// 1: a quarter turn (above 45 and up to 135 degrees), 2: a half turn (up to 225), 3: three
// quarters (up to 315); 4 and 5 turn cases 1 and 3 back. 0 outside (45, 315].
int32_t RotationCase(double angle, bool reverse);

// For a W x H picture: R = H * H / W truncated to a multiple of 16 (the quarter-turned width),
// m = (W - R) / 2 its left margin, e = R + m - 1 its last column.
struct RotationLayout {
  uint32_t width = 0, height = 0;
  uint32_t quarter_width = 0, margin = 0;
  float last_column = 0;
  // By case; cases of a quarter turn are missing when R is 0.
  std::map<int32_t, StoredTransform> transforms;
  // Cases 1 to 3: the width of the picture inside the output.
  std::map<int32_t, uint32_t> content_widths;
};

// Needs 0 < H <= W (the caller refuses other frames).
RotationLayout BuildRotationLayout(uint32_t width, uint32_t height);

}  // namespace varkon
