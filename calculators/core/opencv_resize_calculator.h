// ResizeFrame and ResizeNv12: the scaling steps of the resize calculator, which the
// smart resize calculator's CPU path runs too.
#pragma once

#include <opencv2/core.hpp>

#include "framework/status.h"

namespace varkon {

// Scales src into dst at size (nearest or linear). With nv12, dst is a single-channel
// buffer of R rows, luma rows 0 to R * 2 / 3 and chroma rows below, and ResizeNv12 does
// the work. -99 when dst does not have the size the result needs.
Status ResizeFrame(const cv::Mat& src, const cv::Mat& dst, cv::Size size, bool nearest, bool nv12);
// Scales an NV12 src plane by plane: luma at size (an odd height lowered by one), the
// U,V pairs at half of it.
Status ResizeNv12(const cv::Mat& src, const cv::Mat& luma, const cv::Mat& chroma, cv::Size size,
                  bool nearest);

}  // namespace varkon
