// MemoryToCvMat: locked frame memory as an OpenCV matrix header, without copying.
#pragma once

#include <opencv2/core.hpp>

#include "framework/status.h"
#include "memory/memory.h"
#include "memory/memory_format.h"
#include "memory/shape.h"

namespace varkon {

// A matrix of shape[0] rows ("nv12": shape[0] * 3 / 2, luma then interleaved chroma) and
// shape[1] columns over the data, rows packed one after the other. The matrix is valid
// only while the memory stays locked. Refused, leaving the destination untouched: -6
// "Don't support on {} format" for "int64" and "unknown"; -19 for a shape of
// fewer than two dimensions or with a height or width above 65535.
Status MemoryToCvMat(cv::OutputArray dst, MemoryFormat format, const Shape& shape, void* data);

// The same over the memory a lock returned, with the lock's row pitch as the matrix step
// (packed rows when it has no strides). Also -19 when the pitch is shorter than a row or
// the block does not hold every row.
Status MemoryToCvMat(cv::OutputArray dst, MemoryFormat format, const Shape& shape,
                     const Memory& locked);

}  // namespace varkon
