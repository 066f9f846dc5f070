// The GPU program "jbl_blur": the tiles, edges and two passes of "gaussian_blur", each tap's
// table weight multiplied by the range weight 2^(-5 |g(tap) - g(centre)|) of a float guide
// limited to [0, 1], and each pass divided by the sum of its weights. A chroma sample takes
// the guide at the luma pixel it covers, the top-left one of its 2x2 block.
#include "kernels/programs/separable_blur.h"

namespace {

constexpr int kTile = 8;
constexpr int kRadius = 4;
constexpr int kChromaRadius = 2;
constexpr int kChromaTaps = 9;
constexpr float kRangeFactor = -5.0f;
// Groups per strip of a batch (see blur::ForTilesInStrips).
constexpr int kStrip = 8;

// The batch's tiles of one image, each blurred as blur::Guided does.
template <class P, class Limit>
VK_INLINE void GuidedTiles(const blur::Batch& b, const vk::Image& src, const vk::Image& guide,
                           const vk::Image& dst, const float* weights, int32_t ox, int32_t oy,
                           const Limit& limit) {
  blur::GuidedRows<P, kTile, kRadius> rows[kStrip];
  blur::RowPairs<kTile + 2 * kRadius, kRadius> side;
  blur::ForTilesInStrips<kStrip>(b, [&](int gx, int gy, int slot, bool above, bool left,
                                        bool /*next*/) VK_LAMBDA_INLINE {
    blur::Guided<P, kTile, kRadius>(src, guide, 1, dst, gx * kTile + ox, gy * kTile + oy, weights,
                                    kRangeFactor, limit, rows[slot], above, side, left);
  });
}

void blur_y(const blur::Batch& b, vk::Image src, vk::Image guide, vk::Image dst,
            const float* weights, int32_t ox, int32_t oy) {
  GuidedTiles<uint8_t>(b, src, guide, dst, weights, ox, oy, blur::LimitByte());
}
VARKON_BLUR_KERNEL(blur_y)

void blur_f(const blur::Batch& b, vk::Image src, vk::Image guide, vk::Image dst,
            const float* weights, int32_t ox, int32_t oy) {
  GuidedTiles<float>(b, src, guide, dst, weights, ox, oy, blur::LimitUnit());
}
VARKON_BLUR_KERNEL(blur_f)

// The four channels of a pixel share its guide value.
void blur_rgb(const blur::Batch& b, vk::Image src, vk::Image guide, vk::Image dst,
              const float* weights, int32_t ox, int32_t oy) {
  GuidedTiles<vk::uchar4>(b, src, guide, dst, weights, ox, oy, blur::LimitByte());
}
VARKON_BLUR_KERNEL(blur_rgb)

void blur_nv12(const blur::Batch& b, vk::Image src_y, vk::Image src_uv, vk::Image guide,
               vk::Image dst_y, vk::Image dst_uv, const float* weights, int32_t ox, int32_t oy) {
  constexpr int kChromaTile = kTile / 2;
  blur::GuidedRows<uint8_t, kTile, kRadius> luma[kStrip];
  blur::RowPairs<kTile + 2 * kRadius, kRadius> luma_side;
  // The chroma tiles of two groups side by side go as one tile of 8 x 4 samples (same results,
  // whole vectors for the range weights); a group whose neighbour is not run next to it blurs
  // its 4 x 4 tile alone, without taking rows over.
  blur::GuidedRows<vk::uchar2, kTile, kChromaRadius, kChromaTile> chroma_pairs[kStrip / 2];
  blur::RowPairs<kChromaTile + 2 * kChromaRadius, kChromaRadius> pair_side;
  int last_pair_gx = -2, last_pair_gy = -1;
  blur::GuidedRows<vk::uchar2, kChromaTile, kChromaRadius> chroma[kStrip];
  blur::RowPairs<kChromaTile + 2 * kChromaRadius, kChromaRadius> single_side;
  blur::ForTilesInStrips<kStrip>(b, [&](int gx, int gy, int slot, bool above, bool left,
                                        bool next) VK_LAMBDA_INLINE {
    const int x0 = gx * kTile + ox;
    const int y0 = gy * kTile + oy;
    blur::Guided<uint8_t, kTile, kRadius>(src_y, guide, 1, dst_y, x0, y0, weights, kRangeFactor,
                                          blur::LimitByte(), luma[slot], above, luma_side, left);
    // The pair's chroma origin is the left group's, and the right group's must follow it.
    const bool pairs = (x0 + kTile) / 2 == x0 / 2 + kChromaTile;
    if (pairs && gx % 2 == 0 && next) {
      blur::Guided<vk::uchar2, kTile, kChromaRadius, kChromaTile>(
          src_uv, guide, 2, dst_uv, x0 / 2, y0 / 2, weights + kChromaTaps, kRangeFactor,
          blur::LimitByte(), chroma_pairs[slot / 2], above, pair_side,
          last_pair_gx == gx - 2 && last_pair_gy == gy);
      last_pair_gx = gx;
      last_pair_gy = gy;
    } else if (!(pairs && gx % 2 == 1 && left)) {
      blur::Guided<vk::uchar2, kChromaTile, kChromaRadius>(
          src_uv, guide, 2, dst_uv, x0 / 2, y0 / 2, weights + kChromaTaps, kRangeFactor,
          blur::LimitByte(), chroma[slot], false, single_side, false);
    }
  });
}
VARKON_BLUR_KERNEL(blur_nv12)

}  // namespace
