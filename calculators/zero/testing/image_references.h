// Scalar references of the GPU image calculators, written from their definitions: the
// separable nine-tap blur (plain and joint bilateral), the colour conversions, the sampled
// resize and the quarter-turn rotation. Pixels outside an image repeat its nearest edge.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <vector>

#include <opencv2/core.hpp>

#include "kernels/testing/blur_tap_sum.h"

namespace varkon::testing {

inline int ClampIndex(int v, int size) { return std::clamp(v, 0, size - 1); }
inline uint8_t TruncByte(float v) {
  return static_cast<uint8_t>(std::clamp(v, 0.0f, 255.0f));
}

// One channel as floats in and out of the two passes. `range(x0, y0, x1, y1)` weighs the tap
// at (x1, y1) for the value at (x0, y0); `limit` is applied after each pass (the 8-bit
// intermediate of byte images included). Without a range the taps are added as TapSum does,
// folded when `bytes` (whole numbers in) and the taps are symmetric.
using RangeWeight = std::function<float(int, int, int, int)>;
inline cv::Mat SeparableBlur(const cv::Mat& in, const float* taps, int radius,
                             const RangeWeight& range, const std::function<float(float)>& limit,
                             bool bytes = false) {
  const int w = in.cols, h = in.rows, n = 2 * radius + 1;
  const bool folded = bytes && SymmetricTaps(taps, radius);
  cv::Mat mid(in.size(), CV_32F), out(in.size(), CV_32F);
  if (!range) {
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        mid.at<float>(y, x) = limit(TapSum(taps, radius, folded, [&](int k) {
          return in.at<float>(y, ClampIndex(x - radius + k, w));
        }));
      }
    }
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        out.at<float>(y, x) = limit(TapSum(taps, radius, folded, [&](int k) {
          return mid.at<float>(ClampIndex(y - radius + k, h), x);
        }));
      }
    }
    return out;
  }
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      float sum = 0, norm = 0;
      for (int k = 0; k < n; ++k) {
        const int tx = ClampIndex(x - radius + k, w);
        const float wt = taps[k] * range(x, y, tx, y);
        sum += wt * in.at<float>(y, tx);
        norm += wt;
      }
      mid.at<float>(y, x) = limit(sum / norm);
    }
  }
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      float sum = 0, norm = 0;
      for (int k = 0; k < n; ++k) {
        const int ty = ClampIndex(y - radius + k, h);
        const float wt = taps[k] * range(x, y, x, ty);
        sum += wt * mid.at<float>(ty, x);
        norm += wt;
      }
      out.at<float>(y, x) = limit(sum / norm);
    }
  }
  return out;
}

inline float LimitByte(float v) { return std::floor(std::clamp(v, 0.0f, 255.0f)); }
inline float LimitUnit(float v) { return std::clamp(v, 0.0f, 1.0f); }

// Every channel of an 8-bit image (1, 2 or 4 channels) blurred on its own.
inline cv::Mat BlurBytes(const cv::Mat& in, const float* taps, int radius,
                         const RangeWeight& range = nullptr) {
  std::vector<cv::Mat> channels;
  cv::split(in, channels);
  for (cv::Mat& c : channels) {
    cv::Mat f;
    c.convertTo(f, CV_32F);
    SeparableBlur(f, taps, radius, range, LimitByte, true).convertTo(c, CV_8U);
  }
  cv::Mat out;
  cv::merge(channels, out);
  return out;
}

// NV12 planes as an (h * 3 / 2) x w matrix: luma with the nine taps, U and V with the five
// chroma taps. `luma_range` / `chroma_range` as RangeWeight for each plane's own coordinates.
inline cv::Mat BlurNv12(const cv::Mat& planes, const float* luma_taps, const float* chroma_taps,
                        const RangeWeight& luma_range = nullptr,
                        const RangeWeight& chroma_range = nullptr) {
  const int h = planes.rows * 2 / 3, w = planes.cols;
  cv::Mat out(planes.size(), CV_8U);
  BlurBytes(planes.rowRange(0, h), luma_taps, 4, luma_range).copyTo(out.rowRange(0, h));
  const cv::Mat uv = planes.rowRange(h, planes.rows).clone().reshape(2, h / 2);
  BlurBytes(uv, chroma_taps, 2, chroma_range).reshape(1, h / 2).copyTo(out.rowRange(h, planes.rows));
  (void)w;
  return out;
}

