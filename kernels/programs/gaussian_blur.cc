// The GPU program "gaussian_blur": a separable 9-tap blur of 8x8 tiles. Weights 0 to 8 are the
// luma (and RGB, float) taps, 9 to 13 the five chroma taps. The two int32 arguments that
// follow the weights are added to the tile origin.
#include "kernels/programs/separable_blur.h"

namespace {

constexpr int kTile = 8;
constexpr int kRadius = 4;
constexpr int kChromaRadius = 2;
constexpr int kChromaTaps = 9;
// Groups per strip of a batch (see blur::ForTilesInStrips).
constexpr int kStrip = 8;

// The batch's tiles of one image, each blurred as blur::Fixed does. 8-bit images with
// symmetric weights (all the calculators hand) fold their sums; floats never do.
template <class P, class Limit>
VK_INLINE void FixedTiles(const blur::Batch& b, const vk::Image& src, const vk::Image& dst,
                          const float* weights, int32_t ox, int32_t oy, const Limit& limit) {
  blur::PassRows<P, kTile, kRadius> rows[kStrip];
  const auto tiles = [&](auto folded) VK_LAMBDA_INLINE {
    blur::ForTilesInStrips<kStrip>(
        b, [&](int gx, int gy, int slot, bool above, bool /*left*/, bool /*next*/) VK_LAMBDA_INLINE {
          blur::Fixed<P, kTile, kRadius, kTile, decltype(folded)::value>(
              src, dst, gx * kTile + ox, gy * kTile + oy, weights, limit, rows[slot], above);
        });
  };
  if constexpr (blur::Pixel<P>::kBytes) {
    blur::WithFolding(blur::Symmetric(weights, kRadius), tiles);
  } else {
    tiles(std::false_type());
  }
}

void blur_y(const blur::Batch& b, vk::Image src, vk::Image dst, const float* weights, int32_t ox,
            int32_t oy, int32_t /*width*/, int32_t /*height*/) {
  FixedTiles<uint8_t>(b, src, dst, weights, ox, oy, blur::LimitByte());
}
VARKON_BLUR_KERNEL(blur_y)

void blur_f(const blur::Batch& b, vk::Image src, vk::Image dst, const float* weights, int32_t ox,
            int32_t oy, int32_t /*width*/, int32_t /*height*/) {
  FixedTiles<float>(b, src, dst, weights, ox, oy, blur::LimitUnit());
}
VARKON_BLUR_KERNEL(blur_f)

// Each of the four channels on its own, edge pixels repeated with all their channels.
void blur_rgb(const blur::Batch& b, vk::Image src, vk::Image dst, const float* weights, int32_t ox,
              int32_t oy, int32_t /*width*/, int32_t /*height*/) {
  FixedTiles<vk::uchar4>(b, src, dst, weights, ox, oy, blur::LimitByte());
}
VARKON_BLUR_KERNEL(blur_rgb)

// The luma plane as blur_y; U and V of the 4x4 chroma tile each blurred with the five chroma
// taps. Input and output are whole NV12 surfaces; arguments 1 and 3 repeat them.
void blur_nv12(const blur::Batch& b, vk::Image src, vk::Image /*src_again*/, vk::Image dst,
               vk::Image /*dst_again*/, const float* weights, int32_t ox, int32_t oy,
               int32_t /*width*/, int32_t /*height*/) {
  constexpr int kChromaTile = kTile / 2;
  const vk::Image src_y = src.Plane(0), src_uv = src.Plane(1);
  const vk::Image dst_y = dst.Plane(0), dst_uv = dst.Plane(1);
  blur::PassRows<uint8_t, kTile, kRadius> luma[kStrip];
  // The chroma tiles of two groups side by side go as one tile of 8 x 4 samples (same results,
  // half the work per tile); a group whose neighbour is not run next to it blurs its 4 x 4
  // tile alone, without taking rows over.
  blur::PassRows<vk::uchar2, kTile, kChromaRadius, kChromaTile> chroma_pairs[kStrip / 2];
  blur::PassRows<vk::uchar2, kChromaTile, kChromaRadius> chroma[kStrip];
  const float* chroma_weights = weights + kChromaTaps;
  const auto tiles = [&](auto luma_folded, auto chroma_folded) VK_LAMBDA_INLINE {
    constexpr bool kLumaFolded = decltype(luma_folded)::value;
    constexpr bool kChromaFolded = decltype(chroma_folded)::value;
    blur::ForTilesInStrips<kStrip>(
        b, [&](int gx, int gy, int slot, bool above, bool left, bool next) VK_LAMBDA_INLINE {
          const int x0 = gx * kTile + ox;
          const int y0 = gy * kTile + oy;
          blur::Fixed<uint8_t, kTile, kRadius, kTile, kLumaFolded>(
              src_y, dst_y, x0, y0, weights, blur::LimitByte(), luma[slot], above);
          // The pair's chroma origin is the left group's, and the right group's must follow it.
          const bool pairs = (x0 + kTile) / 2 == x0 / 2 + kChromaTile;
          if (pairs && gx % 2 == 0 && next) {
            blur::Fixed<vk::uchar2, kTile, kChromaRadius, kChromaTile, kChromaFolded>(
                src_uv, dst_uv, x0 / 2, y0 / 2, chroma_weights, blur::LimitByte(),
                chroma_pairs[slot / 2], above);
          } else if (!(pairs && gx % 2 == 1 && left)) {
            blur::Fixed<vk::uchar2, kChromaTile, kChromaRadius, kChromaTile, kChromaFolded>(
                src_uv, dst_uv, x0 / 2, y0 / 2, chroma_weights, blur::LimitByte(), chroma[slot],
                false);
          }
        });
  };
  // Luma and chroma weights fold each when they are symmetric.
  blur::WithFolding(blur::Symmetric(weights, kRadius), [&](auto luma_folded) VK_LAMBDA_INLINE {
    blur::WithFolding(blur::Symmetric(chroma_weights, kChromaRadius),
                      [&](auto chroma_folded) VK_LAMBDA_INLINE { tiles(luma_folded, chroma_folded); });
  });
}
VARKON_BLUR_KERNEL(blur_nv12)

}  // namespace
