// Direct3D 12 heaps imported into Level Zero device memory over the same pages.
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

Status ImportD3D12NTHandleToL0(Context* context, SharedHandleCache* cache, MemoryViewBase& source,
                               MemoryViewBase& destination) {
  if (context == nullptr) return MakeStatus<StatusCode::kNullPointer>("L0 context is nullptr!");
  auto* d3d12 = dynamic_cast<MemoryViewD3D12*>(&source);
  if (d3d12 == nullptr) {
    return MakeStatus<StatusCode::kInvalidArguments>(
        "The source of a heap import is no d3d12 view");
  }
  auto* resource = static_cast<ID3D12Resource*>(source.NativeHandle());
  void* buffer = nullptr;
  uint64_t key = 0;
  if (cache != nullptr && resource != nullptr) {
    key = internal::ImportSerial(resource);
    if (const auto it = cache->d3d12_buffers.find(key); it != cache->d3d12_buffers.end()) {
      buffer = it->second;
    }
  }
  const DeviceHandle ze = context->GetDeviceHandle(DeviceType::kL0).value();
  const auto [row_pitch, slice_pitch] = source.GetPitch();
  if (buffer == nullptr) {
    const internal::ScopedHandle handle(d3d12->CreateSharedNTHandle());
    if (handle.get() == nullptr) {
      return MakeStatus<StatusCode::kUnsupported>("Fail to create NT handle from d3d12 texture");
    }
    const ze_external_memory_import_win32_handle_t import = {
        ZE_STRUCTURE_TYPE_EXTERNAL_MEMORY_IMPORT_WIN32, nullptr,
        ZE_EXTERNAL_MEMORY_TYPE_FLAG_OPAQUE_WIN32, handle.get(), nullptr};
    const ze_device_mem_alloc_desc_t desc = {ZE_STRUCTURE_TYPE_DEVICE_MEM_ALLOC_DESC, &import, 0,
                                             0};
    VARKON_RETURN_IF_ERROR(CheckZeResult(
        zeMemAllocDevice(ze.ze_context, &desc, slice_pitch, 0, ze.ze_device, &buffer)));
    VARKON_LOG(kLogDebug, "[dx12 cache] Alloc L0 buffer {} with ze context {}", buffer,
               static_cast<void*>(ze.ze_context));
    if (cache != nullptr && resource != nullptr) cache->d3d12_buffers[key] = buffer;
  }
  InjectInfo inject;
  inject.shared = true;
  if (cache == nullptr) {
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
