// Frames of video files for the host program: a reader that hands out the frames of a file as
// NV12, and writers of output frames as a video file or a numbered picture sequence.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include <opencv2/videoio.hpp>

#include "tools/qorm_run/nv12_image.h"

namespace varkon::host {

class VideoReader {
 public:
  // False, with the reason, when OpenCV cannot open the file or it holds no frame.
  bool Open(const std::string& path, std::string* error);
  // The next frame; false at the end of the file or, with `error` set, when a frame is unusable.
  bool Next(Nv12Image* frame, std::string* error);
  // Frames the file says it holds (an estimate for some containers); 0 when unknown.
  uint64_t FrameCount() const { return count_; }
  double FramesPerSecond() const { return fps_; }

 private:
  cv::VideoCapture capture_;
  std::string path_;
  uint64_t count_ = 0;
  uint64_t read_ = 0;
  double fps_ = 0;
};

// Writes each output frame: to a video file (Motion JPEG in an AVI container, whatever the
// extension) or, when the name has no video extension, as NAME_000001.png, NAME_000002.png, ...
class FrameWriter {
 public:
  FrameWriter(std::string name, double fps);
  bool Write(const Nv12Image& frame, std::string* error);
  // The files written, for the run's summary.
  std::string Describe() const;
  bool IsVideo() const { return video_; }

 private:
  std::string name_;
  double fps_;
  bool video_;
  uint64_t written_ = 0;
  cv::VideoWriter writer_;
};

}  // namespace varkon::host
