// The guided blur's range weights against std::exp2, which the scalar reference of the blur
// uses: they must be the same floats over the whole range of differences.
#include "kernels/programs/separable_blur.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace {

// The order in which a thread runs its batch of groups: a launch's groups split into batches
// of consecutive ids (as the worker pool hands them out) must reach every tile of every z slice
// exactly once, and a tile may take over state only from tiles that really are its neighbours.
// Grids of partial strips and bands, z slices, and splits from one batch to one group a batch.
TEST(ForTilesInStripsTest, BatchesReachEveryTileOnceAndNameTrueNeighbours) {
  constexpr int kStrip = 8;
  struct Grid {
    uint32_t x, y, z;
  };
  const Grid grids[] = {{1, 1, 1}, {3, 2, 1},  {8, 32, 1},   {9, 33, 1},
                        {17, 70, 2}, {20, 5, 3}, {240, 135, 1}};
  for (const Grid& grid : grids) {
    const uint64_t total = uint64_t{grid.x} * grid.y * grid.z;
    for (const uint64_t batch : {total, total / 2 + 1, uint64_t{540}, uint64_t{21}, uint64_t{7},
                                 uint64_t{1}}) {
      SCOPED_TRACE(::testing::Message() << grid.x << "x" << grid.y << "x" << grid.z
                                        << " in batches of " << batch);
      vk::abi::Launch launch{};
      launch.group_count[0] = grid.x;
      launch.group_count[1] = grid.y;
      launch.group_count[2] = grid.z;
      std::vector<int> runs(grid.x * grid.y, 0);
      for (uint64_t first = 0; first < total; first += batch) {
        struct Call {
          int gx, gy, slot;
          bool above, left, next;
        };
        std::vector<Call> calls;
        blur::ForTilesInStrips<kStrip>(
            blur::Batch{&launch, first, std::min(total, first + batch)},
            [&](int gx, int gy, int slot, bool above, bool left, bool next) {
              calls.push_back({gx, gy, slot, above, left, next});
            });
        ASSERT_EQ(calls.size(), std::min(total, first + batch) - first);
        std::vector<const Call*> last_in_slot(kStrip, nullptr);
        for (size_t n = 0; n < calls.size(); ++n) {
          const Call& c = calls[n];
          ASSERT_TRUE(c.gx >= 0 && c.gx < static_cast<int>(grid.x) && c.gy >= 0 &&
                      c.gy < static_cast<int>(grid.y))
              << c.gx << "," << c.gy;
          ++runs[c.gy * grid.x + c.gx];
          ASSERT_EQ(c.slot, c.gx % kStrip);
          const Call* above = last_in_slot[c.slot];
          if (c.above) {
            ASSERT_TRUE(above != nullptr && above->gx == c.gx && above->gy == c.gy - 1)
                << "no tile above " << c.gx << "," << c.gy << " ran last in its slot";
          }
          if (c.left) {
            ASSERT_TRUE(n > 0 && calls[n - 1].gx == c.gx - 1 && calls[n - 1].gy == c.gy)
                << "the tile before " << c.gx << "," << c.gy << " is not on its left";
          }
          if (c.next) {
            ASSERT_TRUE(n + 1 < calls.size() && calls[n + 1].gx == c.gx + 1 &&
                        calls[n + 1].gy == c.gy)
                << "the tile after " << c.gx << "," << c.gy << " is not on its right";
          }
          last_in_slot[c.slot] = &c;
        }
      }
      for (size_t t = 0; t < runs.size(); ++t) {
        ASSERT_EQ(runs[t], static_cast<int>(grid.z)) << "tile " << t % grid.x << "," << t / grid.x;
      }
    }
  }
}

// What the order is for: at 1920x1080 (240 x 135 groups) in the batches that 15 threads get,
// nearly every tile follows the tile above it in its slot (in rows of whole batches only 56 %
// did), and on one thread nearly all do.
TEST(ForTilesInStripsTest, NearlyEveryTileFollowsTheTileAbove) {
  vk::abi::Launch launch{};
  launch.group_count[0] = 240;
  launch.group_count[1] = 135;
  launch.group_count[2] = 1;
  const uint64_t total = 240 * 135;
  for (const uint64_t batch : {total, total / 60}) {
    SCOPED_TRACE(::testing::Message() << "batches of " << batch);
    uint64_t above = 0;
    for (uint64_t first = 0; first < total; first += batch) {
      blur::ForTilesInStrips<8>(blur::Batch{&launch, first, std::min(total, first + batch)},
                                [&](int, int, int, bool a, bool, bool) { above += a; });
    }
    EXPECT_GT(above, total * 9 / 10);
  }
}

// The x86-64-v3 build of these checks runs only where the processor has AVX2.
#if defined(__AVX2__)
#define SKIP_WITHOUT_THE_VECTOR_UNIT() \
  if (!__builtin_cpu_supports("avx2")) GTEST_SKIP() << "no AVX2"
#else
#define SKIP_WITHOUT_THE_VECTOR_UNIT() (void)0
#endif

