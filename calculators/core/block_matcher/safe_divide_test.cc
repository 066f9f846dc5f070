/*
 * Checks the quotients around zero, on both sides of the epsilon, and for counts too large for a
 * signed 64-bit integer.
 */
#include "calculators/core/block_matcher/safe_divide.h"

#include <limits>

#include <gtest/gtest.h>

namespace varkon {
namespace {

constexpr double kEpsilon = 2.220446049250313e-16;

TEST(SafeDivideTest, DenominatorsNearZeroBecomeEpsilonWithTheirSign) {
  // Ties the literal to the library's value, so the expected quotients below use the same epsilon
  // as the code.
  static_assert(std::numeric_limits<double>::epsilon() == kEpsilon);
  EXPECT_EQ(SafeDivide(uint64_t{5}, uint64_t{0}), 5 / kEpsilon);
  EXPECT_EQ(SafeDivide(uint64_t{0}, uint64_t{0}), 0.0);
  EXPECT_EQ(SafeDivide(uint64_t{3}, uint64_t{2}), 1.5);
  EXPECT_EQ(SafeDivide(int32_t{5}, 0.0), 5 / kEpsilon);
  EXPECT_EQ(SafeDivide(int32_t{5}, -0.0), 5 / kEpsilon);
  EXPECT_EQ(SafeDivide(int32_t{5}, -1e-17), -5 / kEpsilon);
  EXPECT_EQ(SafeDivide(int32_t{-6}, 1e-20), -6 / kEpsilon);
  EXPECT_EQ(SafeDivide(int32_t{3}, -2.0), -1.5);
  // Just above the epsilon the denominator is kept.
  EXPECT_EQ(SafeDivide(int32_t{1}, 4 * kEpsilon), 1 / (4 * kEpsilon));
}

TEST(SafeDivideTest, LargeCountsAreDividedAsDoubles) {
  // A power of two converts to double exactly, so the comparisons can be exact.
  const uint64_t big = uint64_t{1} << 63;
  EXPECT_EQ(SafeDivide(big, big), 1.0);
  EXPECT_EQ(SafeDivide(big, uint64_t{2}), static_cast<double>(big) / 2);
}

}  // namespace
}  // namespace varkon
