// Frames for the noise-reduction tests and benchmarks: NV12 from photographs and video, added
// Gaussian noise, and the luma error measures against the clean frame.
#pragma once

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

namespace varkon::testing {

struct Nv12Frame {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> bytes;  // packed: width x height luma, then width x height / 2 U,V
};

// The picture cropped to even sides, as NV12 (BT.601 as OpenCV converts it).
inline Nv12Frame Nv12FromBgr(const cv::Mat& bgr) {
  const cv::Mat even = bgr(cv::Rect(0, 0, bgr.cols & ~1, bgr.rows & ~1));
  cv::Mat i420;
  cv::cvtColor(even, i420, cv::COLOR_BGR2YUV_I420);
  Nv12Frame frame{even.cols, even.rows, {}};
  const size_t luma = static_cast<size_t>(frame.width) * frame.height;
  frame.bytes.resize(luma * 3 / 2);
  const uint8_t* src = i420.ptr<uint8_t>();
  std::copy(src, src + luma, frame.bytes.begin());
  const uint8_t* u = src + luma;
  const uint8_t* v = u + luma / 4;
  for (size_t i = 0; i < luma / 4; ++i) {
    frame.bytes[luma + 2 * i] = u[i];
    frame.bytes[luma + 2 * i + 1] = v[i];
  }
  return frame;
}

// Every byte (luma and chroma) with zero-mean Gaussian noise of that deviation, rounded and
// limited to 0 .. 255.
inline Nv12Frame WithNoise(const Nv12Frame& clean, double sigma, std::mt19937& rng) {
  std::normal_distribution<double> noise(0.0, sigma);
  Nv12Frame noisy = clean;
  for (uint8_t& b : noisy.bytes) {
    b = static_cast<uint8_t>(std::lround(std::clamp(b + noise(rng), 0.0, 255.0)));
  }
  return noisy;
}

inline cv::Mat Luma(const Nv12Frame& frame) {
  return cv::Mat(frame.height, frame.width, CV_8U, const_cast<uint8_t*>(frame.bytes.data()));
}

// The standard deviation of the luma error against the clean frame, optionally in a region.
inline double LumaErrorStd(const Nv12Frame& frame, const Nv12Frame& clean,
                           cv::Rect region = cv::Rect()) {
  if (region.area() == 0) region = cv::Rect(0, 0, frame.width, frame.height);
  cv::Mat a, b;
  Luma(frame)(region).convertTo(a, CV_64F);
  Luma(clean)(region).convertTo(b, CV_64F);
  cv::Scalar mean, deviation;
  cv::meanStdDev(a - b, mean, deviation);
  return deviation[0];
}

inline double LumaPsnr(const Nv12Frame& frame, const Nv12Frame& clean) {
  return cv::PSNR(Luma(frame), Luma(clean));
}

}  // namespace varkon::testing
