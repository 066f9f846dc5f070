// The kernels of the vectorised RGBA-to-planar reorder: one plain, one SSE and one AVX2
// conversion of 8-bit four-channel pixels into scaled float planes, and the choice among
// them by name and processor.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace varkon {

// n images of h rows of w pixels, 4 bytes each, rows src_pitch bytes apart; into n * c
// planes of h rows of w floats, rows dst_pitch bytes apart, image after image. Channel k
// of a pixel is its byte k; c is 3 (the fourth byte skipped) or 4.
struct RgbaReorder {
  const uint8_t* src = nullptr;
  uint64_t src_pitch = 0;
  float* dst = nullptr;
  uint64_t dst_pitch = 0;
  uint64_t n = 0, c = 0, h = 0, w = 0;
  std::array<float, 4> scale = {};
  std::array<float, 4> offset = {};
};

// out = float(byte) * scale[k] + offset[k] in single precision, the same bits on every
// path. The vector paths convert 4 or 8 pixels at a time and the rest of a row one by one.
void ReorderPlain(const RgbaReorder& job);
void ReorderSse(const RgbaReorder& job);
// Requires a processor with AVX2.
void ReorderAvx2(const RgbaReorder& job);

enum class ReorderPath { kPlain, kSse, kAvx2 };

struct CpuFeatures {
  bool sse2 = false;
  bool avx2 = false;
};
// What this processor runs.
CpuFeatures HostCpuFeatures();

// "avx2" and "sse" when the processor has them, every other text plain. A path the
// processor lacks falls back to plain; *fell_back tells the caller to say so.
ReorderPath ChooseReorderPath(std::string_view intrinsic, CpuFeatures features, bool* fell_back);
void RunReorder(ReorderPath path, const RgbaReorder& job);

}  // namespace varkon
