/*
 * Converts frames between BGR pictures, NV12 buffers and files on disk. The readers, FromBgr and
 * TestPattern produce frames whose pitch equals their width, and WithPitch re-lays the rows when
 * padding is wanted. ToBgr and the raw writer first go through Packed, so they accept a frame of
 * any valid pitch. Readers fill a frame owned by the caller; they and the writers report failure
 * by returning false with a message.
 */
#include "tools/qorm_run/nv12_image.h"

#include <cstring>
#include <fstream>

#include <fmt/format.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

namespace varkon::host {

Nv12Image Nv12Image::WithPitch(uint64_t new_pitch) const {
  Nv12Image out;
  out.width = width;
  out.height = height;
  out.pitch = new_pitch;
  // Chroma adds half as many rows as luma: height 4 gives 6 rows, the last 2 holding U,V pairs. A
  // chroma row has width / 2 pairs, so it is also width bytes long and one loop copies both
  // planes.
  const uint64_t rows = height * 3 / 2;
  out.bytes.assign(new_pitch * rows, 0);
  for (uint64_t row = 0; row < rows; ++row) {
    // Needs new_pitch to be at least width, or the last row would run past the end of the buffer.
    std::memcpy(&out.bytes[row * new_pitch], &bytes[row * pitch], width);
  }
  return out;
}

std::vector<uint8_t> Nv12Image::Packed() const { return WithPitch(width).bytes; }

Nv12Image FromBgr(const cv::Mat& bgr) {
  Nv12Image image;
  // Clearing the low bit rounds down to even: 641 becomes 640, and 1 becomes 0, which yields the
  // empty frame.
  const int width = bgr.cols & ~1;
  const int height = bgr.rows & ~1;
  if (width == 0 || height == 0) return image;
  cv::Mat i420;
  cv::cvtColor(bgr(cv::Rect(0, 0, width, height)), i420, cv::COLOR_BGR2YUV_I420);
  image.width = static_cast<uint64_t>(width);
  image.height = static_cast<uint64_t>(height);
  image.pitch = image.width;
  const size_t luma = static_cast<size_t>(width) * height;
  // For 4x2 pixels luma is 8 and quarter is 2: U sits at source 8-9, V at 10-11, and the output
  // from byte 8 is U0 V0 U1 V1.
  const size_t quarter = luma / 4;
  image.bytes.resize(luma + 2 * quarter);
  const uint8_t* source = i420.ptr<uint8_t>();
  std::memcpy(image.bytes.data(), source, luma);
  // I420 keeps U and V as planes; NV12 interleaves them, U first.
  for (size_t i = 0; i < quarter; ++i) {
    image.bytes[luma + 2 * i] = source[luma + i];
    image.bytes[luma + 2 * i + 1] = source[luma + quarter + i];
  }
  return image;
}

cv::Mat ToBgr(const Nv12Image& image) {
  std::vector<uint8_t> packed = image.Packed();
  // This matrix borrows the memory of packed, which must therefore outlive the conversion; bgr
  // gets its own storage.
  const cv::Mat nv12(static_cast<int>(image.height * 3 / 2), static_cast<int>(image.width), CV_8UC1,
                     packed.data());
  cv::Mat bgr;
  cv::cvtColor(nv12, bgr, cv::COLOR_YUV2BGR_NV12);
  return bgr;
}

bool ReadImageFile(const std::string& path, Nv12Image* image, std::string* error) {
  cv::Mat bgr;
  try {
    bgr = cv::imread(path, cv::IMREAD_COLOR);
  } catch (const cv::Exception& e) {
    *error = fmt::format("{}: {}", path, e.what());
    return false;
  }
  // imread reports a missing or undecodable file by an empty matrix rather than an exception, so
  // both paths need handling.
  if (bgr.empty()) {
    *error = fmt::format("{}: not an image OpenCV can read", path);
    return false;
  }
  *image = FromBgr(bgr);
  if (image->bytes.empty()) {
    *error = fmt::format("{}: {}x{} is too small for NV12", path, bgr.cols, bgr.rows);
    return false;
  }
  return true;
}

bool ReadRawNv12(const std::string& path, uint64_t width, uint64_t height, Nv12Image* image,
                 std::string* error) {
  if (width == 0 || height == 0 || width % 2 != 0 || height % 2 != 0) {
    *error =
        fmt::format("a raw NV12 frame needs an even width and height, got {}x{}", width, height);
    return false;
  }
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    *error = fmt::format("{}: cannot open", path);
    return false;
  }
  image->width = width;
  image->height = height;
  image->pitch = width;
  image->bytes.resize(width * height * 3 / 2);
  file.read(reinterpret_cast<char*>(image->bytes.data()),
            static_cast<std::streamsize>(image->bytes.size()));
  // A short file fails here with the frame already resized and partly filled, so callers must
  // ignore it on false. A longer file passes, and just its first frame is used.
  if (static_cast<uint64_t>(file.gcount()) != image->bytes.size()) {
    *error = fmt::format("{}: holds {} bytes, a {}x{} NV12 frame needs {}", path, file.gcount(),
                         width, height, image->bytes.size());
    return false;
  }
  return true;
}

Nv12Image TestPattern(uint64_t width, uint64_t height) {
  Nv12Image image;
  image.width = width;
  image.height = height;
  image.pitch = width;
  image.bytes.resize(width * height * 3 / 2);
  for (uint64_t y = 0; y < height; ++y) {
    for (uint64_t x = 0; x < width; ++x) {
      // x + y stays below width + height, so the value fits a byte: the last pixel of a 4x4 frame
      // gets 6 * 255 / 8 = 191.
      image.bytes[y * width + x] = static_cast<uint8_t>((x + y) * 255 / (width + height));
    }
  }
  for (uint64_t y = 0; y < height / 2; ++y) {
    for (uint64_t x = 0; x < width / 2; ++x) {
      uint8_t* uv = &image.bytes[width * height + y * width + 2 * x];
      uv[0] = static_cast<uint8_t>(x * 255 / (width / 2));
      uv[1] = static_cast<uint8_t>(y * 255 / (height / 2));
    }
  }
  return image;
}

bool WriteImageFile(const std::string& path, const Nv12Image& image, std::string* error) {
  const cv::Mat bgr = ToBgr(image);
  bool written = false;
  try {
    written = cv::imwrite(path, bgr);
  } catch (const cv::Exception& e) {
    *error = fmt::format("{}: {}", path, e.what());
    return false;
  }
  if (!written) *error = fmt::format("{}: cannot write", path);
  return written;
}

bool WriteRawNv12(const std::string& path, const Nv12Image& image, std::string* error) {
  const std::vector<uint8_t> packed = image.Packed();
  std::ofstream file(path, std::ios::binary);
  file.write(reinterpret_cast<const char*>(packed.data()),
             static_cast<std::streamsize>(packed.size()));
  // A failed open also leaves the stream in a failed state, so this check covers it too.
  if (!file) {
    *error = fmt::format("{}: cannot write", path);
    return false;
  }
  return true;
}

}  // namespace varkon::host
