// SqueezeShape: a shape without its unit dimensions, for comparing extents.
#pragma once

#include "memory/shape.h"

namespace varkon {

// Every dimension that is not 1, in order; [1] when none remains.
Shape SqueezeShape(const Shape& shape);

}  // namespace varkon
