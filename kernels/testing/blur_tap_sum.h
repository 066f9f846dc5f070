// How the Gaussian blur kernels add up a pixel's weighted taps, for the scalar references of
// their tests. 8-bit images with weights symmetric bit for bit fold each pair of taps at the
// same distance from the centre into one product of their (exact) sum; every other blur adds
// its products in tap order.
#pragma once

#include <cstring>

namespace varkon::testing {

inline bool SymmetricTaps(const float* taps, int radius) {
  for (int k = 0; k < radius; ++k) {
    if (std::memcmp(&taps[k], &taps[2 * radius - k], sizeof(float)) != 0) return false;
  }
  return true;
}

// The sum over k of taps[k] at(k) for k = 0 .. 2 radius. Folded: the centre's product first,
// then taps[radius - j] (at(radius - j) + at(radius + j)) added for j = 1 .. radius.
template <class At>
float TapSum(const float* taps, int radius, bool folded, const At& at) {
  if (folded) {
    float sum = taps[radius] * at(radius);
    for (int j = 1; j <= radius; ++j) sum += taps[radius - j] * (at(radius - j) + at(radius + j));
    return sum;
  }
  float sum = 0.0f;
  for (int k = 0; k <= 2 * radius; ++k) sum += taps[k] * at(k);
  return sum;
}

}  // namespace varkon::testing
