/*
 * Draws one frame's results onto a BGR picture in place, later shapes covering earlier ones.
 * Boxes, keypoints and the framing crop are fractions scaled by the picture size, while the face
 * crop is already in pixels.
 */
#include "tools/qorm_run/overlay.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>
#include <opencv2/imgproc.hpp>

namespace varkon::host {
namespace {

// Channels are in BGR order, so (0, 0, 255) is red and (0, 255, 255) is yellow.
const cv::Scalar kBoxColour(0, 255, 0);
const cv::Scalar kKeypointColour(0, 0, 255);
const cv::Scalar kFaceCropColour(0, 255, 255);
const cv::Scalar kFramingColour(255, 0, 255);

// Pixel coordinates, saturated so that a wild value cannot overflow the drawing.
int Pixel(double value) {
  // NaN would pass through clamp unchanged and has no integer value, so it must be caught first.
  if (!std::isfinite(value)) return 0;
  return static_cast<int>(std::lround(std::clamp(value, -1e6, 1e6)));
}

}  // namespace

void DrawResults(const FrameResults& results, cv::Mat* bgr) {
  const double w = bgr->cols, h = bgr->rows;
  // Line width grows with the picture: 1080 rows give 3, and anything under 720 gives 1.
  const int thickness = std::max(1, bgr->rows / 360);
  // Four values make a box; an incomplete group at the end is dropped.
  const size_t boxes = results.boxes.size() / 4;
  for (size_t i = 0; i < boxes; ++i) {
    const double* b = &results.boxes[4 * i];
    const cv::Point top_left(Pixel(b[0] * w), Pixel(b[1] * h));
    cv::rectangle(*bgr, top_left, cv::Point(Pixel(b[2] * w), Pixel(b[3] * h)), kBoxColour,
                  thickness);
    // There may be fewer ids than boxes; the remaining boxes are drawn unlabelled.
    if (i < results.ids.size()) {
      // Above the box, or inside it when the box touches the top.
      const int text_y = top_left.y > 24 * thickness ? top_left.y - 4 * thickness
                                                      : top_left.y + 24 * thickness;
      cv::putText(*bgr, fmt::format("id {}", results.ids[i]), cv::Point(top_left.x, text_y),
                  cv::FONT_HERSHEY_SIMPLEX, 0.8 * thickness, kBoxColour, thickness + 1);
    }
  }
  for (size_t k = 0; k + 1 < results.keypoints.size(); k += 2) {
    cv::circle(*bgr, cv::Point(Pixel(results.keypoints[k] * w), Pixel(results.keypoints[k + 1] * h)),
               2 * thickness, kKeypointColour, cv::FILLED);
  }
  if (results.face_crop.size() == 4) {
    const std::vector<double>& c = results.face_crop;
    // These four values are x, y, width and height, unlike the framing crop below, which holds two
    // opposite corners.
    cv::rectangle(*bgr, cv::Rect(Pixel(c[0]), Pixel(c[1]), Pixel(c[2]), Pixel(c[3])),
                  kFaceCropColour, thickness);
  }
  if (results.framing_crop.size() == 4) {
    const std::vector<double>& c = results.framing_crop;
    cv::rectangle(*bgr, cv::Point(Pixel(c[0] * w), Pixel(c[1] * h)),
                  cv::Point(Pixel(c[2] * w), Pixel(c[3] * h)), kFramingColour, thickness);
  }
}

}  // namespace varkon::host
