// Host, device and shared memory of the CPU driver (all of it host memory) and memory imported
// from a shared handle.
//
// New allocations are not zeroed, as on a real device: they hold whatever the memory held
// before. Code that reads a table before writing all of it clears it first
// (zeCommandListAppendMemoryFill).
//
// The platform's NT shared handle of a memfd is a file descriptor (the handle's value); an
// import maps the file, shares its pages with the exporter and does not keep the descriptor.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>

#include "level_zero/ze_structs.h"

namespace varkon::ze_cpu {

struct Context;

// Pages of a shared handle mapped into the process; unmapped when destroyed.
class SharedMapping {
 public:
  SharedMapping() = default;
  ~SharedMapping();
  SharedMapping(SharedMapping&& other) noexcept;
  SharedMapping& operator=(SharedMapping&& other) noexcept;
  SharedMapping(const SharedMapping&) = delete;
  SharedMapping& operator=(const SharedMapping&) = delete;

  // Maps size bytes of the memfd behind handle. Fails when the handle is no file descriptor or
  // the file is shorter than size.
  static ze_result_t Map(void* handle, size_t size, SharedMapping* out);
  void* data() const { return data_; }
  size_t size() const { return size_; }
  // Gives up ownership of the pages (the caller unmaps them).
  void* Release();

 private:
  void* data_ = nullptr;
  size_t size_ = 0;
};

// The Win32 external-memory import in a descriptor's extension chain, or null.
const ze_external_memory_import_win32_handle_t* FindWin32Import(const void* chain);

// Checks an import: the opaque Win32 kind, a handle and no name.
ze_result_t CheckWin32Import(const ze_external_memory_import_win32_handle_t* import);

// Every allocation handed out, by address, for zeMemFree and the property queries.
class AllocationTable {
 public:
  struct Allocation {
    size_t size;
    ze_memory_type_t type;
    const Context* context;
    bool mapped;  // imported pages, unmapped on free
    uint64_t id;
  };

  ze_result_t Allocate(const Context* context, ze_memory_type_t type, size_t size, size_t alignment,
                       void** out);
  void AddMapping(const Context* context, SharedMapping mapping, void** out);
  ze_result_t Free(const Context* context, void* ptr);
  void FreeAll(const Context* context);
  // The allocation holding ptr, with its base address; false when none does.
  bool Find(const void* ptr, uintptr_t* base, Allocation* allocation) const;

 private:
  static void Release(uintptr_t base, const Allocation& allocation);

  mutable std::mutex mutex_;
  std::map<uintptr_t, Allocation> allocations_;
  uint64_t next_id_ = 1;
};

ze_result_t MemAllocShared(ze_context_handle_t hContext,
                           const ze_device_mem_alloc_desc_t* device_desc,
                           const ze_host_mem_alloc_desc_t* host_desc, size_t size, size_t alignment,
                           ze_device_handle_t hDevice, void** pptr);
ze_result_t MemAllocDevice(ze_context_handle_t hContext,
                           const ze_device_mem_alloc_desc_t* device_desc, size_t size,
                           size_t alignment, ze_device_handle_t hDevice, void** pptr);
ze_result_t MemAllocHost(ze_context_handle_t hContext, const ze_host_mem_alloc_desc_t* host_desc,
                         size_t size, size_t alignment, void** pptr);
ze_result_t MemFree(ze_context_handle_t hContext, void* ptr);
ze_result_t MemGetAllocProperties(ze_context_handle_t hContext, const void* ptr,
                                  ze_memory_allocation_properties_t* pMemAllocProperties,
                                  ze_device_handle_t* phDevice);
ze_result_t MemGetAddressRange(ze_context_handle_t hContext, const void* ptr, void** pBase,
                               size_t* pSize);

}  // namespace varkon::ze_cpu