// ---- Colour conversion ----

struct Yuv {
  uint8_t y, u, v;
};

// mode 1 "bt709" in floats, mode 2 "matlab" in integers.
inline Yuv RgbToYuv(int mode, uint8_t r, uint8_t g, uint8_t b) {
  if (mode == 1) {
    const float fr = r, fg = g, fb = b;
    return {TruncByte(0.2126f * fr + 0.7152f * fg + 0.0722f * fb),
            TruncByte(-0.09991f * fr - 0.3361f * fg + 0.436f * fb + 128.0f),
            TruncByte(0.615f * fr - 0.5586f * fg - 0.05639f * fb + 128.0f)};
  }
  const int32_t ir = r, ig = g, ib = b;
  return {static_cast<uint8_t>(((66 * ir + 129 * ig + 25 * ib + 128) >> 8) + 16),
          static_cast<uint8_t>(((-38 * ir - 74 * ig + 112 * ib + 128) >> 8) + 128),
          static_cast<uint8_t>(((112 * ir - 94 * ig - 18 * ib + 128) >> 8) + 128)};
}

inline cv::Vec3b YuvToRgb(int mode, uint8_t y, uint8_t u, uint8_t v) {
  const float fu = static_cast<float>(u) - 128.0f, fv = static_cast<float>(v) - 128.0f;
  if (mode == 1) {
    const float fy = y;
    return {TruncByte(fy + 1.28f * fv), TruncByte(fy - 0.215f * fu - 0.381f * fv),
            TruncByte(fy + 2.13f * fu)};
  }
  const float fy = 1.1644f * (static_cast<float>(y) - 16.0f);
  return {TruncByte(fy + 1.596f * fv), TruncByte(fy - 0.39176f * fu - 0.81297f * fv),
          TruncByte(fy + 2.0172f * fu)};
}

// RGBA (8UC4) from (cx, cy) into NV12 planes of the output's w x h: chroma of each 2 x 2 block
// from its top-left pixel. Reads outside the input repeat its edge.
inline cv::Mat RgbaToNv12(const cv::Mat& rgba, int mode, int cx, int cy, int w, int h) {
  cv::Mat out(h * 3 / 2, w, CV_8U);
  auto pixel = [&](int x, int y) {
    return rgba.at<cv::Vec4b>(ClampIndex(cy + y, rgba.rows), ClampIndex(cx + x, rgba.cols));
  };
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const cv::Vec4b p = pixel(x, y);
      const Yuv yuv = RgbToYuv(mode, p[0], p[1], p[2]);
      out.at<uint8_t>(y, x) = yuv.y;
      if (x % 2 == 0 && y % 2 == 0) {
        out.at<uint8_t>(h + y / 2, x) = yuv.u;
        out.at<uint8_t>(h + y / 2, x + 1) = yuv.v;
      }
    }
  }
  return out;
}

// ---- Sampling ----

// A sampler over one plane of floats (8-bit images as value / 255): pixel coordinates with
// texel centres at i + 0.5; outside the plane the edge (clamp) or 0 (border).
struct PlaneSampler {
  const cv::Mat* plane;  // CV_32F, one channel
  bool linear = true;
  bool border = false;

  float Texel(int i, int j) const {
    if (border && (i < 0 || j < 0 || i >= plane->cols || j >= plane->rows)) return 0.0f;
    return plane->at<float>(ClampIndex(j, plane->rows), ClampIndex(i, plane->cols));
  }
  float operator()(float x, float y) const {
    if (!linear) {
      return Texel(static_cast<int>(std::floor(x)), static_cast<int>(std::floor(y)));
    }
    const float fx = x - 0.5f, fy = y - 0.5f;
    const float x0 = std::floor(fx), y0 = std::floor(fy);
    const float a = fx - x0, b = fy - y0;
    const int i = static_cast<int>(x0), j = static_cast<int>(y0);
    return (1 - a) * (1 - b) * Texel(i, j) + a * (1 - b) * Texel(i + 1, j) +
           (1 - a) * b * Texel(i, j + 1) + a * b * Texel(i + 1, j + 1);
  }
};

