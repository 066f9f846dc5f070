/*
 * Derives buffer sizes and level constants, and moves a channel's slope and bias when the gain
 * changes or a new fit arrives. The functions keep no state, so the caller passes the current pair
 * in and keeps the result. Each returned slope and bias pair is clamped to the header's limits.
 */
#include "calculators/dol/dol_exposure_ratio.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace varkon::dol {
namespace {

// Halves round upward, also for negative values: -3 shifted by 1 gives -1. A shift of zero or less
// multiplies instead.
int64_t RoundShiftRight(int64_t v, int32_t shift) {
  if (shift <= 0) return v * (int64_t{1} << -shift);
  return (v + (int64_t{1} << (shift - 1))) >> shift;
}

int32_t ClampSlope(int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v, 0, kSlopeMax)); }
int32_t ClampBias(int64_t v) {
  return static_cast<int32_t>(std::clamp<int64_t>(v, kBiasMin, kBiasMax));
}

}  // namespace

DolSizes ComputeSizes(uint32_t width, uint32_t height, int32_t ratio) {
  DolSizes s;
  s.width = width;
  s.height = height;
  // The ratio must be at least 1; ratio 2 halves each side.
  s.w2 = width >> (ratio - 1);
  s.h2 = height >> (ratio - 1);
  s.distance_width = s.w2 / 2;
  s.distance_height = s.h2 / 2;
  s.luma_width = width / 4;
  s.luma_height = height / 4;
  s.scratch_width = (s.w2 + 15) / 16 * 16;
  // Six rows for each started group of four, then up to the next multiple of 64, even from an
  // exact one: 544 gives 816, then 832.
  s.scratch_height = (((s.h2 + 3) / 4) * 6 + 64) & ~uint32_t{63};
  return s;
}

DolLevels ComputeLevels(int32_t bpp, int32_t ratio) {
  DolLevels l;
  // 10 bits shift by 2, giving 768 and 64; depths above 12 keep the 12-bit levels.
  const int32_t down = std::clamp(12 - bpp, 0, 31);
  l.high = 3072 >> down;
  l.low = 256 >> down;
  l.luma_shift = bpp - 12 + 2 * ratio;
  return l;
}

int32_t ReciprocalSlope(int32_t slope) {
  return static_cast<int32_t>(std::round(1048576.0f / static_cast<float>(std::max(slope, 1))));
}

SlopeBias ScaleByGain(int32_t slope, int32_t bias, int32_t gain, int32_t previous_gain,
                      int32_t pedestal) {
  if (previous_gain <= 0) return {ClampSlope(slope), ClampBias(bias)};
  const float r = static_cast<float>(gain) / static_cast<float>(previous_gain);
  if (!std::isfinite(r)) return {ClampSlope(slope), ClampBias(bias)};
  const float scaled = std::clamp(static_cast<float>(slope) * r, -1e9f, 1e9f);
  // The factor 8 brings the pedestal to the bias's 3 fractional bits. Limiting before the cast
  // matters, as converting an out-of-range float to an integer is undefined.
  const double b = std::clamp((1.0 - r) * pedestal * 8 + static_cast<double>(bias) * r, -1e9, 1e9);
  return {ClampSlope(static_cast<int64_t>(std::round(scaled))),
          ClampBias(static_cast<int64_t>(std::round(b)))};
}

EtrStep StepTowardFit(int32_t fit_slope, int32_t fit_bias, int32_t slope, int32_t bias,
                      int32_t reciprocal, int32_t update_limit) {
  const int64_t ns = std::clamp(fit_slope, 0, kSlopeMax);
  const int64_t nb = std::clamp(fit_bias, kBiasMin, kBiasMax);
  EtrStep step;
  // The reciprocal must belong to the current slope. With slope and reciprocal 1024, a fit of 1152
  // and limit 64, change is 128, m is 2, weight is 160 and the slope moves to 1104.
  step.change = static_cast<int32_t>(((ns * reciprocal + 512) >> 10) - 1024);
  step.m = std::min((std::abs(step.change) + 32) >> 6, 4);
  step.weight = (((256 - update_limit) * step.m + 2) >> 2) + update_limit;
  step.slope = ClampSlope((((ns - slope) * step.weight + 128) >> 8) + slope);
  step.bias = ClampBias((((nb - bias) * step.weight + 128) >> 8) + bias);
  return step;
}

SlopeBias BlendSmoothFit(int32_t fit_slope, int32_t fit_bias, int32_t slope, int32_t bias,
                         int32_t update_limit) {
  const int64_t ns = std::clamp(fit_slope, 0, kSlopeMax);
  const int64_t nb = std::clamp(fit_bias, kBiasMin, kBiasMax);
  // A limit of 0 keeps an in-range pair, and 256 lands on the clamped fit.
  return {ClampSlope((((ns - slope) * update_limit + 128) >> 8) + slope),
          ClampBias((((nb - bias) * update_limit + 128) >> 8) + bias)};
}

int32_t SaturationLevel(int32_t bpp, int32_t slope, int32_t offset, int32_t slope_fraction_bits,
                        int32_t offset_fraction_bits, int32_t pedestal) {
  // Shifting by the difference leaves t with the offset's fraction bits, so the two can be added
  // before the final rounding.
  const int64_t t = RoundShiftRight((int64_t{1} << std::clamp(bpp, 0, 30)) * slope,
                                    slope_fraction_bits - offset_fraction_bits);
  const int64_t u = t + offset;
  const int64_t level = RoundShiftRight(u, offset_fraction_bits);
  const int64_t above = level - pedestal;
  // Compared as unsigned: a negative difference is larger than any level.
  return above < 0 ? 32767 : static_cast<int32_t>(std::min<int64_t>(above, 32767));
}

}  // namespace varkon::dol
