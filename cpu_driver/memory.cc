/*
 * Hands out the driver's host, device and shared memory, either fresh from the C heap or as pages
 * mapped from a caller's file descriptor, and answers queries about addresses inside it. The entry
 * points check handles and pointers, then go to the one AllocationTable held by DriverState, whose
 * mutex guards the entries. Device and shared requests first search the descriptor's extension
 * chain: an import goes through SharedMapping into AddMapping, other requests into Allocate. Each
 * entry remembers how its memory was obtained, because that decides between munmap and free.
 */
#include "cpu_driver/memory.h"

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <utility>

#include "cpu_driver/driver_state.h"

namespace varkon::ze_cpu {

namespace {

// Cache-line alignment at least, so kernels can use aligned vector loads.
constexpr size_t kMinAlignment = 64;

// The common start of the descriptor structures in a chain. Reading just these two fields lets
// FindWin32Import step over extensions of kinds it does not know.
struct ChainHeader {
  ze_structure_type_t stype;
  const void* pNext;
};

}  // namespace

SharedMapping::~SharedMapping() {
  if (data_ != nullptr) munmap(data_, size_);
}

SharedMapping::SharedMapping(SharedMapping&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}

SharedMapping& SharedMapping::operator=(SharedMapping&& other) noexcept {
  if (this != &other) {
    // The pages held so far go first, since overwriting data_ would lose the record of them; the
    // self-assignment test keeps this from unmapping the pages being moved.
    if (data_ != nullptr) munmap(data_, size_);
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

// Clears the size as well, so a caller that needs it for munmap must read size() beforehand, as
// AddMapping does.
void* SharedMapping::Release() {
  size_ = 0;
  return std::exchange(data_, nullptr);
}

ze_result_t SharedMapping::Map(void* handle, size_t size, SharedMapping* out) {
  if (size == 0) return ZE_RESULT_ERROR_UNSUPPORTED_SIZE;
  const intptr_t value = reinterpret_cast<intptr_t>(handle);
  // A descriptor is an int, so a larger value would be cut by the cast below: 0x100000003 would
  // turn into descriptor 3.
  if (value < 0 || value > INT32_MAX) return ZE_RESULT_ERROR_INVALID_ARGUMENT;
  const int fd = static_cast<int>(value);
  struct stat st;
  if (fstat(fd, &st) != 0) return ZE_RESULT_ERROR_INVALID_ARGUMENT;
  // Pages beyond the end of the file would fault on first touch.
  if (st.st_size < 0 || static_cast<uint64_t>(st.st_size) < size)
    return ZE_RESULT_ERROR_INVALID_SIZE;
  // The offset is 0, so an import starts at the beginning of the file. The mapping outlives the
  // descriptor, which stays the caller's to close.
  void* data = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (data == MAP_FAILED) return ZE_RESULT_ERROR_INVALID_ARGUMENT;
  *out = SharedMapping();
  out->data_ = data;
  out->size_ = size;
  return ZE_RESULT_SUCCESS;
}

const ze_external_memory_import_win32_handle_t* FindWin32Import(const void* chain) {
  for (auto* h = static_cast<const ChainHeader*>(chain); h != nullptr;
       h = static_cast<const ChainHeader*>(h->pNext)) {
    if (h->stype == ZE_STRUCTURE_TYPE_EXTERNAL_MEMORY_IMPORT_WIN32) {
      return reinterpret_cast<const ze_external_memory_import_win32_handle_t*>(h);
    }
  }
  return nullptr;
}

ze_result_t CheckWin32Import(const ze_external_memory_import_win32_handle_t* import) {
  if ((import->flags & ZE_EXTERNAL_MEMORY_TYPE_FLAG_OPAQUE_WIN32) == 0) {
    return ZE_RESULT_ERROR_UNSUPPORTED_ENUMERATION;
  }
  // Named shared objects do not exist on this platform.
  if (import->name != nullptr) return ZE_RESULT_ERROR_UNSUPPORTED_FEATURE;
  if (import->handle == nullptr) return ZE_RESULT_ERROR_INVALID_NULL_HANDLE;
  return ZE_RESULT_SUCCESS;
}

ze_result_t AllocationTable::Allocate(const Context* context, ze_memory_type_t type, size_t size,
                                      size_t alignment, void** out) {
  if (size == 0) return ZE_RESULT_ERROR_UNSUPPORTED_SIZE;
  // A power of two shares no bit with its predecessor: 64 & 63 is 0, while 48 & 47 is 32. Zero
  // passes as well and is raised to the minimum next.
  if ((alignment & (alignment - 1)) != 0) return ZE_RESULT_ERROR_UNSUPPORTED_ALIGNMENT;
  if (alignment < kMinAlignment) alignment = kMinAlignment;
  // Keeps the rounding below from wrapping round to a small block for a huge size.
  if (size > SIZE_MAX - alignment) return ZE_RESULT_ERROR_UNSUPPORTED_SIZE;
  // aligned_alloc wants a size that is a multiple of the alignment. With size 100 and alignment 64
  // this is 163 / 64 * 64 = 128; the table still records 100, so queries report the size asked
  // for.
  const size_t rounded = (size + alignment - 1) / alignment * alignment;
  void* p = std::aligned_alloc(alignment, rounded);
  if (p == nullptr) return ZE_RESULT_ERROR_OUT_OF_DEVICE_MEMORY;
  std::lock_guard<std::mutex> lock(mutex_);
  allocations_[reinterpret_cast<uintptr_t>(p)] = {size, type, context, false, next_id_++};
  *out = p;
  return ZE_RESULT_SUCCESS;
}

// Takes over the mapping's pages; from here the table entry is their owner, and Free or FreeAll
// unmaps them. They are recorded as device memory whichever entry point asked.
void AllocationTable::AddMapping(const Context* context, SharedMapping mapping, void** out) {
  const size_t size = mapping.size();
  void* p = mapping.Release();
  std::lock_guard<std::mutex> lock(mutex_);
  allocations_[reinterpret_cast<uintptr_t>(p)] = {size, ZE_MEMORY_TYPE_DEVICE, context, true,
                                                  next_id_++};
  *out = p;
}

// Gives the memory back the way it was obtained. It does not touch the table, so the callers erase
// the entry themselves.
void AllocationTable::Release(uintptr_t base, const Allocation& allocation) {
  void* p = reinterpret_cast<void*>(base);
  if (allocation.mapped) {
    munmap(p, allocation.size);
  } else {
    std::free(p);
  }
}

// ptr must be the exact base address and context the one that allocated it; an address inside a
// block is not found here, unlike in Find.
ze_result_t AllocationTable::Free(const Context* context, void* ptr) {
  Allocation allocation;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = allocations_.find(reinterpret_cast<uintptr_t>(ptr));
    if (it == allocations_.end() || it->second.context != context)
      return ZE_RESULT_ERROR_INVALID_ARGUMENT;
    allocation = it->second;
    // The entry goes before the memory does. Were the block freed first, another thread could
    // receive the same address from Allocate and have its new entry erased here.
    allocations_.erase(it);
  }
  Release(reinterpret_cast<uintptr_t>(ptr), allocation);
  return ZE_RESULT_SUCCESS;
}

void AllocationTable::FreeAll(const Context* context) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto it = allocations_.begin(); it != allocations_.end();) {
    if (it->second.context == context) {
      Release(it->first, it->second);
      it = allocations_.erase(it);
    } else {
      ++it;
    }
  }
}

