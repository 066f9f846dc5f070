/*
 * Picks one byte out of each four-byte pixel and writes it as value * scale + offset into a
 * separate float plane per channel. One shared loop walks images, channels and rows and calls a
 * row function; the plain, SSE2 and AVX2 versions have the same signature and differ only in how
 * many pixels they take per step. Callers first match the requested path with the processor's
 * features and then dispatch the job, since the vector entry points do not check the processor
 * themselves.
 */
#include "calculators/core/reorder_rgba_to_nchw_simd_calculator.h"

#include <cstdint>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace varkon {
namespace {

// Pixels [from, w) of one row, one at a time.
inline void ConvertTail(const uint8_t* src, float* dst, uint64_t from, uint64_t w, int channel,
                        float scale, float offset) {
  // Also finishes what a vector loop leaves over: with w = 10 the AVX2 loop handles pixels 0 to 7
  // and this one 8 and 9.
  for (uint64_t i = from; i < w; ++i) {
    dst[i] = static_cast<float>(src[i * 4 + channel]) * scale + offset;
  }
}

void ConvertRowPlain(const uint8_t* src, float* dst, uint64_t w, int channel, float scale,
                     float offset) {
  ConvertTail(src, dst, 0, w, channel, scale, offset);
}

#if defined(__x86_64__)
__attribute__((target("sse2"))) void ConvertRowSse(const uint8_t* src, float* dst, uint64_t w,
                                                   int channel, float scale, float offset) {
  // Pixels are loaded as little-endian integers, so channel c occupies the bits from 8 * c. For
  // channel 2, the bytes 10, 20, 30, 40 load as 0x281E140A; masking leaves 0x1E0000, and shifting
  // by 16 gives 30.
  const __m128i mask = _mm_set1_epi32(0xFF << (8 * channel));
  const __m128i shift = _mm_cvtsi32_si128(8 * channel);
  const __m128 scales = _mm_set1_ps(scale);
  const __m128 offsets = _mm_set1_ps(offset);
  // The planes are four times the frame and not read again here: aligned rows are
  // written past the caches.
  const bool stream = reinterpret_cast<uintptr_t>(dst) % 16 == 0;
  uint64_t i = 0;
  for (; i + 4 <= w; i += 4) {
    const __m128i pixels = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i * 4));
    const __m128i bytes = _mm_srl_epi32(_mm_and_si128(pixels, mask), shift);
    const __m128 values = _mm_add_ps(_mm_mul_ps(_mm_cvtepi32_ps(bytes), scales), offsets);
    if (stream) {
      _mm_stream_ps(dst + i, values);
    } else {
      _mm_storeu_ps(dst + i, values);
    }
  }
  // Streamed stores are weakly ordered; the fence puts them before any store that follows, such as
  // one telling another thread that the data is ready.
  if (stream) _mm_sfence();
  ConvertTail(src, dst, i, w, channel, scale, offset);
}

// The attribute enables AVX2 for this function alone. On a processor without it the call would end
// in an illegal instruction.
__attribute__((target("avx2"))) void ConvertRowAvx2(const uint8_t* src, float* dst, uint64_t w,
                                                    int channel, float scale, float offset) {
  const __m256i mask = _mm256_set1_epi32(0xFF << (8 * channel));
  const __m128i shift = _mm_cvtsi32_si128(8 * channel);
  const __m256 scales = _mm256_set1_ps(scale);
  const __m256 offsets = _mm256_set1_ps(offset);
  // The streaming store faults on an address that is not a multiple of 32. Each step advances 32
  // bytes, so testing the row's start is enough, but a pitch can change the result from row to
  // row.
  const bool stream = reinterpret_cast<uintptr_t>(dst) % 32 == 0;
  uint64_t i = 0;
  for (; i + 8 <= w; i += 8) {
    const __m256i pixels = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + i * 4));
    const __m256i bytes = _mm256_srl_epi32(_mm256_and_si256(pixels, mask), shift);
    const __m256 values = _mm256_add_ps(_mm256_mul_ps(_mm256_cvtepi32_ps(bytes), scales), offsets);
    if (stream) {
      _mm256_stream_ps(dst + i, values);
    } else {
      _mm256_storeu_ps(dst + i, values);
    }
  }
  if (stream) _mm_sfence();
  ConvertTail(src, dst, i, w, channel, scale, offset);
}
#endif

using RowFunction = void (*)(const uint8_t*, float*, uint64_t, int, float, float);

// Plane by plane, row by row; each row is converted by the path's row function.
void Run(const RgbaReorder& job, RowFunction row) {
  for (uint64_t n = 0; n < job.n; ++n) {
    for (uint64_t c = 0; c < job.c; ++c) {
      for (uint64_t y = 0; y < job.h; ++y) {
        const uint8_t* src = job.src + (n * job.h + y) * job.src_pitch;
        // The pitch is in bytes, hence the detour through a byte pointer. With three channels and
        // h = 4, row 3 of channel 2 in image 1 is row (1 * 3 + 2) * 4 + 3 = 23.
        auto* dst = reinterpret_cast<float*>(reinterpret_cast<uint8_t*>(job.dst) +
                                             ((n * job.c + c) * job.h + y) * job.dst_pitch);
        row(src, dst, job.w, static_cast<int>(c), job.scale[c], job.offset[c]);
      }
    }
  }
}

}  // namespace

void ReorderPlain(const RgbaReorder& job) { Run(job, ConvertRowPlain); }

void ReorderSse(const RgbaReorder& job) {
#if defined(__x86_64__)
  Run(job, ConvertRowSse);
#else
  Run(job, ConvertRowPlain);
#endif
}

void ReorderAvx2(const RgbaReorder& job) {
#if defined(__x86_64__)
  Run(job, ConvertRowAvx2);
#else
  Run(job, ConvertRowPlain);
#endif
}

CpuFeatures HostCpuFeatures() {
  CpuFeatures features;
#if defined(__x86_64__)
  // Needed in case this runs before static constructors, when the feature data may not be set up
  // yet.
  __builtin_cpu_init();
  features.sse2 = __builtin_cpu_supports("sse2");
  features.avx2 = __builtin_cpu_supports("avx2");
#endif
  return features;
}

// A fallback is reported only for a known name the processor lacks; an empty or unknown name gives
// the plain path without it. A missing AVX2 leads straight to plain, not to SSE.
ReorderPath ChooseReorderPath(std::string_view intrinsic, CpuFeatures features, bool* fell_back) {
  *fell_back = false;
  if (intrinsic == "avx2") {
    if (features.avx2) return ReorderPath::kAvx2;
    *fell_back = true;
  } else if (intrinsic == "sse") {
    if (features.sse2) return ReorderPath::kSse;
    *fell_back = true;
  }
  return ReorderPath::kPlain;
}

void RunReorder(ReorderPath path, const RgbaReorder& job) {
  switch (path) {
    case ReorderPath::kAvx2:
      ReorderAvx2(job);
      return;
    case ReorderPath::kSse:
      ReorderSse(job);
      return;
    case ReorderPath::kPlain:
      ReorderPlain(job);
      return;
  }
}

}  // namespace varkon
