// The GPU program "pixel_diff": per-tile differences of mattes and of frames, summed into
// eight-word vectors of unsigned 32-bit words. One work item covers an 8x8 tile.
//
// The kernels only add to words 0 to 4; the launching calculator clears them before the launch
// (the order of the work items is not fixed, so a clear by the first tile could land after
// other tiles' additions).
#include "kernels/device/varkon_kernel.h"

namespace {

constexpr int kTile = 8;
constexpr float kFractionScale = 10000.0f;

float Saturate(float v) { return v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v); }

uint32_t WholePart(float v) { return static_cast<uint32_t>(v); }

// The ten-thousandths of v: trunc((v - trunc(v)) * 10000).
uint32_t TenThousandths(float v) {
  return static_cast<uint32_t>((v - static_cast<float>(static_cast<uint32_t>(v))) * kFractionScale);
}

// Integer luma of an 8-bit RGBA pixel.
float Luma(const vk::uchar4& p) {
  return static_cast<float>((77 * p[0] + 150 * p[1] + 29 * p[2] + 128) >> 8);
}

void AddWords(uint32_t* sad, const uint32_t (&words)[5]) {
  for (int i = 0; i < 5; ++i) {
    if (words[i] != 0) vk::AtomicAdd(&sad[i], words[i]);
  }
}

// Words 0, 1: whole part and ten-thousandths of the tile's sum of |Yprev m - Ycur m|; words
// 2, 3: the same of |Yprev (1 - m) - Ycur (1 - m)|; word 4: the tile's pixels whose matte is
// at least 0.5. Sums are in luma levels and counts in pixels, so that a sum over a count is a
// mean luma difference per pixel. The tile at (0, 0) writes width and height into words 5
// and 6.
void PixelDiff(const vk::Group& g, vk::Image prev_frame, vk::Image frame, vk::Image matte,
               uint32_t* sad, uint32_t width, uint32_t height) {
  const int x0 = static_cast<int>(g.Id(0)) * kTile;
  const int y0 = static_cast<int>(g.Id(1)) * kTile;
  if (x0 == 0 && y0 == 0) {
    vk::AtomicExchange(&sad[5], width);
    vk::AtomicExchange(&sad[6], height);
    vk::AtomicExchange(&sad[7], 0u);
  }
  float f = 0.0f;
  float b = 0.0f;
  uint32_t k = 0;
  for (int y = y0; y < y0 + kTile; ++y) {
    for (int x = x0; x < x0 + kTile; ++x) {
      if (!frame.Contains(x, y) || !prev_frame.Contains(x, y) || !matte.Contains(x, y)) continue;
      const float y_prev = Luma(prev_frame.Read<vk::uchar4>(x, y));
      const float y_cur = Luma(frame.Read<vk::uchar4>(x, y));
      const float m = matte.ReadChannel(x, y, 0, 0);
      f += std::fabs(y_prev * m - y_cur * m);
      b += std::fabs(y_prev * (1.0f - m) - y_cur * (1.0f - m));
      if (m >= 0.5f) ++k;
    }
  }
  const uint32_t words[5] = {WholePart(f), TenThousandths(f), WholePart(b), TenThousandths(b), k};
  AddWords(sad, words);
}
VARKON_KERNEL(PixelDiff)

// Word 0: 1 when some pixel of the tile is foreground (at least 0.5) in both mattes; word 1:
// 1 when some pixel is foreground in either. Width and height are not used.
void MatteDiff(const vk::Group& g, vk::Image previous, vk::Image matte_low, uint32_t* sad,
               uint32_t /*width*/, uint32_t /*height*/) {
  const int x0 = static_cast<int>(g.Id(0)) * kTile;
  const int y0 = static_cast<int>(g.Id(1)) * kTile;
  float both = 0.0f;
  float either = 0.0f;
  for (int y = y0; y < y0 + kTile; ++y) {
    for (int x = x0; x < x0 + kTile; ++x) {
      if (!matte_low.Contains(x, y) || !previous.Contains(x, y)) continue;
      const float a = previous.ReadChannel(x, y, 0, 0) >= 0.5f ? 1.0f : 0.0f;
      const float c = matte_low.ReadChannel(x, y, 0, 0) >= 0.5f ? 1.0f : 0.0f;
      both += a * c;
      either += std::fmin(1.0f, a + c);
    }
  }
  const uint32_t words[5] = {WholePart(Saturate(both)), WholePart(Saturate(either)), 0, 0, 0};
  AddWords(sad, words);
}
VARKON_KERNEL(MatteDiff)

}  // namespace
