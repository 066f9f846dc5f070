// Extents of a block of memory from its byte pitches, and the test whether an object's
// extent lies in a block as one run of rows.
#pragma once

#include <cstdint>

#include "memory/shape.h"

namespace varkon {

// Innermost first: with no strides [size / e]; otherwise p0 / e, then the pitches of each
// level rounded up to whole units of the one below, then the size in units of the
// outermost pitch. A zero divisor gives an extent of 0.
Shape ExtentsFromStrides(const Shape& strides, uint64_t size, uint64_t element_bytes);
// The extents outermost first, brought to rank 3.
Shape ShapeFromStrides(const Shape& strides, uint64_t size, uint64_t element_bytes);
// Whether object extent a lies in memory extent b (both outermost first): the same rank,
// and, with the unit dimensions removed, a padded to b's rank has no more outer entries
// than b and the same inner ones.
bool ShapeFits(const Shape& a, const Shape& b);

}  // namespace varkon
