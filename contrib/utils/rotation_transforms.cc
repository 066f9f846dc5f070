/*
 * Computes where a turned picture lies in its frame and the matrices that map between the two.
 * BuildRotationLayout derives the size and margins, pairs the corners of both pictures and has
 * SolvePerspectiveTransform solve each pairing. The results are stored under the case numbers that
 * RotationCase returns, so the two numberings must stay in step.
 */
#include "contrib/utils/rotation_transforms.h"

#include <cmath>
#include <utility>

namespace varkon {

std::optional<StoredTransform> SolvePerspectiveTransform(const std::array<PointPair, 4>& pairs) {
  // Each pair gives two rows in h0..h7, with the right-hand side in column 8. Multiplying u by its
  // denominator moves h6 and h7 to the left, hence the -x·u and -y·u terms.
  float a[8][9] = {};
  for (size_t i = 0; i < 4; ++i) {
    const PointPair& p = pairs[i];
    float* ru = a[2 * i];
    float* rv = a[2 * i + 1];
    ru[0] = p.x, ru[1] = p.y, ru[2] = 1, ru[6] = -p.x * p.u, ru[7] = -p.y * p.u, ru[8] = p.u;
    rv[3] = p.x, rv[4] = p.y, rv[5] = 1, rv[6] = -p.x * p.v, rv[7] = -p.y * p.v, rv[8] = p.v;
  }
  for (int col = 0; col < 8; ++col) {
    int pivot = col;
    for (int row = col + 1; row < 8; ++row) {
      // The row swap is essential: a first point at (0, 0) puts a zero on the diagonal straight
      // away.
      if (std::fabs(a[row][col]) > std::fabs(a[pivot][col])) pivot = row;
    }
    // The largest remaining entry is 0, so there is no unique solution and the next step would
    // divide by it.
    if (a[pivot][col] == 0.0f) return std::nullopt;
    if (pivot != col) std::swap(a[pivot], a[col]);
    for (int row = col + 1; row < 8; ++row) {
      const float f = a[row][col] / a[col][col];
      for (int k = col; k < 9; ++k) a[row][k] -= f * a[col][k];
    }
  }
  float h[8];
  // Works upwards from h7, since each row depends only on the unknowns after it.
  for (int row = 7; row >= 0; --row) {
    float sum = a[row][8];
    for (int k = row + 1; k < 8; ++k) sum -= a[row][k] * h[k];
    h[row] = sum / a[row][row];
  }
  return StoredTransform{h[0], h[3], 0, h[1], h[4], 0, h[2], h[5], 1};
}

// Angles are not wrapped: 45, -90 and 450 all give 0. A half turn undoes itself, so reverse does
// not change case 2.
int32_t RotationCase(double angle, bool reverse) {
  if (angle > 45 && angle <= 135) return reverse ? 4 : 1;
  if (angle > 135 && angle <= 225) return 2;
  if (angle > 225 && angle <= 315) return reverse ? 5 : 3;
  return 0;
}

RotationLayout BuildRotationLayout(uint32_t width, uint32_t height) {
  RotationLayout layout;
  layout.width = width;
  layout.height = height;
  // For 1920 x 1080, 1166400 / 1920 = 607, cut to 592; the margin is 664 and the last column 1255.
  // Height <= width keeps the subtraction below from wrapping.
  layout.quarter_width = (height * height / width) / 16 * 16;
  layout.margin = (width - layout.quarter_width) >> 1;
  layout.last_column = static_cast<float>(layout.quarter_width + layout.margin) - 1.0f;
  const float w = static_cast<float>(width), h = static_cast<float>(height);
  const float m = static_cast<float>(layout.margin), e = layout.last_column;
  // The frame's corners, and the quarter-turned picture's corners in the order they take.
  const std::array<std::pair<float, float>, 4> frame = {{{0, 0}, {w, 0}, {w, h}, {0, h}}};
  const std::array<std::pair<float, float>, 4> turned = {{{e, 0}, {e, h}, {m, h}, {m, 0}}};
  const std::array<std::pair<float, float>, 4> half = {{{w, h}, {0, h}, {0, 0}, {w, 0}}};
  const std::array<std::pair<float, float>, 4> back = {{{m, h}, {m, 0}, {e, 0}, {e, h}}};
  auto solve = [&](const auto& from, const auto& to, int32_t which) {
    std::array<PointPair, 4> pairs;
    for (size_t i = 0; i < 4; ++i) {
      pairs[i] = {from[i].first, from[i].second, to[i].first, to[i].second};
    }
    // Degenerate corners leave the case out of the map, so a lookup may find nothing.
    if (std::optional<StoredTransform> t = SolvePerspectiveTransform(pairs)) {
      layout.transforms[which] = *t;
    }
  };
  solve(half, frame, 2);
  // A flat frame has no quarter turn: 1920 x 160 gives 13, cut to 0. Cases 4 and 5 swap the source
  // and target of 1 and 3, which makes them the inverses.
  if (layout.quarter_width > 0) {
    solve(turned, frame, 1);
    solve(frame, turned, 4);
    solve(back, frame, 3);
    solve(frame, back, 5);
  }
  layout.content_widths = {{1, layout.quarter_width}, {2, width}, {3, layout.quarter_width}};
  return layout;
}

}  // namespace varkon
