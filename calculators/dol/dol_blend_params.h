// The integer settings of the HDR blend: the border rows and columns of the final blend's
// last tiles, and where each channel of the short image starts to saturate.
#pragma once

#include <cstdint>

namespace varkon::dol {

// (H mod (tile_y × 4), or tile_y × 4 when 0) + 2 and the same for the columns.
struct BlendBorders {
  int32_t last_rows;
  int32_t last_cols;
};
BlendBorders ComputeBorders(uint32_t width, uint32_t height, uint32_t tile_x = 8,
                            uint32_t tile_y = 2);

struct ShortSaturation {
  int32_t weight[4];
  int32_t level[4];
};
// From the exposure ratio (slope, reciprocal and bias per channel) and the long image's
// saturation coefficient and bias.
ShortSaturation ComputeShortSaturation(const int32_t (&slope)[4], const int32_t (&reciprocal)[4],
                                       const int32_t (&bias)[4], int32_t coefficient,
                                       int32_t saturation_bias);

}  // namespace varkon::dol
