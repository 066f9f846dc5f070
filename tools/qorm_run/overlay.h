// Overlay: what a tracking or framing feature reported for a frame, drawn on the frame.
#pragma once

#include <string>
#include <vector>

#include <opencv2/core/mat.hpp>

namespace varkon::host {

// The output ports the overlay reads, by the names the shipped feature graphs give them.
struct OverlayPorts {
  static constexpr const char* kBoxes = "bbox_out:result";           // x1 y1 x2 y2, normalised
  static constexpr const char* kIds = "id_out:result";               // one per box
  static constexpr const char* kKeypoints = "keypoints_out:result";  // x y pairs, normalised
  static constexpr const char* kFaceCrop = "crop_out:result";        // x y w h, pixels
  static constexpr const char* kFramingCrop = "framing_ratio_out:result";  // x1 y1 x2 y2, ratios
};

struct FrameResults {
  std::vector<double> boxes, ids, keypoints, face_crop, framing_crop;
};

// Boxes in green with their id above them, keypoints as red dots (split evenly among the
// boxes), the face crop in yellow and the framing crop in magenta. Values outside the
// picture are clipped by the drawing; lists of the wrong length draw what they hold whole.
void DrawResults(const FrameResults& results, cv::Mat* bgr);

}  // namespace varkon::host
