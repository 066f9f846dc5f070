// MemoryViewCPU: the host view of a memory object, one block of host memory that it
// allocates itself or that is injected into it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "framework/status.h"
#include "framework/statusor.h"
#include "memory/memory.h"
#include "memory/memory_view_base.h"

namespace varkon {

// Locks hand out the buffer itself, as [row pitch, slice pitch] of at most the buffer's
// size; they never copy. Its own buffers come from VirtualAlloc in 64 KiB granules,
// zero-filled, and are kept across reallocation while large enough. Injected memory
// replaces the buffer and is freed only by the injected release function, or never when
// that is empty.
class MemoryViewCPU final : public MemoryViewBase {
 public:
  static constexpr DeviceType kDeviceType = DeviceType::kCpu;

  explicit MemoryViewCPU(std::weak_ptr<MemoryObject> memory);
  ~MemoryViewCPU() override;

  DeviceType GetDeviceType() const override { return kDeviceType; }
  // -19 for a description whose byte size does not fit 64 bits, -7 when the system has
  // no memory for it. An empty description allocates nothing.
  Status Allocate() override;
  // Keeps a buffer that has no release function.
  Status Release() override;
  // Has the source download into this buffer; nothing to do from another CPU view.
  Status sync(std::weak_ptr<MemoryViewBase> source) override;
  StatusOr<Memory> Readlock() override;
  StatusOr<Memory> Writelock() override;
  Status unlock(void* data) override;
  Status Update(const Memory& host) override;
  Status download(const Memory& host) override;
  void* NativeHandle() override { return buffer; }
  Status Attach(const Memory& memory) override;

 private:
  // -13 "Buffer is NULL" without memory.
  StatusOr<Memory> HostRecord() const;

  void* buffer = nullptr;
  uint64_t buffer_size = 0;
  std::function<void(void*)> deleter;
};

// Rounds the size up to whole 64 KiB granules and allocates that much zeroed host memory;
// the rounded size, or -7 "Failed to alloc {} buffer".
StatusOr<uint64_t> AllocateHostBuffer(void** out, uint64_t size);

}  // namespace varkon
