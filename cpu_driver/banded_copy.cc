/*
 * Copies rows of bytes between two buffers and spreads large copies over the launch pool. CopyRows
 * picks the path: overlapping sides and copies of a single band stay on the calling thread, the
 * rest becomes a launch whose one argument points to a Bands. The pool gives RunBands ranges of
 * band numbers, and CopyBand works out its bytes or rows from the number alone, so bands can run
 * in any order.
 */
#include "cpu_driver/banded_copy.h"

#include <algorithm>
#include <cstring>

#include "cpu_driver/driver_state.h"

namespace varkon::ze_cpu {
namespace {

// A band's bytes: large enough that claiming it costs nothing beside the copy, small enough
// that a frame spreads over every thread.
constexpr uint64_t kBandBytes = 128 * 1024;

struct Bands {
  RowSpan span;
  bool packed;
  uint64_t rows_per_band;  // rows of a band of an unpacked span
};

// The last row counts without its padding: 3 rows of 10 bytes at pitch 16 span 2 * 16 + 10 = 42
// bytes.
uint64_t SpanBytes(uint64_t rows, uint64_t row_bytes, uint64_t pitch) {
  return rows == 0 ? 0 : (rows - 1) * pitch + row_bytes;
}

// The ranges are half open, so sides that only touch do not overlap. Rows of one side lying in the
// other's padding do count as overlap.
bool Overlap(const RowSpan& s) {
  const auto src = reinterpret_cast<uintptr_t>(s.src);
  const auto dst = reinterpret_cast<uintptr_t>(s.dst);
  const uint64_t src_end = src + SpanBytes(s.rows, s.row_bytes, s.src_pitch);
  const uint64_t dst_end = dst + SpanBytes(s.rows, s.row_bytes, s.dst_pitch);
  return dst < src_end && src < dst_end;
}

void CopyBand(const Bands& b, uint64_t band) {
  const RowSpan& s = b.span;
  if (b.packed) {
    const uint64_t total = s.rows * s.row_bytes;
    const uint64_t first = band * kBandBytes;
    std::memcpy(s.dst + first, s.src + first, std::min(kBandBytes, total - first));
    return;
  }
  const uint64_t first = band * b.rows_per_band;
  const uint64_t end = std::min(s.rows, first + b.rows_per_band);
  for (uint64_t y = first; y < end; ++y) {
    std::memcpy(s.dst + y * s.dst_pitch, s.src + y * s.src_pitch, s.row_bytes);
  }
}

void RunBands(const kernel_abi::Launch* launch, uint64_t first, uint64_t end) {
  const auto* bands = static_cast<const Bands*>(launch->args[0]);
  for (uint64_t band = first; band < end; ++band) CopyBand(*bands, band);
}

}  // namespace

void CopyRows(const RowSpan& span) {
  if (span.rows == 0 || span.row_bytes == 0) return;
  if (Overlap(span)) {
    for (uint64_t y = 0; y < span.rows; ++y) {
      std::memmove(span.dst + y * span.dst_pitch, span.src + y * span.src_pitch, span.row_bytes);
    }
    return;
  }
  // A single row is packed whatever its pitches. Rows of 1000 bytes go 131 to a band, so 600
  // padded rows make 5 bands; a row longer than a band would give 0 and is raised to 1.
  Bands bands{span, span.rows == 1 ||
                        (span.src_pitch == span.row_bytes && span.dst_pitch == span.row_bytes),
              std::max<uint64_t>(1, kBandBytes / span.row_bytes)};
  const uint64_t count = bands.packed
                             ? (span.rows * span.row_bytes + kBandBytes - 1) / kBandBytes
                             : (span.rows + bands.rows_per_band - 1) / bands.rows_per_band;
  if (count == 1) {
    CopyBand(bands, 0);
    return;
  }
  const void* args[] = {&bands};
  const kernel_abi::Launch launch = {args, {static_cast<uint32_t>(count), 1, 1}, {1, 1, 1}};
  // The launch points at locals of this call, so Run must not return before the last band is done.
  DriverState::Get().pool().Run(launch, RunBands, count);
}

}  // namespace varkon::ze_cpu
