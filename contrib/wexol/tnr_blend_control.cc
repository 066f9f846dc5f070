/*
 * Turns the statistics of one frame into blend settings using rounded, saturating integer
 * arithmetic. The functions keep no state of their own: UpdateBlendCoefficients moves the caller's
 * coefficients towards values from CoefficientTarget, and the others compute a result from their
 * arguments alone.
 */
#include "contrib/wexol/tnr_blend_control.h"

#include <algorithm>
#include <cmath>

#include "logging/log.h"

namespace varkon {
namespace {
constexpr int kCountedBins = kBlendStatBins - 1;  // the last bin holds the pixels not counted
constexpr int64_t kPartialSumLimit = (1 << 20) - 1;
}  // namespace

uint16_t FeedbackTableStart(int i) {
  // Also keeps i = 0 away from the division below. The first non-zero entry is i = 9: 1024 / 9 =
  // 113.8, rounded to 114.
  if (i <= 8) return 0;
  return static_cast<uint16_t>(std::floor(1024.0 * (1.0 - 8.0 / i) + 0.5));
}

int32_t CoefficientTarget(int k) {
  return std::min(2047, static_cast<int32_t>(std::lround(16384.0 / (k + 8))));
}

void UpdateBlendCoefficients(const int32_t* const histograms[3], int32_t coeffs[3],
                             int32_t previous_frame_id) {
  int64_t total = 0;
  for (int b = 0; b < kCountedBins; ++b) {
    total = std::min(total + histograms[0][b], kPartialSumLimit);
  }
  if (total < 1) return;
  // Histogram 0 sets the threshold for all three. 1000 pixels give 1128 >> 8 = 4; fewer than 128
  // give 0, so the first bin with a vote is taken.
  const int64_t threshold = (total + 128) >> 8;
  for (int c = 0; c < 3; ++c) {
    int k = kCountedBins;
    int64_t running = 0;
    for (int b = 0; b < kCountedBins; ++b) {
      running += histograms[c][b];
      if (running > threshold) {
        k = b;
        break;
      }
    }
    const int32_t target = CoefficientTarget(std::min(k, kCountedBins - 1));
    // The added 1 rounds up, so a coefficient at its target stays there: (1024 + 1 + 1024) >> 1 =
    // 1024.
    coeffs[c] = static_cast<int32_t>((int64_t{coeffs[c]} + 1 + target) >> 1);
    VARKON_LOG(kLogTrace, "Check last frame coeffs, frame_ID - 1:{:d}", previous_frame_id);
    VARKON_LOG(kLogTrace, "BCBlend: agr = {:d}; LUT new_coeff = {:d}, m_coeffs={:d}", c, target,
               coeffs[c]);
  }
}

int32_t GlobalProtectionGain(int32_t inv_num_pixels, int32_t confidence_sum, const int32_t knees[3],
                             const int32_t slopes[2]) {
  // inv_num_pixels carries 20 fractional bits: 2^18 times a sum of 640 gives a mean of 160.
  const int64_t scaled = (int64_t{inv_num_pixels} * confidence_sum + (1 << 19)) >> 20;
  const float m = static_cast<float>(std::clamp<int64_t>(scaled, 0, 255));
  const float k0 = static_cast<float>(knees[0]);
  const float k1 = static_cast<float>(knees[1]);
  const float k2 = static_cast<float>(knees[2]);
  // Slopes that do not fit the knees keep the gain within 0 .. 256, and outlandish ones
  // saturate instead of overflowing the conversion.
  auto step = [](float v) {
    return static_cast<int32_t>(std::clamp<int64_t>(
        (static_cast<int64_t>(std::clamp(std::trunc(v), -1.0e9f, 1.0e9f)) + 128) >> 8, 0, 256));
  };
  if (m <= k0) return 0;
  if (m <= k1) return step((m - k0) * static_cast<float>(slopes[0]));
  // Measured back from k2, so the curve meets 256 there whatever the slope. With k2 = 220, slope
  // 1170 and m = 200, the step is 91 and the gain 165.
  if (m <= k2) return 256 - step((k2 - m) * static_cast<float>(slopes[1]));
  return 256;
}

}  // namespace varkon
