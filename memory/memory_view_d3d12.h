// MemoryViewD3D12: the view of a memory object on the Direct3D 12 device, a heap with one
// resource placed at its start, over host memory where the adapter's memory is unified.
#pragma once

#include <cstdint>
#include <memory>

#include "framework/status.h"
#include "framework/statusor.h"
#include "memory/memory.h"
#include "memory/memory_view_base.h"
#include "memory/shape.h"
#include "platform/base/windows_types.h"

namespace varkon {

// On unified memory the heap lies over the CPU view's buffer (the two views then share and
// never copy) or over a host block of the view's own; elsewhere it is device memory, read by
// the host through a read-back. Rows of a texture lie at the copyable footprint's pitch.
class MemoryViewD3D12 final : public MemoryViewBase {
 public:
  static constexpr DeviceType kDeviceType = DeviceType::kD3d12;
  class MemoryViewImpl;

  static constexpr uint32_t kBuffer = 0;
  static constexpr uint32_t kTexture2D = 1;

  // Throws the fatal exception when the context refuses Direct3D 12 handles; a context
  // without a device gives a view whose allocation fails (-15).
  MemoryViewD3D12(Context* context, std::weak_ptr<MemoryObject> memory);
  ~MemoryViewD3D12() override;

  DeviceType GetDeviceType() const override { return kDeviceType; }
  Status Allocate() override;
  Status Release() override;
  Status sync(std::weak_ptr<MemoryViewBase> source) override;
  // A texture the host cannot map is read back; the lock then holds the read-back's own
  // packed rows and says so in its strides.
  StatusOr<Memory> Readlock() override;
  // -14 when the resource cannot be mapped.
  StatusOr<Memory> Writelock() override;
  Status unlock(void* data) override;
  Status Update(const Memory& host) override;
  Status download(const Memory& host) override;
  // The ID3D12Resource, without a reference added.
  void* NativeHandle() override;
  // The ID3D12Heap the view's memory lies in, without a reference added; null when the view
  // holds only a resource of the host's.
  void* NativeHeap();
  // An ID3D12Resource, an ID3D12Heap (buffer views only) or a host address.
  Status Attach(const Memory& memory) override;

  // A new NT handle of the view's heap, which the caller closes; null on failure.
  HANDLE CreateSharedNTHandle();

  uint32_t GetResourceKind() const;
  // [row pitch, slice pitch, total bytes] of the resource.
  Shape GetPitchRecord() const;
  // Whether the adapter reported unified memory.
  bool IsUma() const;

 private:
  Context* context_;
  std::unique_ptr<MemoryViewImpl> impl_;
};

}  // namespace varkon