inline cv::Mat UnitPlane(const cv::Mat& bytes) {
  cv::Mat f;
  bytes.convertTo(f, CV_32F, 1.0 / 255.0);
  return f;
}
inline uint8_t SampleByte(float sample) {
  return static_cast<uint8_t>(static_cast<int32_t>(sample * 255.0f));
}

// ---- Resize ----

struct CropWindow {
  int x, y, w, h;
};

// Output pixel (x, y) samples the input at the normalised (u, v) = ((cx + (x + o) cw / ow) /
// iw, (cy + (y + o) ch / oh) / ih), o = 0.5 for linear sampling and 0 for nearest; `put`
// gets the pixel position (u iw, v ih).
template <typename Put>
void ForEachResizeSample(const CropWindow& c, int iw, int ih, int ow, int oh, bool linear,
                         Put put) {
  const float o = linear ? 0.5f : 0.0f;
  for (int y = 0; y < oh; ++y) {
    for (int x = 0; x < ow; ++x) {
      const float u = (float(c.x) + (float(x) + o) * float(c.w) / float(ow)) / float(iw);
      const float v = (float(c.y) + (float(y) + o) * float(c.h) / float(oh)) / float(ih);
      put(x, y, u * float(iw), v * float(ih));
    }
  }
}

// Each channel (8-bit as value / 255, stored as trunc(sample * 255); or float) resized.
inline cv::Mat ResizeChannels(const cv::Mat& in, const CropWindow& c, int ow, int oh, bool linear,
                              bool border) {
  std::vector<cv::Mat> channels;
  cv::split(in, channels);
  for (cv::Mat& ch : channels) {
    const bool bytes = ch.depth() == CV_8U;
    const cv::Mat plane = bytes ? UnitPlane(ch) : ch;
    const PlaneSampler sample{&plane, linear, border};
    cv::Mat out(oh, ow, ch.type());
    ForEachResizeSample(c, in.cols, in.rows, ow, oh, linear, [&](int x, int y, float sx, float sy) {
      const float s = sample(sx, sy);
      if (bytes) {
        out.at<uint8_t>(y, x) = SampleByte(s);
      } else {
        out.at<float>(y, x) = s;
      }
    });
    ch = out;
  }
  cv::Mat out;
  cv::merge(channels, out);
  return out;
}

// An NV12 sample at pixel position (sx, sy): luma there, chroma at half the position.
struct Nv12Sampler {
  explicit Nv12Sampler(const cv::Mat& planes, bool linear = true) : linear(linear) {
    const int h = planes.rows * 2 / 3;
    luma = UnitPlane(planes.rowRange(0, h));
    std::vector<cv::Mat> uv;
    cv::split(planes.rowRange(h, planes.rows).clone().reshape(2, h / 2), uv);
    u = UnitPlane(uv[0]);
    v = UnitPlane(uv[1]);
  }
  // Y of the position; U and V when the output position (x, y) is even in both.
  void Put(cv::Mat& out, int oh, int x, int y, float sx, float sy) const {
    out.at<uint8_t>(y, x) = SampleByte(PlaneSampler{&luma, linear}(sx, sy));
    if (y % 2 == 0 && x % 2 == 0) {
      out.at<uint8_t>(oh + y / 2, x) = SampleByte(PlaneSampler{&u, linear}(sx / 2, sy / 2));
      out.at<uint8_t>(oh + y / 2, x + 1) = SampleByte(PlaneSampler{&v, linear}(sx / 2, sy / 2));
    }
  }
  cv::Mat luma, u, v;
  bool linear;
};

inline cv::Mat ResizeNv12(const cv::Mat& planes, const CropWindow& c, int ow, int oh,
                          bool linear = true) {
  const Nv12Sampler sampler(planes, linear);
  cv::Mat out(oh * 3 / 2, ow, CV_8U);
  ForEachResizeSample(c, planes.cols, planes.rows * 2 / 3, ow, oh, linear,
                      [&](int x, int y, float sx, float sy) { sampler.Put(out, oh, x, y, sx, sy); });
  return out;
}

