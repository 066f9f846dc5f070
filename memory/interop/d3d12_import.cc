// Direct3D 12 heaps imported into Level Zero device memory over the same pages.
#include <algorithm>

#include "device/context.h"
#include "device/ze_result.h"
#include "framework/make_status.h"
#include "level_zero/ze_api.h"
#include "logging/log.h"
#include "memory/interop/import_handles.h"
#include "memory/interop/memory_sharer.h"
#include "memory/memory_view_d3d12.h"
#include "platform/d3d12/d3d12.h"

namespace varkon {

namespace {

// The cache key of the view's import: its heap's serial, so that every binding of one heap
// (each places a resource of its own) finds the same import. The resource carries the
// serial too, for a host that hands the same resource over alone later. 0: nothing to key by.
uint64_t ImportKey(MemoryViewD3D12& view) {
  auto* heap = static_cast<ID3D12Heap*>(view.NativeHeap());
  auto* resource = static_cast<ID3D12Resource*>(view.NativeHandle());
  if (heap == nullptr) return resource != nullptr ? internal::FindImportSerial(resource) : 0;
  const uint64_t key = internal::ImportSerial(heap);
  if (resource != nullptr && internal::FindImportSerial(resource) == 0) {
    internal::StampImportSerial(resource, key);
  }
  return key;
}

}  // namespace

Status ImportD3D12NTHandleToL0(Context* context, SharedHandleCache* cache, MemoryViewBase& source,
                               MemoryViewBase& destination) {
  if (context == nullptr) return MakeStatus<StatusCode::kNullPointer>("L0 context is nullptr!");
  auto* d3d12 = dynamic_cast<MemoryViewD3D12*>(&source);
  if (d3d12 == nullptr) {
    return MakeStatus<StatusCode::kInvalidArguments>(
        "The source of a heap import is no d3d12 view");
  }
  void* buffer = nullptr;
  const uint64_t key = cache != nullptr ? ImportKey(*d3d12) : 0;
  if (key != 0) {
    if (const auto it = cache->d3d12_buffers.find(key); it != cache->d3d12_buffers.end()) {
      buffer = it->second;
    }
  }
  const DeviceHandle ze = context->GetDeviceHandle(DeviceType::kL0).value();
  const auto [row_pitch, slice_pitch] = source.GetPitch();
  const bool owned_by_view = key == 0;
  if (buffer == nullptr) {
    const internal::ScopedHandle handle(d3d12->CreateSharedNTHandle());
    if (handle.get() == nullptr) {
      return MakeStatus<StatusCode::kUnsupported>("Fail to create NT handle from d3d12 texture");
    }
    // The whole heap: a later binding of the same heap may lay a larger frame in it.
    const uint64_t heap_bytes = static_cast<ID3D12Heap*>(d3d12->NativeHeap())->GetDesc().SizeInBytes;
    const ze_external_memory_import_win32_handle_t import = {
        ZE_STRUCTURE_TYPE_EXTERNAL_MEMORY_IMPORT_WIN32, nullptr,
        ZE_EXTERNAL_MEMORY_TYPE_FLAG_OPAQUE_WIN32, handle.get(), nullptr};
    const ze_device_mem_alloc_desc_t desc = {ZE_STRUCTURE_TYPE_DEVICE_MEM_ALLOC_DESC, &import, 0,
                                             0};
    VARKON_RETURN_IF_ERROR(CheckZeResult(zeMemAllocDevice(
        ze.ze_context, &desc, std::max(slice_pitch, heap_bytes), 0, ze.ze_device, &buffer)));
    VARKON_LOG(kLogDebug, "[dx12 cache] Alloc L0 buffer {} with ze context {}", buffer,
               static_cast<void*>(ze.ze_context));
    if (key != 0) cache->d3d12_buffers[key] = buffer;
  }
  InjectInfo inject;
  inject.shared = true;
  // An import the cache does not keep is the view's to free.
  if (owned_by_view) {
    const ze_context_handle_t ze_context = ze.ze_context;
    inject.release = [ze_context](void* p) { CheckZeResult(zeMemFree(ze_context, p)); };
  }
  Memory memory;
  memory.data = buffer;
  memory.size = slice_pitch;
  memory.strides = Shape{row_pitch, slice_pitch};
  memory.inject = &inject;
  VARKON_RETURN_IF_ERROR(destination.Inject(memory, DeviceType::kD3d12));
  return OkStatus();
}

}  // namespace varkon
