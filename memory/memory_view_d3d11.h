// MemoryViewD3D11: the view of a memory object on the Direct3D 11 device, one buffer or
// shareable texture reached by the host through a staging copy.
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

// A one-dimension object is a buffer, any other a 2-D texture made shareable through NT
// handles. A caller's resource of any kind may be attached instead; its own structure and
// pitches then describe the view. Work runs on the device's immediate context.
class MemoryViewD3D11 final : public MemoryViewBase {
 public:
  static constexpr DeviceType kDeviceType = DeviceType::kD3d11;
  class MemoryViewImpl;

  // Resource kinds as GetResourceKind gives them.
  static constexpr uint32_t kBuffer = 0;
  static constexpr uint32_t kTexture1D = 1;
  static constexpr uint32_t kTexture2D = 2;
  static constexpr uint32_t kTexture3D = 3;

  // Throws the fatal exception when the context refuses Direct3D 11 handles. A context
  // without a device gives a view whose allocation fails (-15).
  MemoryViewD3D11(Context* context, std::weak_ptr<MemoryObject> memory);
  ~MemoryViewD3D11() override;

  DeviceType GetDeviceType() const override { return kDeviceType; }
  Status Allocate() override;
  Status Release() override;
  // From another Direct3D 11 view nothing is copied; a Direct3D 12 view is refused (-11).
  Status sync(std::weak_ptr<MemoryViewBase> source) override;
  StatusOr<Memory> Readlock() override;
  StatusOr<Memory> Writelock() override;
  Status unlock(void* data) override;
  Status Update(const Memory& host) override;
  // Reads the resource directly when the host may; else through the staging copy.
  Status download(const Memory& host) override;
  // The ID3D11Resource, without a reference added.
  void* NativeHandle() override;
  // Adopts the ID3D11Resource in memory.data (a reference is added) and reads its structure
  // and pitches.
  Status Attach(const Memory& memory) override;

  // A new NT handle to the resource's memory, which the caller closes; null on failure.
  HANDLE CreateSharedNTHandle();

  uint32_t GetResourceKind() const;
  // [row pitch, depth pitch, byte size] of subresource 0 as a staging copy lays it out.
  Shape GetPitchRecord() const;

 private:
  std::unique_ptr<MemoryViewImpl> impl_;
};

}  // namespace varkon
