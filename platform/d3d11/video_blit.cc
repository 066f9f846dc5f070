/*
 * Scales a rectangle of one frame in host memory into a rectangle of another and converts colours
 * on the way. BlitFrame clips both rectangles, has Intermediate unpack the source crop into four
 * bytes per pixel already in the output's colour space, and resamples that through one Tap table
 * per axis. The last step walks the whole output and writes either a resampled pixel or black.
 * Because the output is first touched after the resampling is done, input and output may share
 * memory.
 */
#include "platform/d3d11/video_blit.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace varkon::platform {
namespace {

// Half-open: right and bottom lie one past the last pixel. Inverted edges give a negative size,
// which BlitFrame refuses along with zero.
struct Rect {
  int left = 0, top = 0, right = 0, bottom = 0;
  int width() const { return right - left; }
  int height() const { return bottom - top; }
};

// Each edge is clamped on its own, so a rectangle wholly outside the frame collapses instead of
// failing here: 700 to 800 in a 640 wide frame becomes 640 to 640, width 0.
Rect Clip(bool enabled, const RECT& rect, int width, int height, bool even) {
  Rect r{0, 0, width, height};
  if (enabled) {
    r.left = std::clamp<int>(rect.left, 0, width);
    r.top = std::clamp<int>(rect.top, 0, height);
    r.right = std::clamp<int>(rect.right, 0, width);
    r.bottom = std::clamp<int>(rect.bottom, 0, height);
  }
  // NV12 stores one chroma pair per 2x2 block, so edges must fall on block borders. Both edges
  // round down: 5 to 9 becomes 4 to 8, and 0 to 1 becomes empty.
  if (even) {
    r.left &= ~1;
    r.top &= ~1;
    r.right &= ~1;
    r.bottom &= ~1;
  }
  return r;
}

uint8_t Saturate(int v) { return static_cast<uint8_t>(std::clamp(v, 0, 255)); }

// Fixed-point BT.601 limited range, 20 fractional bits.
constexpr int kShift = 20;
// Added before the shift so that results round to nearest instead of down.
constexpr int kHalf = 1 << (kShift - 1);

// Luma below 16 counts as 16, so it cannot push the channels below black. For y 235 with neutral
// chroma, 219 * 1220542 plus kHalf, shifted by 20, gives 255 in all three channels.
void YuvToRgb(int y, int u, int v, uint8_t* r, uint8_t* g, uint8_t* b) {
  const int c = std::max(y - 16, 0) * 1220542;
  const int d = u - 128;
  const int e = v - 128;
  *r = Saturate((c + 1673527 * e + kHalf) >> kShift);
  *g = Saturate((c - 409993 * d - 852492 * e + kHalf) >> kShift);
  *b = Saturate((c + 2116026 * d + kHalf) >> kShift);
}

// White (255, 255, 255) gives 235, 128, 128: the luma weights sum to 900726, which scales 255 to
// 219 before the 16 is added, and the chroma weights cancel to within 1.
void RgbToYuv(int r, int g, int b, uint8_t* y, int* u, int* v) {
  *y = Saturate(16 + ((269484 * r + 528482 * g + 102760 * b + kHalf) >> kShift));
  *u = 128 + ((-155188 * r - 305135 * g + 460324 * b + kHalf) >> kShift);
  *v = 128 + ((460324 * r - 385875 * g - 74448 * b + kHalf) >> kShift);
}

bool IsRgb(DXGI_FORMAT f) {
  return f == DXGI_FORMAT_B8G8R8A8_UNORM || f == DXGI_FORMAT_R8G8B8A8_UNORM;
}

// The cropped source as 4 channels per pixel: R, G, B, A for an RGB output, Y, U, V, 255 for
// an NV12 one.
std::vector<uint8_t> Intermediate(const ResourceShape& shape, const uint8_t* in, const Rect& r,
                                  bool yuv_out) {
  std::vector<uint8_t> px(size_t(r.width()) * r.height() * 4);
  const uint32_t pitch = shape.row_pitch;
  if (shape.format == DXGI_FORMAT_NV12) {
    // The chroma plane starts after the full height of luma rows, whatever the crop, and uses the
    // same pitch.
    const uint8_t* chroma = in + size_t(pitch) * shape.height;
    for (int y = 0; y < r.height(); ++y) {
      const uint8_t* luma_row = in + size_t(pitch) * (r.top + y);
      const uint8_t* uv_row = chroma + size_t(pitch) * ((r.top + y) / 2);
      uint8_t* o = px.data() + size_t(y) * r.width() * 4;
      for (int x = 0; x < r.width(); ++x, o += 4) {
        const int sx = r.left + x;
        // Clearing the low bit finds the U byte of the pair and V follows it, so columns 6 and 7
        // both read bytes 6 and 7. Chroma is repeated here, not interpolated.
        const int Y = luma_row[sx], U = uv_row[sx & ~1], V = uv_row[(sx & ~1) + 1];
        if (yuv_out) {
          o[0] = static_cast<uint8_t>(Y);
          o[1] = static_cast<uint8_t>(U);
          o[2] = static_cast<uint8_t>(V);
        } else {
          YuvToRgb(Y, U, V, &o[0], &o[1], &o[2]);
        }
        o[3] = 255;
      }
    }
    return px;
  }
  const bool bgra = shape.format == DXGI_FORMAT_B8G8R8A8_UNORM;
  for (int y = 0; y < r.height(); ++y) {
    const uint8_t* s = in + size_t(pitch) * (r.top + y) + size_t(r.left) * 4;
    uint8_t* o = px.data() + size_t(y) * r.width() * 4;
    for (int x = 0; x < r.width(); ++x, s += 4, o += 4) {
      const int R = bgra ? s[2] : s[0], G = s[1], B = bgra ? s[0] : s[2];
      if (yuv_out) {
        int u, v;
        RgbToYuv(R, G, B, &o[0], &u, &v);
        o[1] = Saturate(u);
        o[2] = Saturate(v);
      } else {
        o[0] = static_cast<uint8_t>(R);
        o[1] = static_cast<uint8_t>(G);
        o[2] = static_cast<uint8_t>(B);
      }
      o[3] = s[3];
    }
  }
  return px;
}

// Bilinear sampling positions with pixel centres aligned: for each destination index the
// first source index and the weight of the next, in 1/2048.
struct Tap {
  int index;
  int next;
  int weight;
};
// Going from 2 to 4 pixels, the positions are -0.25, 0.25, 0.75 and 1.25. The first is raised to
// 0, the middle two blend pixels 0 and 1 with weights 512 and 1536, and the last stays on pixel 1
// with weight 0. Both sizes must be positive.
std::vector<Tap> Taps(int src, int dst) {
  std::vector<Tap> taps(dst);
  const double scale = double(src) / dst;
  for (int i = 0; i < dst; ++i) {
    double s = (i + 0.5) * scale - 0.5;
    if (s < 0) s = 0;
    int i0 = static_cast<int>(std::floor(s));
    double f = s - i0;
    if (i0 >= src - 1) {
      i0 = src - 1;
      f = 0;
    }
    taps[i] = {i0, std::min(i0 + 1, src - 1), static_cast<int>(std::lround(f * 2048))};
  }
  return taps;
}

}  // namespace

