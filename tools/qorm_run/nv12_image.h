// Nv12Image: a frame in the features' input format, NV12 (luma rows, then interleaved
// U,V rows) with a row pitch, made from an image file, a raw NV12 file or a test pattern.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <opencv2/core/mat.hpp>

namespace varkon::host {

struct Nv12Image {
  uint64_t width = 0;
  uint64_t height = 0;
  uint64_t pitch = 0;          // bytes per row, at least width
  std::vector<uint8_t> bytes;  // pitch × height × 3 / 2

  // The same pixels with another pitch (the padding is zero).
  Nv12Image WithPitch(uint64_t new_pitch) const;
  // The pixels without padding, width × height × 3 / 2 bytes.
  std::vector<uint8_t> Packed() const;
};

// NV12 of a BGR picture (8-bit, three channels); odd sizes lose their last row or column.
// Empty when the picture is smaller than 2x2.
Nv12Image FromBgr(const cv::Mat& bgr);
// The frame as an 8-bit BGR picture.
cv::Mat ToBgr(const Nv12Image& image);

// Each returns false with the reason in `error`. Odd image sizes lose their last row or
// column, since NV12 samples chroma per 2x2 pixels.
bool ReadImageFile(const std::string& path, Nv12Image* image, std::string* error);
bool ReadRawNv12(const std::string& path, uint64_t width, uint64_t height, Nv12Image* image,
                 std::string* error);
// Diagonal luma ramp with horizontal and vertical chroma ramps.
Nv12Image TestPattern(uint64_t width, uint64_t height);
// As a PNG (or whatever the extension names) through BGR, and as raw packed NV12.
bool WriteImageFile(const std::string& path, const Nv12Image& image, std::string* error);
bool WriteRawNv12(const std::string& path, const Nv12Image& image, std::string* error);

}  // namespace varkon::host
