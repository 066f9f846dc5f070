// FramingBox and FramingDetection: the boxes the framing engine works on, in pixels of the
// detection frame (x to the right, y down).
#pragma once

#include <cstdint>
#include <string>

namespace varkon {

// The tag and label ride along with a box and are never interpreted.
struct FramingBox {
  float x1 = 0.0f;
  float y1 = 0.0f;
  float x2 = 0.0f;
  float y2 = 0.0f;
  int32_t tag = 0;
  std::string label;

  float width() const { return x2 - x1; }
  float height() const { return y2 - y1; }
};

// The score is carried along and never read.
struct FramingDetection : FramingBox {
  float score = 0.0f;
};

}  // namespace varkon