bool AllocationTable::Find(const void* ptr, uintptr_t* base, Allocation* allocation) const {
  const auto address = reinterpret_cast<uintptr_t>(ptr);
  std::lock_guard<std::mutex> lock(mutex_);
  // The first base above the address; the block before it is the only one that can hold the
  // address. With blocks of 100 bytes at 1000 and 2000, address 1050 steps back from 2000 to 1000
  // and matches, while 1100 is already past the end.
  auto it = allocations_.upper_bound(address);
  if (it == allocations_.begin()) return false;
  --it;
  if (address >= it->first + it->second.size) return false;
  *base = it->first;
  *allocation = it->second;
  return true;
}

namespace {

ze_result_t AllocateDeviceMemory(ze_context_handle_t hContext,
                                 const ze_device_mem_alloc_desc_t* device_desc,
                                 ze_memory_type_t type, size_t size, size_t alignment,
                                 ze_device_handle_t hDevice, void** pptr) {
  if (ze_result_t r = CheckContextAndDevice(hContext, hDevice); r != ZE_RESULT_SUCCESS) return r;
  if (device_desc == nullptr || pptr == nullptr) return ZE_RESULT_ERROR_INVALID_NULL_POINTER;
  const auto* context = FromHandle<Context>(hContext);
  AllocationTable& table = DriverState::Get().allocations();
  if (const auto* import = FindWin32Import(device_desc->pNext); import != nullptr) {
    // A broken import is an error; it does not fall back to an ordinary allocation, whose pages
    // the exporter would not see.
    if (ze_result_t r = CheckWin32Import(import); r != ZE_RESULT_SUCCESS) return r;
    SharedMapping mapping;
    if (ze_result_t r = SharedMapping::Map(import->handle, size, &mapping); r != ZE_RESULT_SUCCESS)
      return r;
    table.AddMapping(context, std::move(mapping), pptr);
    return ZE_RESULT_SUCCESS;
  }
  return table.Allocate(context, type, size, alignment, pptr);
}

}  // namespace

