/*
 * Turns a video file into NV12 frames, and NV12 frames into a video or PNG pictures, with BGR as
 * the form OpenCV reads and writes. VideoReader::Open must succeed before Next is called, and Next
 * is repeated until it returns false. FrameWriter settles its kind of output once, from the name.
 * OpenCV exceptions are caught around the codec calls and come back as false with a message.
 */
#include "tools/qorm_run/video_io.h"

#include <filesystem>

#include <fmt/format.h>
#include <opencv2/imgcodecs.hpp>

namespace varkon::host {

bool VideoReader::Open(const std::string& path, std::string* error) {
  path_ = path;
  if (!std::filesystem::is_regular_file(path)) {
    *error = fmt::format("{}: no such file", path);
    return false;
  }
  try {
    if (!capture_.open(path, cv::CAP_ANY)) {
      *error = fmt::format("{}: not a video OpenCV can read", path);
      return false;
    }
  } catch (const cv::Exception& e) {
    *error = fmt::format("{}: {}", path, e.what());
    return false;
  }
  const double count = capture_.get(cv::CAP_PROP_FRAME_COUNT);
  // Converting a negative double to an unsigned type is undefined, so a count that is not positive
  // becomes 0.
  count_ = count > 0 ? static_cast<uint64_t>(count) : 0;
  fps_ = capture_.get(cv::CAP_PROP_FPS);
  return true;
}

bool VideoReader::Next(Nv12Image* frame, std::string* error) {
  cv::Mat bgr;
  try {
    // The end of the file leaves error untouched, so the caller must pass an empty string to tell
    // it from an unusable frame.
    if (!capture_.read(bgr) || bgr.empty()) return false;
  } catch (const cv::Exception& e) {
    *error = fmt::format("{}: frame {}: {}", path_, read_, e.what());
    return false;
  }
  if (bgr.type() != CV_8UC3) {
    *error = fmt::format("{}: frame {} is not 8-bit colour", path_, read_);
    return false;
  }
  *frame = FromBgr(bgr);
  if (frame->bytes.empty()) {
    *error = fmt::format("{}: {}x{} is too small for NV12", path_, bgr.cols, bgr.rows);
    return false;
  }
  // Raised only after success, so a message for the very first frame says frame 0.
  ++read_;
  return true;
}

namespace {

bool HasVideoExtension(const std::string& name) {
  // The comparison is case-sensitive: "a.mp4" selects a video, "a.MP4" a picture sequence.
  const std::string extension = std::filesystem::path(name).extension().string();
  return extension == ".avi" || extension == ".mkv" || extension == ".mp4";
}

}  // namespace

FrameWriter::FrameWriter(std::string name, double fps)
    : name_(std::move(name)), fps_(fps > 0 ? fps : 30.0), video_(HasVideoExtension(name_)) {}

bool FrameWriter::Write(const Nv12Image& frame, std::string* error) {
  const cv::Mat bgr = ToBgr(frame);
  try {
    if (video_) {
      // The video is opened at the first frame because its picture size is not known earlier.
      if (!writer_.isOpened() &&
          !writer_.open(name_, cv::VideoWriter::fourcc('M', 'J', 'P', 'G'), fps_, bgr.size())) {
        *error = fmt::format("{}: cannot write a video", name_);
        return false;
      }
      writer_.write(bgr);
    } else {
      const std::string path = fmt::format("{}_{:06}.png", name_, written_ + 1);
      if (!cv::imwrite(path, bgr)) {
        *error = fmt::format("{}: cannot write", path);
        return false;
      }
    }
  } catch (const cv::Exception& e) {
    *error = fmt::format("{}: {}", name_, e.what());
    return false;
  }
  ++written_;
  return true;
}

std::string FrameWriter::Describe() const {
  if (video_) return fmt::format("{} ({} frames)", name_, written_);
  return fmt::format("{}_000001.png .. {}_{:06}.png", name_, name_, written_);
}

}  // namespace varkon::host
