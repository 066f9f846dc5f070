// Face rectangles and eye points between the boxes' image and the frame, which is that
// image turned by "rotated_flag" quarter turns clockwise (both square, `w` pixels wide).
#pragma once

#include <cstdint>

#include "face_attributes/kdr_types.h"

namespace varkon {

// The rectangle (x0, y0)-(x1, y1) of the boxes' image in the frame.
inline kdr_rect RectInFrame(int32_t flag, int32_t w, int32_t x0, int32_t y0, int32_t x1,
                            int32_t y1) {
  switch (flag) {
    case 1:
      return {w - y1, x0, w - y0, x1};
    case 2:
      return {w - x1, w - y1, w - x0, w - y0};
    case 3:
      return {y0, w - x1, y1, w - x0};
    default:
      return {x0, y0, x1, y1};
  }
}

// A point of the frame in the boxes' image.
inline kdr_point PointInBoxes(int32_t flag, int32_t w, kdr_point p) {
  switch (flag) {
    case 1:
      return {p.y, w - p.x};
    case 2:
      return {w - p.x, w - p.y};
    case 3:
      return {w - p.y, p.x};
    default:
      return p;
  }
}

}  // namespace varkon