bool IsVideoFormat(DXGI_FORMAT format) { return format == DXGI_FORMAT_NV12 || IsRgb(format); }

HRESULT BlitFrame(const ResourceShape& in_shape, const uint8_t* in, const ResourceShape& out_shape,
                  uint8_t* out, const VideoStreamState& stream) {
  if (!IsVideoFormat(in_shape.format) || !IsVideoFormat(out_shape.format)) return E_INVALIDARG;
  const bool nv12_in = in_shape.format == DXGI_FORMAT_NV12;
  const bool nv12_out = out_shape.format == DXGI_FORMAT_NV12;
  const Rect src = Clip(stream.source_rect_enabled, stream.source_rect,
                        static_cast<int>(in_shape.width), static_cast<int>(in_shape.height), nv12_in);
  const Rect dst = Clip(stream.dest_rect_enabled, stream.dest_rect,
                        static_cast<int>(out_shape.width), static_cast<int>(out_shape.height),
                        nv12_out);
  // Taps divides by the destination size and indexes up to src - 1, so empty rectangles have to
  // stop here.
  if (src.width() <= 0 || src.height() <= 0 || dst.width() <= 0 || dst.height() <= 0) {
    return E_INVALIDARG;
  }
  const bool flip_x = stream.mirror_enabled && stream.flip_horizontal;
  const bool flip_y = stream.mirror_enabled && stream.flip_vertical;
  const std::vector<uint8_t> px = Intermediate(in_shape, in, src, nv12_out);
  const std::vector<Tap> xs = Taps(src.width(), dst.width());
  const std::vector<Tap> ys = Taps(src.height(), dst.height());
  // The destination rectangle's pixels, 4 channels each.
  std::vector<uint8_t> scaled(size_t(dst.width()) * dst.height() * 4);
  const size_t in_row = size_t(src.width()) * 4;
  for (int y = 0; y < dst.height(); ++y) {
    // Mirroring reads the tap table from its far end; the place written in the destination does
    // not move.
    const Tap ty = ys[flip_y ? dst.height() - 1 - y : y];
    const uint8_t* r0 = px.data() + in_row * ty.index;
    const uint8_t* r1 = px.data() + in_row * ty.next;
    uint8_t* o = scaled.data() + size_t(y) * dst.width() * 4;
    // Weights in 1/2048 both ways: the products stay below 2^31.
    const uint32_t wy1 = static_cast<uint32_t>(ty.weight), wy0 = 2048 - wy1;
    for (int x = 0; x < dst.width(); ++x, o += 4) {
      const Tap tx = xs[flip_x ? dst.width() - 1 - x : x];
      const uint32_t wx1 = static_cast<uint32_t>(tx.weight), wx0 = 2048 - wx1;
      const uint8_t* a0 = r0 + tx.index * 4;
      const uint8_t* b0 = r0 + tx.next * 4;
      const uint8_t* a1 = r1 + tx.index * 4;
      const uint8_t* b1 = r1 + tx.next * 4;
      for (int c = 0; c < 4; ++c) {
        const uint32_t top = a0[c] * wx0 + b0[c] * wx1;
        const uint32_t bottom = a1[c] * wx0 + b1[c] * wx1;
        // The four weights sum to 2048 * 2048 = 2^22, hence the shift by 22 with half of that
        // added for rounding. A flat area keeps its exact value.
        o[c] = static_cast<uint8_t>((top * wy0 + bottom * wy1 + (1u << 21)) >> 22);
      }
    }
  }
  const uint32_t pitch = out_shape.row_pitch;
  if (!nv12_out) {
    const bool bgra = out_shape.format == DXGI_FORMAT_B8G8R8A8_UNORM;
    for (uint32_t y = 0; y < out_shape.height; ++y) {
      uint8_t* row = out + size_t(pitch) * y;
      const bool inside_y = int(y) >= dst.top && int(y) < dst.bottom;
      for (uint32_t x = 0; x < out_shape.width; ++x) {
        uint8_t* o = row + size_t(x) * 4;
        if (!inside_y || int(x) < dst.left || int(x) >= dst.right) {
          o[0] = o[1] = o[2] = 0;
          o[3] = 255;
          continue;
        }
        const uint8_t* s =
            scaled.data() + (size_t(y - dst.top) * dst.width() + (x - dst.left)) * 4;
        o[0] = bgra ? s[2] : s[0];
        o[1] = s[1];
        o[2] = bgra ? s[0] : s[2];
        o[3] = s[3];
      }
    }
    return S_OK;
  }
  uint8_t* chroma = out + size_t(pitch) * out_shape.height;
  for (uint32_t y = 0; y < out_shape.height; ++y) {
    uint8_t* row = out + size_t(pitch) * y;
    const bool inside_y = int(y) >= dst.top && int(y) < dst.bottom;
    for (uint32_t x = 0; x < out_shape.width; ++x) {
      row[x] = inside_y && int(x) >= dst.left && int(x) < dst.right
                   ? scaled[(size_t(y - dst.top) * dst.width() + (x - dst.left)) * 4]
                   : 16;
    }
  }
  // One chroma pair covers a 2x2 block of destination pixels, tested by its top left corner. The
  // clipped rectangle has even edges, so the right and lower neighbours read below are inside it
  // too.
  for (uint32_t y = 0; y < out_shape.height / 2; ++y) {
    uint8_t* row = chroma + size_t(pitch) * y;
    const int fy = int(y) * 2;
    const bool inside_y = fy >= dst.top && fy < dst.bottom;
    for (uint32_t x = 0; x < out_shape.width / 2; ++x) {
      const int fx = int(x) * 2;
      if (!inside_y || fx < dst.left || fx >= dst.right) {
        row[2 * x] = row[2 * x + 1] = 128;
        continue;
      }
      const size_t w = dst.width();
      const uint8_t* s = scaled.data() + (size_t(fy - dst.top) * w + (fx - dst.left)) * 4;
      const size_t right = 4, down = w * 4;
      for (int c = 1; c <= 2; ++c) {
        row[2 * x + c - 1] = static_cast<uint8_t>(
            (s[c] + s[right + c] + s[down + c] + s[down + right + c] + 2) / 4);
      }
    }
  }
  return S_OK;
}

}  // namespace varkon::platform
