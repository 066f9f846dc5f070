// The GPU program "perspective_trans": the output read through a plane transform of the input.
// A work item covers 16 pixels of one row, x = 16 gx + x offset + i and y = gy + y offset.
// With X = x + 0.5, Y = y + 0.5: a = t0 X + t3 Y + t6, b = t1 X + t4 Y + t7,
// c = t2 X + t5 Y + 1 and w = 1 / c limited to [0, 1]; the sampler reads at
// (a w / input width, b w / input height). 8-bit results are trunc(sample * 255).
#include "kernels/device/varkon_kernel.h"

namespace {

constexpr int kRun = 16;

struct Transform {
  float t[9];
};

struct Mapping {
  Transform transform;
  float inv_in_width, inv_in_height;

  VK_INLINE void At(int x, int y, float* u, float* v) const {
    const float* t = transform.t;
    const float fx = static_cast<float>(x) + 0.5f;
    const float fy = static_cast<float>(y) + 0.5f;
    const float a = t[0] * fx + t[3] * fy + t[6];
    const float b = t[1] * fx + t[4] * fy + t[7];
    const float c = t[2] * fx + t[5] * fy + 1.0f;
    float w = 1.0f / c;
    w = w < 0.0f ? 0.0f : (w > 1.0f ? 1.0f : w);
    *u = a * inv_in_width * w;
    *v = b * inv_in_height * w;
  }
};

uint8_t ToByte(float sample) { return static_cast<uint8_t>(static_cast<int32_t>(sample * 255.0f)); }

template <class Store>
VK_INLINE void Run(const vk::Group& g, const Mapping& mapping, int32_t ox, int32_t oy,
                   const Store& store) {
  const int y = static_cast<int>(g.Id(1)) + oy;
  const int x0 = static_cast<int>(g.Id(0)) * kRun + ox;
  for (int x = x0; x < x0 + kRun; ++x) {
    float u, v;
    mapping.At(x, y, &u, &v);
    store(x, y, u, v);
  }
}

void ptrans_rgb(const vk::Group& g, vk::Sampler sampler, vk::Image src, vk::Image dst, Transform t,
                float inv_in_w, float inv_in_h, float /*inv_out_w*/, float /*inv_out_h*/,
                int32_t ox, int32_t oy) {
  const Mapping mapping{t, inv_in_w, inv_in_h};
  bool unorm = false;
  if (vk::IsBilinearClampRgba8(src, sampler, &unorm)) {
    // The common case, eight pixels at a time.
    const int y = static_cast<int>(g.Id(1)) + oy;
    const bool normalized = sampler.State().normalized != 0;
    for (int x0 = static_cast<int>(g.Id(0)) * kRun + ox;
         x0 < static_cast<int>(g.Id(0)) * kRun + ox + kRun; x0 += 8) {
      float u[8], v[8];
      for (int i = 0; i < 8; ++i) mapping.At(x0 + i, y, &u[i], &v[i]);
      vk::uchar4 pixels[8];
      if (unorm) {
        vk::SampleRgba8Bilinear8<true>(src, u, v, normalized, pixels);
      } else {
        vk::SampleRgba8Bilinear8<false>(src, u, v, normalized, pixels);
      }
      dst.WriteRow<vk::uchar4>(x0, 8, y, pixels);
    }
    return;
  }
  vk::WithReads<vk::Unorm8x4, vk::Uint8x4>(src, sampler, [&](const auto& read) VK_LAMBDA_INLINE {
    Run(g, mapping, ox, oy, [&](int x, int y, float u, float v) VK_LAMBDA_INLINE {
      float s[4] = {0.0f, 0.0f, 0.0f, 1.0f};
      read(u, v, s);
      dst.Write<vk::uchar4>(x, y,
                            vk::uchar4{{ToByte(s[0]), ToByte(s[1]), ToByte(s[2]), ToByte(s[3])}});
    });
  });
}
VARKON_KERNEL(ptrans_rgb)

void ptrans_float32(const vk::Group& g, vk::Sampler sampler, vk::Image src, vk::Image dst,
                    Transform t, float inv_in_w, float inv_in_h, float /*inv_out_w*/,
                    float /*inv_out_h*/, int32_t ox, int32_t oy) {
  vk::WithReads<vk::Float32x1>(src, sampler, [&](const auto& read) VK_LAMBDA_INLINE {
    Run(g, Mapping{t, inv_in_w, inv_in_h}, ox, oy,
        [&](int x, int y, float u, float v) VK_LAMBDA_INLINE {
          float s[4] = {0.0f, 0.0f, 0.0f, 1.0f};
          read(u, v, s);
          dst.Write<float>(x, y, s[0]);
        });
  });
}
VARKON_KERNEL(ptrans_float32)

// The sampler returns V, Y, U of the whole NV12 surface; even rows also write the U and V of
// the even pixel of each pair.
void ptrans_nv12(const vk::Group& g, vk::Sampler sampler, vk::Image src, vk::Image dst_y,
                 vk::Image dst_uv, Transform t, float inv_in_w, float inv_in_h, float /*inv_out_w*/,
                 float /*inv_out_h*/, int32_t ox, int32_t oy) {
  vk::WithReads<vk::Nv12Unorm, vk::Nv12Uint>(src, sampler, [&](const auto& read) VK_LAMBDA_INLINE {
    Run(g, Mapping{t, inv_in_w, inv_in_h}, ox, oy,
        [&](int x, int y, float u, float v) VK_LAMBDA_INLINE {
          float s[4] = {0.0f, 0.0f, 0.0f, 1.0f};
          read(u, v, s);
          dst_y.Write<uint8_t>(x, y, ToByte(s[1]));
          if ((y & 1) == 0 && (x & 1) == 0 && x >= 0 && y >= 0) {
            dst_uv.Write<vk::uchar2>(x / 2, y / 2, vk::uchar2{{ToByte(s[2]), ToByte(s[0])}});
          }
        });
  });
}
VARKON_KERNEL(ptrans_nv12)

}  // namespace