// ---- Rotation ----

// Output pixels x in [from, to), y in [0, h) read the input through the stored transform t:
// a = t0 X + t3 Y + t6, b = t1 X + t4 Y + t7 at the pixel centre (X, Y), normalised by the
// input's full size and read back at that size.
template <typename Put>
void ForEachTurnSample(const float* t, int from, int to, int h, int iw, int ih, Put put) {
  for (int y = 0; y < h; ++y) {
    for (int x = from; x < to; ++x) {
      const float fx = float(x) + 0.5f, fy = float(y) + 0.5f;
      const float a = t[0] * fx + t[3] * fy + t[6];
      const float b = t[1] * fx + t[4] * fy + t[7];
      const float u = a * (1.0f / float(iw)), v = b * (1.0f / float(ih));
      put(x, y, u * float(iw), v * float(ih));
    }
  }
}

inline cv::Mat TurnNv12(const cv::Mat& planes, const float* t, int from, int to, int h) {
  const int ih = planes.rows * 2 / 3;
  const Nv12Sampler sampler(planes);
  // Black outside the covered area: luma 0, chroma 128.
  cv::Mat out = cv::Mat::zeros(planes.size(), CV_8U);
  out.rowRange(ih, planes.rows).setTo(128);
  ForEachTurnSample(t, from, to, h, planes.cols, ih,
                    [&](int x, int y, float sx, float sy) { sampler.Put(out, ih, x, y, sx, sy); });
  return out;
}

// ---- Colour conversion and blend of RGBA ----

// NV12 planes to RGBA from the window's origin; every pixel takes its 2 x 2 block's chroma.
inline cv::Mat Nv12ToRgba(const cv::Mat& planes, int mode, int cx, int cy, int w, int h) {
  const int ih = planes.rows * 2 / 3;
  cv::Mat out(h, w, CV_8UC4);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const int sx = x + cx, sy = y + cy;
      const int ux = sx / 2 * 2, uy = ih + sy / 2;
      const cv::Vec3b rgb = YuvToRgb(mode, planes.at<uint8_t>(sy, sx), planes.at<uint8_t>(uy, ux),
                                     planes.at<uint8_t>(uy, ux + 1));
      out.at<cv::Vec4b>(y, x) = {rgb[0], rgb[1], rgb[2], 255};
    }
  }
  return out;
}

// Output pixel (x + x2, y + y2) = A (1 - m) + B m, A and B read at (x + x0, y + y0) and the
// mask at (x + x1, y + y1), reads clamped to the edge, for (x, y) over the output's 8 x 8
// tiles; the rest of `out` keeps its bytes.
inline void BlendRgba(const cv::Mat& a, const cv::Mat& b, const cv::Mat& mask,
                      const int (&off)[6], cv::Mat& out) {
  auto at = [](const cv::Mat& m, int x, int y) -> cv::Point {
    return {std::clamp(x, 0, m.cols - 1), std::clamp(y, 0, m.rows - 1)};
  };
  const int tiles_w = (out.cols + 7) / 8 * 8, tiles_h = (out.rows + 7) / 8 * 8;
  for (int y = 0; y < tiles_h; ++y) {
    for (int x = 0; x < tiles_w; ++x) {
      const int ox = x + off[2], oy = y + off[5];
      if (ox >= out.cols || oy >= out.rows) continue;
      const cv::Vec4b pa = a.at<cv::Vec4b>(at(a, x + off[0], y + off[3]));
      const cv::Vec4b pb = b.at<cv::Vec4b>(at(b, x + off[0], y + off[3]));
      const float m = mask.at<float>(at(mask, x + off[1], y + off[4]));
      cv::Vec4b r;
      for (int c = 0; c < 4; ++c) {
        r[c] = static_cast<uint8_t>(static_cast<int32_t>(pa[c] * (1 - m) + pb[c] * m));
      }
      out.at<cv::Vec4b>(oy, ox) = r;
    }
  }
}

}  // namespace varkon::testing
