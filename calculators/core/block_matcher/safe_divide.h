// SafeDivide: a division whose denominator is never nearer to zero than the double
// epsilon.
#pragma once

#include <cstdint>

namespace varkon {

// A denominator of magnitude at most the epsilon becomes the epsilon with its sign (0
// becomes +epsilon), so 0 / 0 is 0 and x / 0 a large finite quotient.
double SafeDivide(int32_t numerator, double denominator);
double SafeDivide(uint64_t numerator, uint64_t denominator);

}  // namespace varkon