ze_result_t MemAllocShared(ze_context_handle_t hContext,
                           const ze_device_mem_alloc_desc_t* device_desc,
                           const ze_host_mem_alloc_desc_t* host_desc, size_t size, size_t alignment,
                           ze_device_handle_t hDevice, void** pptr) {
  if (host_desc == nullptr) return ZE_RESULT_ERROR_INVALID_NULL_POINTER;
  // A shared allocation without a device is host memory that the device reaches as well.
  if (hDevice == nullptr && hContext != nullptr && device_desc != nullptr) {
    hDevice = DriverState::Get().device_handle();
  }
  return AllocateDeviceMemory(hContext, device_desc, ZE_MEMORY_TYPE_SHARED, size, alignment,
                              hDevice, pptr);
}

ze_result_t MemAllocDevice(ze_context_handle_t hContext,
                           const ze_device_mem_alloc_desc_t* device_desc, size_t size,
                           size_t alignment, ze_device_handle_t hDevice, void** pptr) {
  return AllocateDeviceMemory(hContext, device_desc, ZE_MEMORY_TYPE_DEVICE, size, alignment,
                              hDevice, pptr);
}

ze_result_t MemAllocHost(ze_context_handle_t hContext, const ze_host_mem_alloc_desc_t* host_desc,
                         size_t size, size_t alignment, void** pptr) {
  if (hContext == nullptr) return ZE_RESULT_ERROR_INVALID_NULL_HANDLE;
  if (host_desc == nullptr || pptr == nullptr) return ZE_RESULT_ERROR_INVALID_NULL_POINTER;
  return DriverState::Get().allocations().Allocate(FromHandle<Context>(hContext),
                                                   ZE_MEMORY_TYPE_HOST, size, alignment, pptr);
}

ze_result_t MemFree(ze_context_handle_t hContext, void* ptr) {
  if (hContext == nullptr) return ZE_RESULT_ERROR_INVALID_NULL_HANDLE;
  if (ptr == nullptr) return ZE_RESULT_ERROR_INVALID_NULL_POINTER;
  return DriverState::Get().allocations().Free(FromHandle<Context>(hContext), ptr);
}

ze_result_t MemGetAllocProperties(ze_context_handle_t hContext, const void* ptr,
                                  ze_memory_allocation_properties_t* pMemAllocProperties,
                                  ze_device_handle_t* phDevice) {
  if (hContext == nullptr) return ZE_RESULT_ERROR_INVALID_NULL_HANDLE;
  if (ptr == nullptr || pMemAllocProperties == nullptr) return ZE_RESULT_ERROR_INVALID_NULL_POINTER;
  uintptr_t base = 0;
  AllocationTable::Allocation allocation{};
  // An address outside the table is not an error here: it yields the unknown type and id 0, which
  // no allocation has because ids start at 1. The context is not compared.
  const bool found = DriverState::Get().allocations().Find(ptr, &base, &allocation);
  pMemAllocProperties->type = found ? allocation.type : ZE_MEMORY_TYPE_UNKNOWN;
  pMemAllocProperties->id = found ? allocation.id : 0;
  pMemAllocProperties->pageSize = static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
  if (phDevice != nullptr) {
    *phDevice = found && allocation.type != ZE_MEMORY_TYPE_HOST ? DriverState::Get().device_handle()
                                                                : nullptr;
  }
  return ZE_RESULT_SUCCESS;
}

ze_result_t MemGetAddressRange(ze_context_handle_t hContext, const void* ptr, void** pBase,
                               size_t* pSize) {
  if (hContext == nullptr) return ZE_RESULT_ERROR_INVALID_NULL_HANDLE;
  if (ptr == nullptr) return ZE_RESULT_ERROR_INVALID_NULL_POINTER;
  uintptr_t base = 0;
  AllocationTable::Allocation allocation{};
  // In contrast to the property query, an unknown address fails, and neither output is written.
  if (!DriverState::Get().allocations().Find(ptr, &base, &allocation))
    return ZE_RESULT_ERROR_INVALID_ARGUMENT;
  if (pBase != nullptr) *pBase = reinterpret_cast<void*>(base);
  if (pSize != nullptr) *pSize = allocation.size;
  return ZE_RESULT_SUCCESS;
}

}  // namespace varkon::ze_cpu
