// CpuFrameLock and the checked OpenCV helpers that the CPU image calculators share: a
// frame's CPU view locked for one frame and wrapped as a matrix with the lock's own pitch.
#pragma once

#include <memory>

#include <opencv2/core.hpp>

#include "framework/interface.h"
#include "framework/status.h"
#include "memory/memory.h"
#include "memory/memory_format.h"
#include "memory/memory_object.h"
#include "memory/memory_view_cpu.h"
#include "memory/shape.h"

namespace varkon {

// Holds one lock of a CPU view and unlocks it when it goes, so every way out of a
// Process unlocks. Matrices made by Wrap are valid only while the lock lives.
class CpuFrameLock {
 public:
  CpuFrameLock() = default;
  CpuFrameLock(const CpuFrameLock&) = delete;
  CpuFrameLock& operator=(const CpuFrameLock&) = delete;
  ~CpuFrameLock() { Unlock(); }

  // Without an interface, the view has no device context. -13 "Can't get the CPU view of the frame"
  // when the view cannot be made. A refused lock raises VarkonFatalException, which ends the frame.
  Status Lock(const Interface* interface, const std::shared_ptr<MemoryObject>& object, bool write);
  // The locked memory as a matrix of that format and shape, rows at the lock's pitch
  // (MemoryToCvMat's refusals, -6 and -19).
  Status Wrap(cv::Mat* mat, MemoryFormat format, const Shape& shape) const;
  const Memory& memory() const { return memory_; }
  void Unlock();

 private:
  std::shared_ptr<MemoryViewCPU> view_;
  Memory memory_;
  bool locked_ = false;
};

// Gives the output the input's format and shape and copies the input's bytes into it,
// row by row where the pitches differ. The output then holds the frame of its own.
Status CopyFrame(const Interface* interface, const std::shared_ptr<MemoryObject>& in,
                 const std::shared_ptr<MemoryObject>& out);

// cv::cvtColor and cv::resize into a destination that wraps locked memory. OpenCV gives a
// destination of another size or type a buffer of its own, which would leave the frame
// unwritten: that is -99 "OpenCV result of {}x{} does not fit the {}x{} destination".
Status ConvertColorInto(const cv::Mat& src, const cv::Mat& dst, int code);
Status ResizeInto(const cv::Mat& src, const cv::Mat& dst, cv::Size size, int interpolation);

}  // namespace varkon
