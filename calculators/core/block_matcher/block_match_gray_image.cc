/*
 * Turns a frame into a one-channel image and narrows it to a crop. GrayImageOf comes first,
 * because CropGrayImage checks the crop against the size of the image it is given. Luma and
 * cropped images are views of the same pixels, so the frame's memory must outlive them.
 */
#include "calculators/core/block_matcher/block_match_gray_image.h"

#include <cmath>

#include <fmt/ranges.h>
#include <opencv2/imgproc.hpp>

#include "framework/make_status.h"

namespace varkon {

// The height matters only for luma: a 48x64 nv12 frame is a matrix of 72 rows, and keeping 48
// drops the chroma.
Status GrayImageOf(MemoryFormat format, const cv::Mat& frame, int height, cv::Mat* gray) {
  switch (format) {
    case MemoryFormat::kL:
    case MemoryFormat::kNv12:
      *gray = frame.rowRange(0, std::min(height, frame.rows));
      return OkStatus();
    case MemoryFormat::kRgb:
      cv::cvtColor(frame, *gray, cv::COLOR_RGB2GRAY);
      return OkStatus();
    case MemoryFormat::kBgr:
      cv::cvtColor(frame, *gray, cv::COLOR_BGR2GRAY);
      return OkStatus();
    case MemoryFormat::kRgba:
      cv::cvtColor(frame, *gray, cv::COLOR_RGBA2GRAY);
      return OkStatus();
    case MemoryFormat::kBgra:
      cv::cvtColor(frame, *gray, cv::COLOR_BGRA2GRAY);
      return OkStatus();
    default:
      return MakeStatus<StatusCode::kUnsupported>("Does not support {}", format);
  }
}

Status CropGrayImage(const std::vector<double>& crop, cv::Mat* gray) {
  if (crop.empty()) return OkStatus();
  if (crop.size() != 4) {
    return MakeStatus<StatusCode::kInvalidArguments>("input_crop_xywh needs 4 values, got {}",
                                                     crop.size());
  }
  double rounded[4];
  // Rounding comes before the check, so a width of 0.2 becomes 0 and is refused, while an x of
  // -0.4 becomes zero and passes.
  for (int i = 0; i < 4; ++i) rounded[i] = std::nearbyint(crop[i]);
  // Compared as doubles, so that huge or NaN values are refused before any conversion.
  const bool inside = rounded[0] >= 0 && rounded[1] >= 0 && rounded[2] >= 1 && rounded[3] >= 1 &&
                      rounded[0] + rounded[2] <= gray->cols &&
                      rounded[1] + rounded[3] <= gray->rows;
  // On refusal the image stays as it was.
  if (!inside) {
    return MakeStatus<StatusCode::kInvalidArguments>(
        "input_crop_xywh [{}] does not lie in the {}x{} frame", fmt::join(crop, ","), gray->cols,
        gray->rows);
  }
  *gray = (*gray)(cv::Rect(static_cast<int>(rounded[0]), static_cast<int>(rounded[1]),
                           static_cast<int>(rounded[2]), static_cast<int>(rounded[3])));
  return OkStatus();
}

}  // namespace varkon
