// The sharpener's noise table as its kernels take it: entries limited to 2 .. 2047, their
// floor(log2) and reciprocal mantissas R[x] = floor(126 x 2^e / m + 0.5), so that the signal
// metric needs no division by a table value.
#pragma once

#include <cstdint>

namespace varkon {

inline constexpr int kNoiseTableSize = 16;

struct NoiseTable {
  int32_t lut[kNoiseTableSize];
  int32_t lg[kNoiseTableSize];
  int32_t rm[kNoiseTableSize];
};

// R[x] for 2 <= x <= 2047: L = floor(log2 x), s = max(0, L - 6), m = x >> s, e = L - s.
int32_t ReciprocalMantissa(int32_t x);
NoiseTable MakeNoiseTable(const int32_t (&values)[kNoiseTableSize]);

}  // namespace varkon
