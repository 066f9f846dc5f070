/*
 * Locks a frame's CPU view, wraps the locked memory as an OpenCV matrix, and copies, converts or
 * resizes into such memory. A lock has to be taken before Wrap, which reads the pitch and size
 * that the lock returned. The conversion helpers write through a matrix header that shares the
 * destination's pixels, then confirm that OpenCV kept that buffer.
 */
#include "calculators/core/cpu_frame.h"

#include <opencv2/imgproc.hpp>

#include "calculators/core/block_matcher/memory_to_cv_mat.h"
#include "framework/make_status.h"
#include "framework/statusor.h"
#include "memory/get_view.h"
#include "memory/memory_copy.h"

namespace varkon {
namespace {

Status CheckInPlace(const cv::Mat& result, const cv::Mat& dst) {
  if (result.data == dst.data && result.size() == dst.size() && result.type() == dst.type()) {
    return OkStatus();
  }
  return MakeStatus<StatusCode::kInternalError>(
      "OpenCV result of {}x{} does not fit the {}x{} destination", result.cols, result.rows,
      dst.cols, dst.rows);
}

}  // namespace

Status CpuFrameLock::Lock(const Interface* interface, const std::shared_ptr<MemoryObject>& object,
                          bool write) {
  // Releases an earlier lock while view_ and memory_ still describe it, because both are
  // overwritten below.
  Unlock();
  view_ = getView<MemoryViewCPU>(interface ? interface->GetContext() : nullptr, object);
  if (!view_) return MakeStatus<StatusCode::kNullPointer>("Can't get the CPU view of the frame");
  // A refused lock raises here, before locked_ is set, so the destructor does not unlock what was
  // never locked.
  memory_ = view_->LockND(write).value();
  locked_ = true;
  return OkStatus();
}

Status CpuFrameLock::Wrap(cv::Mat* mat, MemoryFormat format, const Shape& shape) const {
  // A block that is one planar row (a tensor in "nchw") holds its rows packed.
  if (!memory_.strides.empty() && memory_.strides[0] >= memory_.size) {
    // Only the copy loses its strides; Unlock must hand memory_ back as the lock gave it.
    Memory packed = memory_;
    packed.strides = Shape();
    return MemoryToCvMat(*mat, format, shape, packed);
  }
  return MemoryToCvMat(*mat, format, shape, memory_);
}

void CpuFrameLock::Unlock() {
  if (locked_) (void)view_->Unlock(memory_);
  locked_ = false;
}

Status CopyFrame(const Interface* interface, const std::shared_ptr<MemoryObject>& in,
                 const std::shared_ptr<MemoryObject>& out) {
  // A port pair that shares one object already holds the frame.
  if (in == out) return OkStatus();
  VARKON_RETURN_IF_ERROR(out->SetFormat(in->format));
  VARKON_RETURN_IF_ERROR(out->SetShape(in->shape));
  CpuFrameLock source;
  CpuFrameLock destination;
  VARKON_RETURN_IF_ERROR(source.Lock(interface, in, false));
  VARKON_RETURN_IF_ERROR(destination.Lock(interface, out, true));
  CopyMemory(source.memory(), destination.memory());
  return OkStatus();
}

Status ConvertColorInto(const cv::Mat& src, const cv::Mat& dst, int code) {
  // Copying a cv::Mat copies its header and shares its pixels. If OpenCV allocates a new buffer,
  // only result moves to it, and comparing it with dst reveals that.
  cv::Mat result = dst;
  cv::cvtColor(src, result, code);
  return CheckInPlace(result, dst);
}

Status ResizeInto(const cv::Mat& src, const cv::Mat& dst, cv::Size size, int interpolation) {
  cv::Mat result = dst;
  cv::resize(src, result, size, 0, 0, interpolation);
  return CheckInPlace(result, dst);
}

}  // namespace varkon
