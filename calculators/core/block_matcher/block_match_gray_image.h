// The grey image that the block-match calculators search and cut patches from: a frame's
// luma or its colours converted to grey, optionally narrowed to a crop.
#pragma once

#include <vector>

#include <opencv2/core.hpp>

#include "framework/status.h"
#include "memory/memory_format.h"

namespace varkon {

// "l" and "nv12": the first `height` rows of the frame matrix, not copied; "rgb", "bgr",
// "rgba" and "bgra": converted into a new image. -6 "Does not support {}" otherwise.
Status GrayImageOf(MemoryFormat format, const cv::Mat& frame, int height, cv::Mat* gray);

// Narrows the image to the crop (x, y, width, height in pixels, each rounded to the
// nearest integer, ties to even); an empty crop keeps the image. -3 for a crop of other
// than four values, or one that is empty or leaves the image once rounded.
Status CropGrayImage(const std::vector<double>& crop, cv::Mat* gray);

}  // namespace varkon
