// MemoryViewL0: the view of a memory object on the GPU through Level Zero, as a device
// buffer, a 2-D or 3-D image, or an NV12 image with its two plane views.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "framework/status.h"
#include "framework/statusor.h"
#include "level_zero/ze_structs.h"
#include "level_zero/ze_types.h"
#include "memory/memory.h"
#include "memory/memory_view_base.h"
#include "memory/shape.h"

namespace varkon {

enum class L0MemoryKind : int32_t {
  kBuffer = 1,
  kImage2d = 2,
  kImage3d = 3,
  kImage2dNv12 = 4,
};

// "buffer", "image2d", "image3d", "image2d_nv12"; "unknown" for any other value.
std::string_view L0MemoryKindName(L0MemoryKind kind);

// Host locks go through one cached host staging buffer: a read lock downloads into it, a
// write lock hands it out as it is and every later unlock uploads it until a read lock
// clears the mark. Copies run on the view's own synchronous immediate command list, so
// nothing waits on events. Injected memory is freed only by its injected release function.
class MemoryViewL0 final : public MemoryViewBase {
 public:
  static constexpr DeviceType kDeviceType = DeviceType::kL0;
  class MemoryViewImpl;

  // Throws the fatal exception when the context has no Level Zero handles to give.
  MemoryViewL0(Context* context, std::weak_ptr<MemoryObject> memory);
  ~MemoryViewL0() override;

  DeviceType GetDeviceType() const override { return kDeviceType; }
  Status Allocate() override;
  Status Release() override;
  Status sync(std::weak_ptr<MemoryViewBase> source) override;
  StatusOr<Memory> Readlock() override;
  StatusOr<Memory> Writelock() override;
  Status unlock(void* data) override;
  Status Update(const Memory& host) override;
  Status download(const Memory& host) override;
  // The device pointer or the image handle.
  void* NativeHandle() override;
  // The memory's own kind comes with it: an image handle is an image, anything else a
  // buffer; its pitches are the memory's.
  Status Attach(const Memory& memory) override;

  // 0: the luma plane view, any other value the chroma plane view; null but for NV12.
  ze_image_handle_t GetPlaneImage(int plane) const;
  // A device-side copy into the other view, which becomes the newest.
  Status CopyTo(const std::shared_ptr<MemoryViewL0>& destination);

  L0MemoryKind GetKind() const;
  // [row pitch, slice pitch, total bytes].
  Shape GetStrides() const;

 private:
  std::unique_ptr<MemoryViewImpl> impl_;
};

// The luma (plane 0, 8-bit) and chroma (plane 1, 8_8 at half size) views of an NV12
// image described by desc, both UNORM with the identity swizzle: kernels read normalised
// values, U before V. The CPU driver does not apply swizzles (channels arrive in memory
// order), so a view's swizzle only describes it. Does nothing when either output is
// missing; views already in the outputs are destroyed first.
ze_result_t CreateNV12ImageViews(ze_context_handle_t context, ze_device_handle_t device,
                                 ze_image_handle_t image, const ze_image_desc_t& desc,
                                 ze_image_handle_t* y_view, ze_image_handle_t* uv_view);

}  // namespace varkon
