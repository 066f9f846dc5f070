/*
 * Checks the squeeze on a table of shapes: a zero extent stays, as [0, 1, 3] gives [0, 3], and
 * both all ones and no dimensions give [1].
 */
#include "calculators/user_framing/squeeze_shape.h"

#include <gtest/gtest.h>

namespace varkon {
namespace {

TEST(SqueezeShapeTest, DropsUnitDimensionsAndNeverReturnsEmpty) {
  const struct {
    Shape in;
    Shape out;
  } cases[] = {
      {{1, 1, 1}, {1}},           {{1, 4, 1, 9}, {4, 9}}, {{}, {1}},
      {{720, 1280}, {720, 1280}}, {{0, 1, 3}, {0, 3}},
  };
  for (const auto& c : cases) EXPECT_EQ(SqueezeShape(c.in), c.out) << fmt::format("[{}]", c.in);
}

}  // namespace
}  // namespace varkon
