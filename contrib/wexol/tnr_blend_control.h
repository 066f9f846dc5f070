// The host side of the blend stage between frames: the blend coefficients that follow the
// statistics histograms, the global protection gain from the summed confidence, and the
// start values of the feedback table that turns recursive similarity into blend weights.
#pragma once

#include <cstdint>

namespace varkon {

inline constexpr int kBlendStatBins = 64;
inline constexpr int kFeedbackTableSize = 256;

// Entry i of the feedback table: the reference's weight in 1/1024 after i/8 similar frames,
// 0 up to i = 8 (16 gives 512, 255 gives 992).
uint16_t FeedbackTableStart(int i);

// The coefficient that maps statistics bin k (0 .. 62) to full confidence:
// min(2047, round(16384 / (k + 8))).
int32_t CoefficientTarget(int k);

// Moves each coefficient half way to the target of the bin at which its histogram's running
// sum first exceeds 1/256 of the counted pixels (bin 62's target when it never does). An empty
// first histogram changes nothing. Logs each step at trace level with the previous frame id.
void UpdateBlendCoefficients(const int32_t* const histograms[3], int32_t coeffs[3],
                             int32_t previous_frame_id);

// The gain (0 .. 256) of the confidence from the mean confidence m of the last frame, which
// the knees k0 .. k2 and slopes s0, s1 shape: 0 up to k0, rising to 256 above k2, and never
// outside 0 .. 256.
int32_t GlobalProtectionGain(int32_t inv_num_pixels, int32_t confidence_sum, const int32_t knees[3],
                             const int32_t slopes[2]);

}  // namespace varkon
