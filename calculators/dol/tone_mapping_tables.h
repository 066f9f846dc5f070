// The host-side tables of the global tone mapping: the inverse tone curve (257 levels and a
// guard) derived from the gain table, and the normalised colour matrices.
#pragma once

#include <cstddef>

namespace varkon {

inline constexpr size_t kGainEntries = 2050;  // 0..2048 and the guard
inline constexpr size_t kCurveEntries = 258;  // 0..256 and the guard

// curve[k] = the input level at which the tone curve T(i) = (8i/2048 x gain[8i] / last_gain)^gamma
// reaches k/256, by linear interpolation between its samples. The divisor is the last gain
// value the kernel divides by; samples outside [0, 1] (or not numbers) are held inside, so
// every entry written lies in [0, 1] and nothing is written past entry 256. Entries that no
// interval reaches keep their values.
void InverseToneCurve(const float* gain, float last_gain, float gamma, float* curve);

// Every entry divided by the first one; false (and the matrix unchanged) when that is 0 or
// any entry is not finite.
bool NormaliseByFirstEntry(float (&matrix)[9]);
// Every entry divided by the sum of the first row; false (unchanged) as above.
bool NormaliseByFirstRowSum(float (&matrix)[9]);

}  // namespace varkon
