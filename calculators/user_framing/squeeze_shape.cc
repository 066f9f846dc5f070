/*
 * Copies the extents other than 1, zeros included, and guarantees a last element to read.
 */
#include "calculators/user_framing/squeeze_shape.h"

namespace varkon {

Shape SqueezeShape(const Shape& shape) {
  Shape squeezed;
  for (const uint64_t dim : shape) {
    if (dim != 1) squeezed.push_back(dim);
  }
  if (squeezed.empty()) squeezed.push_back(1);
  return squeezed;
}

}  // namespace varkon
