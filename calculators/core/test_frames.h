// Frames for the CPU image calculator tests: memory objects filled from matrices, packed
// or in caller memory with a larger row pitch, and read back as packed matrices.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include "calculators/core/cpu_frame.h"
#include "memory/get_view.h"
#include "memory/memory_object.h"
#include "memory/memory_view_cpu.h"
#include "testing/memory_desc.h"

namespace varkon::testing {

inline constexpr uint32_t kAllMutable = kMutableShape | kMutableFormat | kMutableLayout;
// What the caller's padding bytes hold, so that a read of them shows.
inline constexpr uint8_t kPadding = 0xEE;

inline std::shared_ptr<MemoryObject> MakeFrame(Shape shape, MemoryFormat format,
                                               uint32_t mask = kAllMutable,
                                               MemoryLayout layout = MemoryLayout::kUnknown) {
  return std::make_shared<MemoryObject>(Desc(std::move(shape), format, layout, mask));
}

// Puts caller memory of rows x pitch bytes under the object's CPU view, filled with the
// padding byte; the view keeps it alive.
inline void InjectPitched(const std::shared_ptr<MemoryObject>& object, uint64_t rows,
                          uint64_t pitch) {
  auto buffer = std::make_shared<std::vector<uint8_t>>(rows * pitch, kPadding);
  object->skip_allocate[static_cast<size_t>(DeviceType::kCpu)] = true;
  const auto view = getView<MemoryViewCPU>(nullptr, object);
  ASSERT_NE(view, nullptr);
  InjectInfo info;
  info.release = [buffer](void*) {};
  Memory memory;
  memory.data = buffer->data();
  memory.size = buffer->size();
  memory.strides = Shape{pitch, rows * pitch};
  memory.inject = &info;
  ASSERT_TRUE(view->Inject(memory, DeviceType::kCpu).ok());
  ASSERT_TRUE(view->MarkAsNew().ok());
}

// Writes the matrix (rows of the shape's matrix geometry) into the object's CPU view.
inline void Fill(const std::shared_ptr<MemoryObject>& object, const cv::Mat& content,
                 const Shape& shape) {
  CpuFrameLock lock;
  ASSERT_TRUE(lock.Lock(nullptr, object, true).ok());
  cv::Mat mat;
  ASSERT_TRUE(lock.Wrap(&mat, object->format, shape).ok());
  ASSERT_EQ(mat.size(), content.size());
  ASSERT_EQ(mat.type(), content.type());
  content.copyTo(mat);
}
inline void Fill(const std::shared_ptr<MemoryObject>& object, const cv::Mat& content) {
  Fill(object, content, object->shape);
}

// A frame of that content, packed or (pitch > 0) in caller memory of that row pitch.
inline std::shared_ptr<MemoryObject> FrameOf(const cv::Mat& content, Shape shape,
                                             MemoryFormat format, uint64_t pitch = 0) {
  auto object = MakeFrame(std::move(shape), format);
  if (pitch > 0) InjectPitched(object, static_cast<uint64_t>(content.rows), pitch);
  // Tensors of more dimensions are filled as the rows of the content.
  const Shape rows = object->shape.size() > 2
                         ? Shape{uint64_t(content.rows), uint64_t(content.cols)}
                         : object->shape;
  Fill(object, content, rows);
  return object;
}

// The object's matrix as a packed copy; empty when it cannot be read.
inline cv::Mat Read(const std::shared_ptr<MemoryObject>& object, MemoryFormat format,
                    const Shape& shape) {
  CpuFrameLock lock;
  cv::Mat mat;
  if (!lock.Lock(nullptr, object, false).ok() || !lock.Wrap(&mat, format, shape).ok()) {
    return cv::Mat();
  }
  return mat.clone();
}
inline cv::Mat Read(const std::shared_ptr<MemoryObject>& object) {
  return Read(object, object->format, object->shape);
}

// Every byte of a caller block, padding included.
inline std::vector<uint8_t> RawBytes(const std::shared_ptr<MemoryObject>& object) {
  const auto view = getView<MemoryViewCPU>(nullptr, object);
  StatusOr<Memory> locked = view->LockND(false);
  const auto* data = static_cast<const uint8_t*>(locked->data);
  std::vector<uint8_t> bytes(data, data + locked->size);
  (void)view->Unlock(*locked);
  return bytes;
}

inline cv::Mat RandomMat(int rows, int cols, int type, uint64_t seed) {
  cv::Mat mat(rows, cols, type);
  cv::RNG rng(seed);
  rng.fill(mat, cv::RNG::UNIFORM, 0, 256);
  return mat;
}

inline bool SameMat(const cv::Mat& a, const cv::Mat& b) {
  if (a.size() != b.size() || a.type() != b.type()) return false;
  if (a.empty()) return true;
  cv::Mat a1 = a.reshape(1);
  cv::Mat b1 = b.reshape(1);
  if (a.depth() == CV_16F) {
    a1 = cv::Mat(a1.size(), CV_16U, a1.data, a1.step);
    b1 = cv::Mat(b1.size(), CV_16U, b1.data, b1.step);
  }
  return cv::countNonZero(a1 != b1) == 0;
}

}  // namespace varkon::testing
