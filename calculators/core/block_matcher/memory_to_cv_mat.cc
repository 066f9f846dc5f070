/*
 * Builds an OpenCV matrix header over existing pixel memory. Both overloads first have the format
 * and shape turned into rows, columns and an element type, and return any refusal before the
 * destination is assigned. The raw-pointer overload has no block size to compare with, so its
 * caller must supply enough packed rows. The locked-memory overload checks the pitch and block
 * size before it builds the header.
 */
#include "calculators/core/block_matcher/memory_to_cv_mat.h"

#include <cstdint>
#include <limits>

#include "framework/make_status.h"

namespace varkon {
namespace {

// The element type of a format's matrix; -1 when it has none.
int MatType(MemoryFormat format) {
  switch (format) {
    case MemoryFormat::kL:
    case MemoryFormat::kNv12:
      return CV_8UC1;
    case MemoryFormat::kRgb:
    case MemoryFormat::kBgr:
    case MemoryFormat::kYuv:
      return CV_8UC3;
    case MemoryFormat::kRgba:
    case MemoryFormat::kBgra:
    case MemoryFormat::kYuva:
      return CV_8UC4;
    case MemoryFormat::kInt8:
      return CV_8SC1;
    case MemoryFormat::kUint16:
      return CV_16UC1;
    case MemoryFormat::kInt32:
      return CV_32SC1;
    case MemoryFormat::kFloat16:
      return CV_16FC1;
    case MemoryFormat::kFloat32:
      return CV_32FC1;
    default:
      return -1;
  }
}

struct MatGeometry {
  int type;
  int rows;
  int cols;
};

// The matrix a format and shape describe, refused as MemoryToCvMat documents.
Status Geometry(MemoryFormat format, const Shape& shape, MatGeometry* out) {
  const int type = MatType(format);
  if (type < 0) return MakeStatus<StatusCode::kUnsupported>("Don't support on {} format", format);
  // The limit also keeps the int arithmetic below in range: 65535 * 3 is 196605. Zero extents pass
  // and give an empty matrix.
  constexpr uint64_t kMaxExtent = std::numeric_limits<uint16_t>::max();
  if (shape.size() < 2 || shape[0] > kMaxExtent || shape[1] > kMaxExtent) {
    return MakeStatus<StatusCode::kInvalidMemoryShape>(
        "Shape [{}] has no height and width of at most {} for a matrix", shape, kMaxExtent);
  }
  const auto height = static_cast<int>(shape[0]);
  out->type = type;
  // Integer division drops the half row of an odd height: 481 * 3 / 2 is 721.
  out->rows = format == MemoryFormat::kNv12 ? height * 3 / 2 : height;
  out->cols = static_cast<int>(shape[1]);
  return OkStatus();
}

}  // namespace

Status MemoryToCvMat(cv::OutputArray dst, MemoryFormat format, const Shape& shape, void* data) {
  MatGeometry g{};
  const Status status = Geometry(format, shape, &g);
  if (!status.ok()) return status;
  dst.assign(cv::Mat(g.rows, g.cols, g.type, data));
  return OkStatus();
}

Status MemoryToCvMat(cv::OutputArray dst, MemoryFormat format, const Shape& shape,
                     const Memory& locked) {
  MatGeometry g{};
  const Status status = Geometry(format, shape, &g);
  if (!status.ok()) return status;
  const uint64_t row_bytes = uint64_t(g.cols) * CV_ELEM_SIZE(g.type);
  const uint64_t step = locked.strides.empty() ? row_bytes : locked.strides[0];
  // The last row needs only its own bytes, not a whole pitch.
  const uint64_t needed = g.rows == 0 ? 0 : (uint64_t(g.rows) - 1) * step + row_bytes;
  // Three rows of 12 bytes at a pitch of 16 need 2 * 16 + 12 = 44 bytes, so a 43-byte block is
  // refused.
  if (step < row_bytes || needed > locked.size) {
    return MakeStatus<StatusCode::kInvalidMemoryShape>(
        "Memory of {} bytes with row pitch {} can't hold {} rows of {} bytes", locked.size, step,
        g.rows, row_bytes);
  }
  dst.assign(cv::Mat(g.rows, g.cols, g.type, locked.data, step));
  return OkStatus();
}

}  // namespace varkon
