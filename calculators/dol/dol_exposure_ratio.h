// The integer arithmetic of the HDR normalisation stage: its sizes and level constants, and
// how the per-channel exposure ratio (a slope with 10 and a bias with 3 fractional bits)
// follows white-balance changes and new linear fits.
#pragma once

#include <cstdint>

namespace varkon::dol {

inline constexpr int32_t kSlopeMax = 131071;    // 17 bits
inline constexpr int32_t kBiasMin = -524288;    // 19 bits
inline constexpr int32_t kBiasMax = 524287;
// The merge's kernels halve each Bayer channel once, and the blend works at that ratio.
inline constexpr int32_t kLogDownscaleRatio = 2;

struct DolSizes {
  uint32_t width = 1928, height = 1088;  // full size
  uint32_t w2 = 964, h2 = 544;           // downscaled
  uint32_t distance_width = 482, distance_height = 272;
  uint32_t luma_width = 482, luma_height = 272;
  uint32_t scratch_width = 976, scratch_height = 832;  // 16-bit elements
};
DolSizes ComputeSizes(uint32_t width, uint32_t height, int32_t ratio = kLogDownscaleRatio);

struct DolLevels {
  int32_t high = 3072;  // fit samples of the long image lie below this level...
  int32_t low = 256;    // ...and above this one
  int32_t luma_shift = 4;
};
DolLevels ComputeLevels(int32_t bpp, int32_t ratio = kLogDownscaleRatio);

// 2^20 / slope to the nearest integer; a slope below 1 counts as 1, so the reciprocal is
// always defined.
int32_t ReciprocalSlope(int32_t slope);

// The slope and bias scaled by this frame's gain over the previous frame's, about the
// pedestal. A previous gain that is not positive (or a ratio that is not finite) leaves
// them as they are.
struct SlopeBias {
  int32_t slope;
  int32_t bias;
};
SlopeBias ScaleByGain(int32_t slope, int32_t bias, int32_t gain, int32_t previous_gain,
                      int32_t pedestal);

// One channel's step toward a new fit (ns, nb): m counts the relative change in sixteenths
// (halves up, at most 4), w = ((256 - limit) × m + 2) / 4 + limit is the weight of 256.
struct EtrStep {
  int32_t slope;
  int32_t bias;
  int32_t change;  // d, in 1/1024
  int32_t m;
  int32_t weight;
};
EtrStep StepTowardFit(int32_t fit_slope, int32_t fit_bias, int32_t slope, int32_t bias,
                      int32_t reciprocal, int32_t update_limit);
// The smooth fit's step: a fixed weight of update_limit / 256.
SlopeBias BlendSmoothFit(int32_t fit_slope, int32_t fit_bias, int32_t slope, int32_t bias,
                         int32_t update_limit);

// The short image's level at which the long one (slope, offset with the given fraction bits)
// saturates at 2^bpp, less the pedestal; a level below the pedestal gives 32767.
int32_t SaturationLevel(int32_t bpp, int32_t slope, int32_t offset, int32_t slope_fraction_bits,
                        int32_t offset_fraction_bits, int32_t pedestal);

}  // namespace varkon::dol
