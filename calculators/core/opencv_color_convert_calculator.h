// The colour conversions that the colour conversion and resize calculators share: the
// OpenCV code of each pair of pixel formats and the rearrangement of I420 into NV12.
#pragma once

#include <opencv2/core.hpp>

#include "framework/status.h"
#include "memory/memory_format.h"

namespace varkon {

// The cv::cvtColor code from one of "l", "nv12", "rgb", "bgr", "yuv", "rgba", "bgra" into
// another of them but "nv12"; -1 for equal formats and pairs without a code.
int ColorConversionCode(MemoryFormat source, MemoryFormat target);
// The code into I420 from "rgb", "bgr", "rgba" or "bgra"; -1 for other sources.
int I420ConversionCode(MemoryFormat source);

// m: an 8-bit single-channel continuous matrix of R rows holding I420 (luma rows, then
// the U and the V plane packed), rewritten in place as NV12: the luma rows, then R / 3
// rows of interleaved U,V pairs, U first.
void ConvertI420ToNv12(cv::Mat& m);

// Converts with an I420 code into dst, which wraps an NV12 frame, and rearranges it;
// through a packed buffer when dst's rows are pitched. -99 as ConvertColorInto.
Status ConvertColorIntoNv12(const cv::Mat& src, const cv::Mat& dst, int code);

}  // namespace varkon
