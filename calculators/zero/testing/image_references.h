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

namespace varkon::testing {

inline int ClampIndex(int v, int size) { return std::clamp(v, 0, size - 1); }
inline uint8_t TruncByte(float v) {
  return static_cast<uint8_t>(std::clamp(v, 0.0f, 255.0f));
}

// One channel as floats in and out of the two passes. `range(x0, y0, x1, y1)` weighs the tap
// at (x1, y1) for the value at (x0, y0); `limit` is applied after each pass (the 8-bit
// intermediate of byte images included).
using RangeWeight = std::function<float(int, int, int, int)>;
inline cv::Mat SeparableBlur(const cv::Mat& in, const float* taps, int radius,
                             const RangeWeight& range, const std::function<float(float)>& limit) {
  const int w = in.cols, h = in.rows, n = 2 * radius + 1;
  cv::Mat mid(in.size(), CV_32F), out(in.size(), CV_32F);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      float sum = 0, norm = 0;
      for (int k = 0; k < n; ++k) {
        const int tx = ClampIndex(x - radius + k, w);
        const float wt = range ? taps[k] * range(x, y, tx, y) : taps[k];
        sum += wt * in.at<float>(y, tx);
        norm += wt;
      }
      mid.at<float>(y, x) = limit(range ? sum / norm : sum);
    }
  }
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      float sum = 0, norm = 0;
      for (int k = 0; k < n; ++k) {
        const int ty = ClampIndex(y - radius + k, h);
        const float wt = range ? taps[k] * range(x, y, x, ty) : taps[k];
        sum += wt * mid.at<float>(ty, x);
        norm += wt;
      }
      out.at<float>(y, x) = limit(range ? sum / norm : sum);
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
    SeparableBlur(f, taps, radius, range, LimitByte).convertTo(c, CV_8U);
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

}  // namespace varkon::testing
