// One frame written through one device view reads back byte-identical through another, for
// every pair of the CPU, Level Zero, Direct3D 11 and Direct3D 12 views and four formats, with
// rows wider than the frame's where a device pads them and the Direct3D 12 read-back where
// the adapter's memory is not unified.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "memory/get_view.h"
#include "memory/memory_view_cpu.h"
#include "memory/memory_view_d3d11.h"
#include "memory/memory_view_d3d12.h"
#include "memory/memory_view_l0.h"
#include "memory/testing/view_test.h"
#include "platform/dxgi/adapters.h"

namespace varkon {
namespace {

using testing::Object;
using testing::Pattern;

constexpr DeviceType kViews[] = {DeviceType::kCpu, DeviceType::kL0, DeviceType::kD3d11,
                                 DeviceType::kD3d12};

struct Frame {
  Shape shape;
  MemoryFormat format;
};

// Rows of the frame (the chroma rows of "nv12" included) and the bytes of each.
uint64_t Rows(const MemoryObject& object) {
  const uint64_t h = object.shape.ToRank(2)[0];
  return object.format == MemoryFormat::kNv12 ? h * 3 / 2 : h;
}
uint64_t RowBytes(const MemoryObject& object) {
  return object.shape.ToRank(2)[1] * object.GetPixelSize();
}

class ViewRoundTripTest : public testing::ViewTest {
 protected:
  std::shared_ptr<MemoryViewBase> View(DeviceType type, const std::shared_ptr<MemoryObject>& o) {
    switch (type) {
      case DeviceType::kCpu:
        return getView<MemoryViewCPU>(context(), o);
      case DeviceType::kL0:
        return getView<MemoryViewL0>(context(), o);
      case DeviceType::kD3d11:
        return getView<MemoryViewD3D11>(context(), o);
      default:
        return getView<MemoryViewD3D12>(context(), o);
    }
  }

  // Writes the packed frame through the view's own memory at its own row pitch.
  static void Write(MemoryViewBase& view, const MemoryObject& object,
                    const std::vector<uint8_t>& frame) {
    StatusOr<Memory> locked = view.LockND(true);
    ASSERT_TRUE(locked.ok()) << locked.status();
    const uint64_t pitch = locked->strides.empty() ? RowBytes(object) : locked->strides[0];
    ASSERT_GE(pitch, RowBytes(object));
    ASSERT_GE(locked->size, pitch * (Rows(object) - 1) + RowBytes(object));
    for (uint64_t r = 0; r < Rows(object); ++r) {
      std::memcpy(static_cast<uint8_t*>(locked->data) + r * pitch,
                  frame.data() + r * RowBytes(object), RowBytes(object));
    }
    ASSERT_TRUE(view.Unlock(*locked).ok());
  }

  // The packed frame, read through the view's own memory at its own row pitch.
  static std::vector<uint8_t> Read(MemoryViewBase& view, const MemoryObject& object) {
    StatusOr<Memory> locked = view.LockND(false);
    EXPECT_TRUE(locked.ok()) << locked.status();
    if (!locked.ok()) return {};
    const uint64_t pitch = locked->strides.empty() ? RowBytes(object) : locked->strides[0];
    std::vector<uint8_t> frame(RowBytes(object) * Rows(object));
    EXPECT_GE(locked->size, pitch * (Rows(object) - 1) + RowBytes(object));
    if (locked->size >= pitch * (Rows(object) - 1) + RowBytes(object)) {
      for (uint64_t r = 0; r < Rows(object); ++r) {
        std::memcpy(frame.data() + r * RowBytes(object),
                    static_cast<const uint8_t*>(locked->data) + r * pitch, RowBytes(object));
      }
    }
    EXPECT_TRUE(view.Unlock(*locked).ok());
    return frame;
  }
};

TEST_F(ViewRoundTripTest, EveryPairOfViewsCarriesTheFrame) {
  const Frame frames[] = {
      {{6, 64}, MemoryFormat::kRgba},     // rows of 256 bytes, as every device lays them
      {{4, 1000}, MemoryFormat::kL},      // Direct3D 12 pads the rows to 1024
      {{5, 70}, MemoryFormat::kFloat32},  // 280 bytes, padded to 512
      {{8, 1000}, MemoryFormat::kNv12},   // two planes, padded rows
  };
  for (const bool uma : {true, false}) {
    platform::AdapterConfig adapter = platform::DefaultAdapters()[0];
    adapter.uma = uma;
    platform::SetAdapters({adapter});
    // A fresh context per adapter, so its Direct3D 12 device is made on that adapter.
    context_ = std::make_unique<Context>(static_cast<ID3D11Device*>(nullptr));
    for (const Frame& f : frames) {
      for (const DeviceType from : kViews) {
        for (const DeviceType to : kViews) {
          if (from == to) continue;
          // Device heaps refuse host writes, and the Direct3D 11 view does not read from
          // Direct3D 12.
          if (from == DeviceType::kD3d12 && (!uma || to == DeviceType::kD3d11)) continue;
          SCOPED_TRACE(fmt::format("{} [{}] from {} to {}, {}", f.format, f.shape, from, to,
                                   uma ? "unified memory" : "device memory"));
          const auto object = Object(f.shape, f.format);
          // On unified memory the Direct3D 12 view lies over host memory the host writes.
          object->usm = uma;
          const std::shared_ptr<MemoryViewBase> source = View(from, object);
          const std::shared_ptr<MemoryViewBase> target = View(to, object);
          ASSERT_NE(source, nullptr);
          ASSERT_NE(target, nullptr);
          const std::vector<uint8_t> frame = Pattern(RowBytes(*object) * Rows(*object), 7);
          Write(*source, *object, frame);
          EXPECT_EQ(Read(*target, *object), frame);
          // And back, after the target wrote a frame of its own (but where the target cannot
          // be written by the host).
          if (to == DeviceType::kD3d12 && !uma) continue;
          if (to == DeviceType::kD3d12 && from == DeviceType::kD3d11) continue;
          const std::vector<uint8_t> second = Pattern(frame.size(), 8);
          Write(*target, *object, second);
          EXPECT_EQ(Read(*source, *object), second);
        }
      }
    }
  }
}

}  // namespace
}  // namespace varkon
