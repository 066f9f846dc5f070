// Box decoding of an EfficientDet-style detector: regressions applied to their anchors.
#pragma once

#include <cstddef>

namespace varkon {

// For each of count anchors (centre x, centre y, width, height) and its regression
// (dx, dy, dw, dh), writes the box corners x1, y1, x2, y2, all in single precision: the
// centre moves by dx, dy anchor sizes and the size scales by exp(dw), exp(dh). Zeros
// reproduce the anchors.
void DecodeBoxes(const double* anchors, const float* regression, size_t count, float* boxes);

}  // namespace varkon
