/*
 * Checks the conversion of byte pitches to extents and the fit test with tables of literal shapes.
 * The expected values come from frame-sized pitches, partial units, zero divisors and mismatched
 * ranks. Each table row is independent, and a failure prints its inputs.
 */
#include "memory/memory_extents.h"

#include <gtest/gtest.h>

namespace varkon {
namespace {

// A 5120-byte pitch of 4-byte elements gives 1280 elements, then 720 rows, then 1 outer unit.
TEST(ExtentsFromStridesTest, PitchesBecomeExtentsInnermostFirst) {
  const struct {
    Shape strides;
    uint64_t size;
    uint64_t element_bytes;
    Shape extents;
  } cases[] = {
      {{}, 96, 4, {24}},
      {{1280, 720 * 1280}, 720 * 1280, 1, {1280, 720, 1}},
      {{5120, 720 * 5120}, 720 * 5120, 4, {1280, 720, 1}},
      {{1280, 720 * 1280, 720 * 1280}, 720 * 1280, 1, {1280, 720, 1, 1}},
      // Partial units round up: an odd NV12 frame ends half-way through a row.
      {{1280, 1082 * 1280}, 1384320, 1, {1280, 1082, 1}},
      {{1000}, 2500, 1, {1000, 3}},
      // Zero pitches give empty extents instead of dividing by zero.
      {{0, 0}, 100, 1, {0, 0, 0}},
      {{16}, 64, 0, {0, 4}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ExtentsFromStrides(c.strides, c.size, c.element_bytes), c.extents)
        << fmt::format("[{}] size {} e {}", c.strides, c.size, c.element_bytes);
  }
}

TEST(ShapeFromStridesTest, OutermostFirstAtRankThree) {
  EXPECT_EQ(ShapeFromStrides({1280, 720 * 1280}, 720 * 1280, 1), Shape({1, 720, 1280}));
  // The repeated pitch adds a second outer 1, which the reduction from rank 4 to rank 3 must
  // absorb.
  EXPECT_EQ(ShapeFromStrides({1280, 720 * 1280, 720 * 1280}, 720 * 1280, 1), Shape({1, 720, 1280}));
  EXPECT_EQ(ShapeFromStrides({}, 96, 4), Shape({1, 1, 24}));
}

// Rank is compared before unit dimensions are removed, so [1,720,1280] is refused in [720,1280]
// although both describe the same rows.
TEST(ShapeFitsTest, ObjectMustLieInTheBlockAsOneRunOfRows) {
  const struct {
    Shape a;
    Shape b;
    bool fits;
  } cases[] = {
      {{1, 720, 1280}, {1, 720, 1280}, true},  {{1, 720, 1280}, {1, 1080, 1280}, true},
      {{1, 720, 1280}, {1, 720, 1536}, false}, {{1, 1080, 1280}, {1, 720, 1280}, false},
      {{1, 720, 1280}, {720, 1280}, false},    {{1, 1, 1280}, {1, 720, 1280}, true},
      {{2, 720, 1280}, {1, 720, 1280}, false}, {{1, 1, 1}, {1, 1, 1}, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ShapeFits(c.a, c.b), c.fits) << fmt::format("[{}] in [{}]", c.a, c.b);
  }
}

}  // namespace
}  // namespace varkon
