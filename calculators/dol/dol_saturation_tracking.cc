/*
 * Steps the saturation track in integer arithmetic: bins found in the tuning values become target
 * levels at the sensor's bit depth, and the previous levels move toward them by a weight out of
 * 256. No state is kept here, so the caller must pass each result into the next call.
 */
#include "calculators/dol/dol_saturation_tracking.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace varkon::dol {
namespace {

// Rounds to nearest from a 17-bit scale: at 12 bits, bin 31 gives (126976 + 16) >> 5 = 3968.
int64_t ToSensorBits(int64_t v, int32_t bpp) {
  if (bpp >= 17) return v * (int64_t{1} << std::min(bpp - 17, 30));
  const int32_t shift = 17 - bpp;
  return (v + (int64_t{1} << (shift - 1))) >> shift;
}

int64_t RoundShift(int64_t v, int32_t shift) {
  if (shift <= 0) return v * (int64_t{1} << std::min(-shift, 30));
  return (v + (int64_t{1} << (shift - 1))) >> shift;
}

int32_t FirstAbove(const int32_t (&d_ml)[32], int32_t level) {
  for (int32_t p = 0; p < 32; ++p) {
    if (d_ml[p] > level) return p;
  }
  return 31;
}

}  // namespace

SaturationTrack TrackSaturation(const SaturationTrack& previous, const int32_t (&d_ml)[32],
                                int32_t bpp, int32_t update_limit, int32_t transition) {
  const int32_t i2048 = FirstAbove(d_ml, 2048);
  const int32_t i1024 = FirstAbove(d_ml, 1024);
  const int64_t a = ToSensorBits(int64_t{i2048} * 4096, bpp);
  // Keeps the bias target at least two bins below the full level's, even when one bin passes both
  // thresholds.
  const int64_t b = ToSensorBits(int64_t{std::min(i1024, i2048 - 2)} * 4096, bpp);
  const int64_t diff = a - previous.full;
  const int64_t m = RoundShift(std::llabs(diff), diff >= 1 ? bpp - 4 : bpp - 5);
  // The weight runs from update_limit for no step to 256 from four steps on.
  const int64_t w = ((std::min<int64_t>(m, 4) * (256 - update_limit) + 2) >> 2) + update_limit;
  const int64_t full = ((diff * w + 128) >> 8) + previous.full;
  // The cap holds the bias to transition / 128 of the full level: 2608 at 16 allows 326.
  const int64_t bias = std::min((((b - previous.bias) * w + 128) >> 8) + previous.bias,
                                (full * transition + 64) >> 7);
  SaturationTrack next;
  next.coefficient = full != bias
                         ? static_cast<int32_t>(std::clamp<int64_t>(32768 / (full - bias), 0, 1023))
                         : previous.coefficient;
  next.bias = static_cast<int32_t>(std::clamp<int64_t>(bias, -4096, 4095));
  next.full = static_cast<int32_t>(std::clamp<int64_t>(full, 0, 4095));
  return next;
}

int32_t DistanceReciprocal(int32_t d_ml) {
  if (d_ml < 1) return 0;
  const double r = std::round(65536.0 / d_ml);
  return r > 4095 ? 4095 : static_cast<int32_t>(r);
}

}  // namespace varkon::dol
