// The inverse tone curve and the matrix normalisation of the tone mapping.
#include "calculators/dol/tone_mapping_tables.h"

#include <gtest/gtest.h>

#include <cmath>
#include <array>
#include <functional>
#include <limits>
#include <vector>

namespace varkon {
namespace {

// The guard entry repeats the gain at 2048, so the table has the full length that kGainEntries
// asks for.
std::vector<float> Gains(const std::function<float(int)>& g) {
  std::vector<float> gains(kGainEntries);
  for (int j = 0; j <= 2048; ++j) gains[j] = g(j);
  gains[2049] = gains[2048];
  return gains;
}

// Lies outside [0, 1], so it cannot be mistaken for a curve value.
constexpr float kUnwritten = -7.0f;

std::vector<float> Curve(const std::vector<float>& gains, float last, float gamma) {
  std::vector<float> curve(kCurveEntries, kUnwritten);
  InverseToneCurve(gains.data(), last, gamma, curve.data());
  return curve;
}

// Here T(i) = i / 256, so interval i reaches exactly level i. Multiples of 1/256 are exact in
// binary floating point, which allows the comparison without a tolerance.
TEST(InverseToneCurveTest, AllOnesGiveTheIdentity) {
  const std::vector<float> curve = Curve(Gains([](int) { return 1.0f; }), 1.0f, 1.0f);
  for (int k = 0; k <= 256; ++k) EXPECT_EQ(curve[k], k / 256.0f) << k;
  EXPECT_EQ(curve[257], 1.0f);
}

TEST(InverseToneCurveTest, ScaledGainsDivideByTheLastGain) {
  // Gains of 4096 over a last gain of 4096 are the identity too.
  const std::vector<float> curve = Curve(Gains([](int) { return 4096.0f; }), 4096.0f, 1.0f);
  for (int k = 0; k <= 256; ++k) EXPECT_FLOAT_EQ(curve[k], k / 256.0f) << k;
}

TEST(InverseToneCurveTest, AGammaCurveIsInvertedBetweenItsSamples) {
  // T(x) = sqrt(x): the level reaching y is about y squared, and the curve rises.
  const std::vector<float> curve = Curve(Gains([](int) { return 1.0f; }), 1.0f, 0.5f);
  // The tolerance covers the linear interpolation. It is coarse near zero, where the first
  // interval spans levels 1 to 16: entry 8 becomes 1/512, about 0.00195, while the square of 8/256
  // is about 0.00098.
  for (int k = 1; k <= 255; ++k) {
    EXPECT_NEAR(curve[k], std::pow(k / 256.0f, 2.0f), 2e-3) << k;
    EXPECT_GE(curve[k], curve[k - 1]) << k;
  }
}

TEST(InverseToneCurveTest, CurvesOutsideTheRangeStayInsideTheTable) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char* name;
    std::vector<float> gains;
    float last;
  };
  // Each case strains a different rule. Negative and NaN samples are held at 0, so in the NaN case
  // every second sample drops to 0 and the next one climbs again. In the falling case sample 127
  // reaches level 228 and sample 128 only level 128, which sends the cursor back to 129.
  const Case cases[] = {
      // The curve passes 1 well before the top: levels above are held at 1.
      {"above one", Gains([](int) { return 3.0f; }), 1.0f},
      {"negative gains", Gains([](int j) { return j < 1000 ? -1.0f : 1.0f; }), 1.0f},
      {"not a number", Gains([nan](int j) { return j % 16 == 0 ? nan : 1.0f; }), 1.0f},
      {"falling", Gains([](int j) { return j < 1024 ? 1.8f : 1.0f; }), 1.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A table with room on both sides shows any write past its ends.
    std::vector<float> padded(kCurveEntries + 16, kUnwritten);
    InverseToneCurve(c.gains.data(), c.last, 1.0f, padded.data() + 8);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(padded[i], kUnwritten);
    for (size_t i = 8 + kCurveEntries; i < padded.size(); ++i) EXPECT_EQ(padded[i], kUnwritten);
    for (size_t k = 0; k < kCurveEntries; ++k) {
      const float v = padded[8 + k];
      // The fill value passes too, because an entry that no interval reaches is allowed to keep
      // what it held.
      EXPECT_TRUE(v == kUnwritten || (v >= 0.0f && v <= 1.0f)) << k << ": " << v;
    }
  }
}

// A refused matrix must come back untouched, so the expected values of those cases repeat the
// input.
TEST(MatrixNormalisationTest, DivisorsAndRefusals) {
  struct Case {
    const char* name;
    std::array<float, 9> matrix;
    bool by_first_entry;
    bool ok;
    std::array<float, 9> expected;
  };
  const float inf = std::numeric_limits<float>::infinity();
  // The divisor applies to all nine entries, not only to the row it comes from: the luma row 1 + 2
  // + 1 gives 4, and the 8 in the second row becomes 2. In the infinite case the first entry is a
  // usable 1, so the refusal comes from the check of the other entries.
  const Case cases[] = {
      {"yuv2rgb by its first entry",
       {2, 0, 4, 2, 1, -1, 2, 6, 0},
       true,
       true,
       {1, 0, 2, 1, 0.5f, -0.5f, 1, 3, 0}},
      {"a zero first entry is refused",
       {0, 1, 1, 1, 1, 1, 1, 1, 1},
       true,
       false,
       {0, 1, 1, 1, 1, 1, 1, 1, 1}},
      {"rgb2yuv by its luma row",
       {1, 2, 1, 4, 8, 0, 0, 0, 4},
       false,
       true,
       {0.25f, 0.5f, 0.25f, 1, 2, 0, 0, 0, 1}},
      {"a luma row summing to 0 is refused",
       {1, -2, 1, 3, 3, 3, 3, 3, 3},
       false,
       false,
       {1, -2, 1, 3, 3, 3, 3, 3, 3}},
      {"an infinite entry is refused",
       {1, 0, inf, 1, 0, 0, 1, 0, 0},
       true,
       false,
       {1, 0, inf, 1, 0, 0, 1, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The normalisers take a reference to a plain array of nine floats, so the case's std::array
    // is copied, which also keeps the table of cases unchanged.
    float m[9];
    std::copy(c.matrix.begin(), c.matrix.end(), m);
    EXPECT_EQ(c.by_first_entry ? NormaliseByFirstEntry(m) : NormaliseByFirstRowSum(m), c.ok);
    for (int i = 0; i < 9; ++i) EXPECT_FLOAT_EQ(m[i], c.expected[i]) << i;
  }
}

}  // namespace
}  // namespace varkon
