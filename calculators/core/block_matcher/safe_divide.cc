/*
 * Divides in double precision, with both overloads passing their denominator through one guard
 * that keeps it away from zero.
 */
#include "calculators/core/block_matcher/safe_divide.h"

#include <cmath>
#include <limits>

namespace varkon {
namespace {

double Guarded(double denominator) {
  constexpr double kEpsilon = std::numeric_limits<double>::epsilon();
  if (std::fabs(denominator) > kEpsilon) return denominator;
  // Negative zero is not below 0, so it becomes the positive epsilon.
  return denominator < 0 ? -kEpsilon : kEpsilon;
}

}  // namespace

double SafeDivide(int32_t numerator, double denominator) {
  return static_cast<double>(numerator) / Guarded(denominator);
}

double SafeDivide(uint64_t numerator, uint64_t denominator) {
  return static_cast<double>(numerator) / Guarded(static_cast<double>(denominator));
}

}  // namespace varkon
