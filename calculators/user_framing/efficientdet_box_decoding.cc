/*
 * Turns each anchor and its four regression values into corner coordinates, independently of the
 * other boxes; inputs and output hold 4 * count values.
 */
#include "calculators/user_framing/efficientdet_box_decoding.h"

#include <cmath>

namespace varkon {

void DecodeBoxes(const double* anchors, const float* regression, size_t count, float* boxes) {
  for (size_t i = 0; i < count; ++i) {
    const double* a = anchors + 4 * i;
    const float* r = regression + 4 * i;
    float* out = boxes + 4 * i;
    const float a_cx = static_cast<float>(a[0]);
    const float a_cy = static_cast<float>(a[1]);
    const float a_w = static_cast<float>(a[2]);
    const float a_h = static_cast<float>(a[3]);
    const float cx = a_w * r[0] + a_cx;
    const float cy = a_h * r[1] + a_cy;
    // The exponential keeps the scale from going negative: 0 keeps the anchor's width, and ln 2
    // doubles 0.2 to 0.4.
    const float w = std::exp(r[2]) * a_w;
    const float h = std::exp(r[3]) * a_h;
    out[0] = cx - w * 0.5f;
    out[1] = cy - h * 0.5f;
    out[2] = cx + w * 0.5f;
    out[3] = cy + h * 0.5f;
  }
}

}  // namespace varkon