float FromBits(uint32_t bits) {
  float f;
  std::memcpy(&f, &bits, sizeof f);
  return f;
}

// Every 127th float from -0 down to -5 (about 8.5 million; all of them were checked once), and
// the ends and whole numbers of the range.
TEST(RangeWeightsTest, EqualStdExp2OverTheRangeOfDifferences) {
  SKIP_WITHOUT_THE_VECTOR_UNIT();
  uint32_t last;
  const float five = -5.0f;
  std::memcpy(&last, &five, sizeof last);
  std::vector<float> d;
  for (uint64_t bits = 0x80000000u; bits <= last; bits += 127) {
    d.push_back(FromBits(static_cast<uint32_t>(bits)));
  }
  for (float v : {-0.0f, 0.0f, -1.0f, -2.0f, -3.0f, -4.0f, -5.0f, -0.5f}) d.push_back(v);
  std::vector<float> out(d.size());
  blur::RangeWeights(d.data(), out.data(), static_cast<int>(d.size()));
  for (size_t i = 0; i < d.size(); ++i) {
    ASSERT_EQ(out[i], std::exp2(d[i])) << "2^" << d[i];
  }
}

// Outside the range (a NaN guide, or a factor other than -5) the weights still follow exp2,
// also in a group of eight whose other lanes lie inside.
TEST(RangeWeightsTest, ValuesOutsideTheRangeFollowStdExp2) {
  SKIP_WITHOUT_THE_VECTOR_UNIT();
  const float d[] = {-0.25f, std::numeric_limits<float>::quiet_NaN(), -7.5f, 0.5f, -1.0f};
  float out[5];
  blur::RangeWeights(d, out, 5);
  EXPECT_EQ(out[0], std::exp2(-0.25f));
  EXPECT_TRUE(std::isnan(out[1]));
  EXPECT_EQ(out[2], std::exp2(-7.5f));
  EXPECT_EQ(out[3], std::exp2(0.5f));
  EXPECT_EQ(out[4], 0.5f);
}

// The centre tap's range weight is 2^0 = 1 but for a NaN guide value, where the scalar form's
// exp2 gives NaN; the lanes are independent.
TEST(RangeWeightsTest, CentreWeightsAreOneButForNaNGuideValues) {
  SKIP_WITHOUT_THE_VECTOR_UNIT();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const vk::f32x8 flat = blur::CentreWeights(vk::Splat8(0.25f), -5.0f);
  for (int k = 0; k < 8; ++k) EXPECT_EQ(flat[k], 1.0f) << k;
  const vk::f32x8 mixed =
      blur::CentreWeights(vk::f32x8{0.0f, nan, 1.0f, 0.5f, 0.0f, 0.0f, nan, 0.75f}, -5.0f);
  for (int k = 0; k < 8; ++k) {
    if (k == 1 || k == 6) {
      EXPECT_TRUE(std::isnan(mixed[k])) << k;
    } else {
      EXPECT_EQ(mixed[k], 1.0f) << k;
    }
  }
}

// The eight-lane limit of the blur passes, bit for bit (so also the sign of zero): with AVX2
// over every float against the device header's eight-lane limit (NaNs, infinities, negative
// values, fractions, values past 255), and over every 61st float against the scalar limit.
TEST(LimitByteTest, EightLanesEqualTheScalarLimitForEveryFloat) {
  SKIP_WITHOUT_THE_VECTOR_UNIT();
  const blur::LimitByte limit;
#if defined(__AVX2__)
  // Elsewhere the blur's limit is the header's limit itself.
  uint64_t mismatches = 0;
  uint32_t first_mismatch = 0;
  using u32x8 = uint32_t __attribute__((vector_size(32)));
  const u32x8 lanes = {0, 1, 2, 3, 4, 5, 6, 7};
  for (uint64_t base = 0; base < (uint64_t{1} << 32); base += 8) {
    const u32x8 bits = static_cast<uint32_t>(base) + lanes;
    vk::f32x8 v;
    std::memcpy(&v, &bits, sizeof v);
    const vk::f32x8 r = limit(v);
    const vk::f32x8 expected = vk::LimitByte8(v);
    if (std::memcmp(&r, &expected, sizeof r) != 0 && mismatches++ == 0) {
      first_mismatch = static_cast<uint32_t>(base);
    }
  }
  EXPECT_EQ(mismatches, 0u) << "first group at bits 0x" << std::hex << first_mismatch;
#endif
  for (uint64_t bits = 0; bits < (uint64_t{1} << 32); bits += 61 * 8) {
    vk::f32x8 v;
    for (int k = 0; k < 8; ++k) v[k] = FromBits(static_cast<uint32_t>(bits + 61 * k));
    const vk::f32x8 r = limit(v);
    for (int k = 0; k < 8; ++k) {
      const float expected = limit(v[k]);
      ASSERT_EQ(std::memcmp(&r[k], &expected, sizeof expected), 0) << v[k];
    }
  }
}

}  // namespace
