// Large host copies split into bands that the launch pool runs at once: one thread cannot
// stream a full frame at the memory's speed, and a copy is a serial step of every frame.
#pragma once

#include <cstdint>

namespace varkon::ze_cpu {

// `rows` rows of `row_bytes` bytes, `src_pitch` and `dst_pitch` bytes apart.
struct RowSpan {
  const uint8_t* src;
  uint8_t* dst;
  uint64_t row_bytes;
  uint64_t rows;
  uint64_t src_pitch;
  uint64_t dst_pitch;
};

// Copies the rows, as one contiguous block where both sides' rows are packed, on the pool's
// threads when it is large. Overlapping sides are copied on the caller, rows in order.
void CopyRows(const RowSpan& span);

}  // namespace varkon::ze_cpu
