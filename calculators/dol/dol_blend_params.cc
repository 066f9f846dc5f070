/*
 * Derives the blend's border sizes and saturation settings with stateless integer arithmetic.
 */
#include "calculators/dol/dol_blend_params.h"

#include <algorithm>

namespace varkon::dol {

BlendBorders ComputeBorders(uint32_t width, uint32_t height, uint32_t tile_x, uint32_t tile_y) {
  const uint32_t rows = tile_y * 4, cols = tile_x * 4;
  // An exact multiple ends in a full tile, not an empty one: height 48 with 8 rows gives 8 + 2 =
  // 10. Both tile sizes must be nonzero.
  const uint32_t last_rows = height % rows == 0 ? rows : height % rows;
  const uint32_t last_cols = width % cols == 0 ? cols : width % cols;
  return {static_cast<int32_t>(last_rows + 2), static_cast<int32_t>(last_cols + 2)};
}

ShortSaturation ComputeShortSaturation(const int32_t (&slope)[4], const int32_t (&reciprocal)[4],
                                       const int32_t (&bias)[4], int32_t coefficient,
                                       int32_t saturation_bias) {
  ShortSaturation s{};
  for (int c = 0; c < 4; ++c) {
    s.weight[c] = static_cast<int32_t>(
        std::clamp<int64_t>((int64_t{reciprocal[c]} * coefficient + 512) >> 10, 0, 255));
    // Each term is rounded to whole units before the sum is limited, so a strongly negative bias
    // gives 0.
    s.level[c] = static_cast<int32_t>(std::clamp<int64_t>(
        ((int64_t{slope[c]} * saturation_bias + 512) >> 10) + ((int64_t{bias[c]} + 4) >> 3), 0,
        16383));
  }
  return s;
}

}  // namespace varkon::dol
