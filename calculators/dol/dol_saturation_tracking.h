// Where the long exposure saturates, tracked from frame to frame: the first distance bins
// whose tuning values pass 2048 and 1024 place the full level and the bias, which move toward
// them faster when the change is large.
#pragma once

#include <cstdint>

namespace varkon::dol {

struct SaturationTrack {
  int32_t full = 2048;
  int32_t bias = 2048;
  int32_t coefficient = 64;
};

// One frame's step from the 32 values of "d_ml". When the tracked full level and bias
// meet, the coefficient has no value and keeps its previous one.
SaturationTrack TrackSaturation(const SaturationTrack& previous, const int32_t (&d_ml)[32],
                                int32_t bpp, int32_t update_limit, int32_t transition);

// 65536 / d_ml to the nearest integer: 4095 above that, 0 for a value of 0 (or below 1).
int32_t DistanceReciprocal(int32_t d_ml);

}  // namespace varkon::dol
