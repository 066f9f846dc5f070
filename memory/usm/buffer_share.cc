/*
 * Puts one Level Zero shared allocation under two views. The destination is locked only while its
 * bytes are copied into the new block; the block is then injected into the source without a
 * release callback and into the destination with one that frees it.
 */
#include "memory/usm/buffer_share.h"

#include "device/context.h"
#include "device/ze_result.h"
#include "framework/make_status.h"
#include "level_zero/ze_api.h"
#include "memory/memory_copy.h"

namespace varkon {

Status BufferShareCpuL0(Context* context, SharedHandleCache*, MemoryViewBase& source,
                        MemoryViewBase& destination) {
  if (context == nullptr) return MakeStatus<StatusCode::kNullPointer>("L0 context is nullptr!");
  const DeviceHandle ze = context->GetDeviceHandle(DeviceType::kL0).value();
  const Memory locked = destination.LockND(false).value();
  const ze_device_mem_alloc_desc_t device_desc = {ZE_STRUCTURE_TYPE_DEVICE_MEM_ALLOC_DESC, nullptr,
                                                  0, 0};
  const ze_host_mem_alloc_desc_t host_desc = {ZE_STRUCTURE_TYPE_HOST_MEM_ALLOC_DESC, nullptr, 0};
  void* shared = nullptr;
  const Status allocated = CheckZeResult(zeMemAllocShared(ze.ze_context, &device_desc, &host_desc,
                                                          locked.size, 0, ze.ze_device, &shared));
  // The lock is given back before the error returns.
  if (!allocated.ok()) {
    (void)destination.Unlock(locked);
    VARKON_RETURN_IF_ERROR(allocated);
  }
  Memory memory;
  memory.data = shared;
  memory.size = locked.size;
  // The copy keeps the locked memory's strides, so padded rows stay where they were.
  memory.strides = locked.strides;
  CopyMemory(locked, memory);
  // The lock ends before the destination lets go of the memory it locked.
  (void)destination.Unlock(locked);

  InjectInfo borrowed;
  borrowed.shared = true;
  memory.inject = &borrowed;
  const Status into_source = source.Inject(memory, destination.GetDeviceType());
  InjectInfo owned;
  owned.shared = true;
  // Captured by value, because the callback can run after this function has returned.
  const ze_context_handle_t ze_context = ze.ze_context;
  owned.release = [ze_context](void* p) { CheckZeResult(zeMemFree(ze_context, p)); };
  memory.inject = &owned;
  const Status into_destination = destination.Inject(memory, source.GetDeviceType());
  // Checked only after both injections, so a failure in the source does not keep the block from
  // reaching the view that frees it.
  VARKON_RETURN_IF_ERROR(into_source);
  VARKON_RETURN_IF_ERROR(into_destination);
  return OkStatus();
}

}  // namespace varkon
