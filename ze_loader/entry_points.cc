// The Level Zero entry points: one slot load, one null test and a tail call each.
// Generated from the declarations; zeInit, which has more to do, lives with the context.
#include "level_zero/ze_api.h"
#include "ze_loader/lib_context.h"

extern "C" {

// clang-format off
ze_result_t zeDriverGet(uint32_t* pCount, ze_driver_handle_t* phDrivers) {
  // The slot is copied to a local once, so the null test and the call use the same pointer instead
  // of reading the table twice. g_ze_lib_context itself is not tested, so the context must exist
  // before any entry point here is called.
  auto pfn = g_ze_lib_context->ze.Driver.pfnGet;
  // A null slot gives the caller EmptySlotResult() instead of a jump through null; otherwise the
  // target's result is returned unchanged. The arguments are not looked at here, so dealing with a
  // null pCount or a zero count is left to the target.
  return pfn != nullptr ? pfn(pCount, phDrivers) : EmptySlotResult();
}
// The handle is not used to pick a driver. The slot alone decides where the call goes, so any
// routing among several drivers has to happen behind it.
ze_result_t zeDriverGetApiVersion(ze_driver_handle_t hDriver, ze_api_version_t* version) {
  auto pfn = g_ze_lib_context->ze.Driver.pfnGetApiVersion;
  return pfn != nullptr ? pfn(hDriver, version) : EmptySlotResult();
}
// The structure passes through as a raw pointer, so any fields the caller has set in it reach the
// target as they are.
ze_result_t zeDriverGetProperties(ze_driver_handle_t hDriver, ze_driver_properties_t* pDriverProperties) {
  auto pfn = g_ze_lib_context->ze.Driver.pfnGetProperties;
  return pfn != nullptr ? pfn(hDriver, pDriverProperties) : EmptySlotResult();
}
// Callers usually ask twice, first for the count and then for the entries. Both calls take this
// same path and nothing is kept between them, so the two answers agree only if the target's do.
ze_result_t zeDriverGetExtensionProperties(ze_driver_handle_t hDriver, uint32_t* pCount, ze_driver_extension_properties_t* pExtensionProperties) {
  auto pfn = g_ze_lib_context->ze.Driver.pfnGetExtensionProperties;
  return pfn != nullptr ? pfn(hDriver, pCount, pExtensionProperties) : EmptySlotResult();
}
// A count of 0 with a null phDevices is forwarded like any other call and not taken for a mistake,
// since that is how a caller asks for the number of devices.
ze_result_t zeDeviceGet(ze_driver_handle_t hDriver, uint32_t* pCount, ze_device_handle_t* phDevices) {
  auto pfn = g_ze_lib_context->ze.Device.pfnGet;
  return pfn != nullptr ? pfn(hDriver, pCount, phDevices) : EmptySlotResult();
}
ze_result_t zeDeviceGetProperties(ze_device_handle_t hDevice, ze_device_properties_t* pDeviceProperties) {
  auto pfn = g_ze_lib_context->ze.Device.pfnGetProperties;
  return pfn != nullptr ? pfn(hDevice, pDeviceProperties) : EmptySlotResult();
}
// Despite the name, the slot is in the Device table and not in CommandQueue, because the call is
// made on a device.
ze_result_t zeDeviceGetCommandQueueGroupProperties(ze_device_handle_t hDevice, uint32_t* pCount, ze_command_queue_group_properties_t* pCommandQueueGroupProperties) {
  auto pfn = g_ze_lib_context->ze.Device.pfnGetCommandQueueGroupProperties;
  return pfn != nullptr ? pfn(hDevice, pCount, pCommandQueueGroupProperties) : EmptySlotResult();
}
// On an empty slot *phContext is not written here, and the same holds for the output handles of
// the other create calls. A caller must check the result before using the handle.
ze_result_t zeContextCreate(ze_driver_handle_t hDriver, const ze_context_desc_t* desc, ze_context_handle_t* phContext) {
  auto pfn = g_ze_lib_context->ze.Context.pfnCreate;
  return pfn != nullptr ? pfn(hDriver, desc, phContext) : EmptySlotResult();
}
// No record of handles is kept in these functions, so there is no bookkeeping to undo, and a
// second destroy of the same handle would be forwarded just like the first.
ze_result_t zeContextDestroy(ze_context_handle_t hContext) {
  auto pfn = g_ze_lib_context->ze.Context.pfnDestroy;
  return pfn != nullptr ? pfn(hContext) : EmptySlotResult();
}
// Context and device are forwarded without a check that they belong together.
ze_result_t zeCommandQueueCreate(ze_context_handle_t hContext, ze_device_handle_t hDevice, const ze_command_queue_desc_t* desc, ze_command_queue_handle_t* phCommandQueue) {
  auto pfn = g_ze_lib_context->ze.CommandQueue.pfnCreate;
  return pfn != nullptr ? pfn(hContext, hDevice, desc, phCommandQueue) : EmptySlotResult();
}
ze_result_t zeCommandQueueDestroy(ze_command_queue_handle_t hCommandQueue) {
  auto pfn = g_ze_lib_context->ze.CommandQueue.pfnDestroy;
  return pfn != nullptr ? pfn(hCommandQueue) : EmptySlotResult();
}
// The array is never walked here, so numCommandLists has to match what the caller really holds. A
// null hFence is legal in the API and goes through as it is.
ze_result_t zeCommandQueueExecuteCommandLists(ze_command_queue_handle_t hCommandQueue, uint32_t numCommandLists, ze_command_list_handle_t* phCommandLists, ze_fence_handle_t hFence) {
  auto pfn = g_ze_lib_context->ze.CommandQueue.pfnExecuteCommandLists;
  return pfn != nullptr ? pfn(hCommandQueue, numCommandLists, phCommandLists, hFence) : EmptySlotResult();
}
// Any waiting happens inside the target, and no lock is held here meanwhile. The timeout keeps its
// full 64 bits, so UINT64_MAX, which the API takes as waiting without limit, arrives unclipped.
ze_result_t zeCommandQueueSynchronize(ze_command_queue_handle_t hCommandQueue, uint64_t timeout) {
  auto pfn = g_ze_lib_context->ze.CommandQueue.pfnSynchronize;
  return pfn != nullptr ? pfn(hCommandQueue, timeout) : EmptySlotResult();
}
ze_result_t zeCommandListCreate(ze_context_handle_t hContext, ze_device_handle_t hDevice, const ze_command_list_desc_t* desc, ze_command_list_handle_t* phCommandList) {
  auto pfn = g_ze_lib_context->ze.CommandList.pfnCreate;
  return pfn != nullptr ? pfn(hContext, hDevice, desc, phCommandList) : EmptySlotResult();
}
// altdesc is a queue descriptor, not a list descriptor as in zeCommandListCreate, because an
// immediate list brings its own queue behaviour. The result is still a command list handle and is
// released with zeCommandListDestroy.
ze_result_t zeCommandListCreateImmediate(ze_context_handle_t hContext, ze_device_handle_t hDevice, const ze_command_queue_desc_t* altdesc, ze_command_list_handle_t* phCommandList) {
  auto pfn = g_ze_lib_context->ze.CommandList.pfnCreateImmediate;
  return pfn != nullptr ? pfn(hContext, hDevice, altdesc, phCommandList) : EmptySlotResult();
}
ze_result_t zeCommandListDestroy(ze_command_list_handle_t hCommandList) {
  auto pfn = g_ze_lib_context->ze.CommandList.pfnDestroy;
  return pfn != nullptr ? pfn(hCommandList) : EmptySlotResult();
}
// The API wants a list closed before it is executed. No list state is tracked here, so a wrong
// order is not noticed at this level.
ze_result_t zeCommandListClose(ze_command_list_handle_t hCommandList) {
  auto pfn = g_ze_lib_context->ze.CommandList.pfnClose;
  return pfn != nullptr ? pfn(hCommandList) : EmptySlotResult();
}
ze_result_t zeCommandListReset(ze_command_list_handle_t hCommandList) {
  auto pfn = g_ze_lib_context->ze.CommandList.pfnReset;
  return pfn != nullptr ? pfn(hCommandList) : EmptySlotResult();
}
// The append calls share their last arguments: the event to signal, the wait count and the wait
// array. With nothing to wait for, 0 and null go through as they are.
ze_result_t zeCommandListAppendBarrier(ze_command_list_handle_t hCommandList, ze_event_handle_t hSignalEvent, uint32_t numWaitEvents, ze_event_handle_t* phWaitEvents) {
  auto pfn = g_ze_lib_context->ze.CommandList.pfnAppendBarrier;
  return pfn != nullptr ? pfn(hCommandList, hSignalEvent, numWaitEvents, phWaitEvents) : EmptySlotResult();
}
// Nothing is copied at this point; the call only adds to the list. The memory behind both pointers
// therefore has to stay valid until the list has run, not just until this returns.
ze_result_t zeCommandListAppendMemoryCopy(ze_command_list_handle_t hCommandList, void* dstptr, const void* srcptr, size_t size, ze_event_handle_t hSignalEvent, uint32_t numWaitEvents, ze_event_handle_t* phWaitEvents) {
  auto pfn = g_ze_lib_context->ze.CommandList.pfnAppendMemoryCopy;
  return pfn != nullptr ? pfn(hCommandList, dstptr, srcptr, size, hSignalEvent, numWaitEvents, phWaitEvents) : EmptySlotResult();
}
// pattern_size comes before size. Both are size_t, so a swap would still compile: 4 and 1024 mean
// a four-byte pattern repeated over 1024 bytes.
ze_result_t zeCommandListAppendMemoryFill(ze_command_list_handle_t hCommandList, void* ptr, const void* pattern, size_t pattern_size, size_t size, ze_event_handle_t hSignalEvent, uint32_t numWaitEvents, ze_event_handle_t* phWaitEvents) {
  auto pfn = g_ze_lib_context->ze.CommandList.pfnAppendMemoryFill;
  return pfn != nullptr ? pfn(hCommandList, ptr, pattern, pattern_size, size, hSignalEvent, numWaitEvents, phWaitEvents) : EmptySlotResult();
}
// Destination precedes source, and both have the same handle type, so the compiler would not
// notice a swap.
ze_result_t zeCommandListAppendImageCopy(ze_command_list_handle_t hCommandList, ze_image_handle_t hDstImage, ze_image_handle_t hSrcImage, ze_event_handle_t hSignalEvent, uint32_t numWaitEvents, ze_event_handle_t* phWaitEvents) {
  auto pfn = g_ze_lib_context->ze.CommandList.pfnAppendImageCopy;
  return pfn != nullptr ? pfn(hCommandList, hDstImage, hSrcImage, hSignalEvent, numWaitEvents, phWaitEvents) : EmptySlotResult();
}
// Both images come before both regions, destination first in each pair. The regions share one type
// too, so only their position tells them apart.
ze_result_t zeCommandListAppendImageCopyRegion(ze_command_list_handle_t hCommandList, ze_image_handle_t hDstImage, ze_image_handle_t hSrcImage, const ze_image_region_t* pDstRegion, const ze_image_region_t* pSrcRegion, ze_event_handle_t hSignalEvent, uint32_t numWaitEvents, ze_event_handle_t* phWaitEvents) {
  auto pfn = g_ze_lib_context->ze.CommandList.pfnAppendImageCopyRegion;
  return pfn != nullptr ? pfn(hCommandList, hDstImage, hSrcImage, pDstRegion, pSrcRegion, hSignalEvent, numWaitEvents, phWaitEvents) : EmptySlotResult();
}
// The single region describes the image, here the source. The memory side is a bare pointer, and
// this form has no way to give its row or slice pitch.
ze_result_t zeCommandListAppendImageCopyToMemory(ze_command_list_handle_t hCommandList, void* dstptr, ze_image_handle_t hSrcImage, const ze_image_region_t* pSrcRegion, ze_event_handle_t hSignalEvent, uint32_t numWaitEvents, ze_event_handle_t* phWaitEvents) {
  auto pfn = g_ze_lib_context->ze.CommandList.pfnAppendImageCopyToMemory;
  return pfn != nullptr ? pfn(hCommandList, dstptr, hSrcImage, pSrcRegion, hSignalEvent, numWaitEvents, phWaitEvents) : EmptySlotResult();
}
ze_result_t zeCommandListAppendImageCopyFromMemory(ze_command_list_handle_t hCommandList, ze_image_handle_t hDstImage, const void* srcptr, const ze_image_region_t* pDstRegion, ze_event_handle_t hSignalEvent, uint32_t numWaitEvents, ze_event_handle_t* phWaitEvents) {
  auto pfn = g_ze_lib_context->ze.CommandList.pfnAppendImageCopyFromMemory;
  return pfn != nullptr ? pfn(hCommandList, hDstImage, srcptr, pDstRegion, hSignalEvent, numWaitEvents, phWaitEvents) : EmptySlotResult();
}
// The two pitches describe the destination memory and stand between the region and the events.
// This call has a slot of its own and does not fall back to the plain copy, so it can give
// EmptySlotResult() while zeCommandListAppendImageCopyToMemory works.
ze_result_t zeCommandListAppendImageCopyToMemoryExt(ze_command_list_handle_t hCommandList, void* dstptr, ze_image_handle_t hSrcImage, const ze_image_region_t* pSrcRegion, uint32_t destRowPitch, uint32_t destSlicePitch, ze_event_handle_t hSignalEvent, uint32_t numWaitEvents, ze_event_handle_t* phWaitEvents) {
  auto pfn = g_ze_lib_context->ze.CommandList.pfnAppendImageCopyToMemoryExt;
  return pfn != nullptr ? pfn(hCommandList, dstptr, hSrcImage, pSrcRegion, destRowPitch, destSlicePitch, hSignalEvent, numWaitEvents, phWaitEvents) : EmptySlotResult();
}
// The pitches belong to the source memory here, row before slice. Both are uint32_t, so again only
// the order separates them.
ze_result_t zeCommandListAppendImageCopyFromMemoryExt(ze_command_list_handle_t hCommandList, ze_image_handle_t hDstImage, const void* srcptr, const ze_image_region_t* pDstRegion, uint32_t srcRowPitch, uint32_t srcSlicePitch, ze_event_handle_t hSignalEvent, uint32_t numWaitEvents, ze_event_handle_t* phWaitEvents) {
  auto pfn = g_ze_lib_context->ze.CommandList.pfnAppendImageCopyFromMemoryExt;
  return pfn != nullptr ? pfn(hCommandList, hDstImage, srcptr, pDstRegion, srcRowPitch, srcSlicePitch, hSignalEvent, numWaitEvents, phWaitEvents) : EmptySlotResult();
}
// pLaunchFuncArgs counts work groups; the size of one group is a property of the kernel, set
// beforehand through zeKernelSetGroupSize.
ze_result_t zeCommandListAppendLaunchKernel(ze_command_list_handle_t hCommandList, ze_kernel_handle_t hKernel, const ze_group_count_t* pLaunchFuncArgs, ze_event_handle_t hSignalEvent, uint32_t numWaitEvents, ze_event_handle_t* phWaitEvents) {
  auto pfn = g_ze_lib_context->ze.CommandList.pfnAppendLaunchKernel;
  return pfn != nullptr ? pfn(hCommandList, hKernel, pLaunchFuncArgs, hSignalEvent, numWaitEvents, phWaitEvents) : EmptySlotResult();
}
ze_result_t zeImageCreate(ze_context_handle_t hContext, ze_device_handle_t hDevice, const ze_image_desc_t* desc, ze_image_handle_t* phImage) {
  auto pfn = g_ze_lib_context->ze.Image.pfnCreate;
  return pfn != nullptr ? pfn(hContext, hDevice, desc, phImage) : EmptySlotResult();
}
ze_result_t zeImageDestroy(ze_image_handle_t hImage) {
  auto pfn = g_ze_lib_context->ze.Image.pfnDestroy;
  return pfn != nullptr ? pfn(hImage) : EmptySlotResult();
}
// ImageExp is a table apart from Image, and the table getters treat it as optional: a driver that
// lacks it is not marked as failing. A null slot is therefore an ordinary case here, even when
// zeImageCreate works.
ze_result_t zeImageGetMemoryPropertiesExp(ze_image_handle_t hImage, ze_image_memory_properties_exp_t* pMemoryProperties) {
  auto pfn = g_ze_lib_context->ze.ImageExp.pfnGetMemoryPropertiesExp;
  return pfn != nullptr ? pfn(hImage, pMemoryProperties) : EmptySlotResult();
}
// hImage is the existing image and phImageView receives the new one. A view has the same handle
// type as an image, so it is released through zeImageDestroy.
ze_result_t zeImageViewCreateExp(ze_context_handle_t hContext, ze_device_handle_t hDevice, const ze_image_desc_t* desc, ze_image_handle_t hImage, ze_image_handle_t* phImageView) {
  auto pfn = g_ze_lib_context->ze.ImageExp.pfnViewCreateExp;
  return pfn != nullptr ? pfn(hContext, hDevice, desc, hImage, phImageView) : EmptySlotResult();
}
ze_result_t zeEventPoolCreate(ze_context_handle_t hContext, const ze_event_pool_desc_t* desc, uint32_t numDevices, ze_device_handle_t* phDevices, ze_event_pool_handle_t* phEventPool) {
  auto pfn = g_ze_lib_context->ze.EventPool.pfnCreate;
  return pfn != nullptr ? pfn(hContext, desc, numDevices, phDevices, phEventPool) : EmptySlotResult();
}
ze_result_t zeEventPoolDestroy(ze_event_pool_handle_t hEventPool) {
  auto pfn = g_ze_lib_context->ze.EventPool.pfnDestroy;
  return pfn != nullptr ? pfn(hEventPool) : EmptySlotResult();
}
ze_result_t zeEventCreate(ze_event_pool_handle_t hEventPool, const ze_event_desc_t* desc, ze_event_handle_t* phEvent) {
  auto pfn = g_ze_lib_context->ze.Event.pfnCreate;
  return pfn != nullptr ? pfn(hEventPool, desc, phEvent) : EmptySlotResult();
}
ze_result_t zeEventDestroy(ze_event_handle_t hEvent) {
  auto pfn = g_ze_lib_context->ze.Event.pfnDestroy;
  return pfn != nullptr ? pfn(hEvent) : EmptySlotResult();
}
ze_result_t zeEventQueryKernelTimestamp(ze_event_handle_t hEvent, ze_kernel_timestamp_result_t* dstptr) {
  auto pfn = g_ze_lib_context->ze.Event.pfnQueryKernelTimestamp;
  return pfn != nullptr ? pfn(hEvent, dstptr) : EmptySlotResult();
}
// phBuildLog may be null when no log is wanted. When it is given, a log can come back even though
// the build failed, so a failing result does not free the caller from destroying it.
ze_result_t zeModuleCreate(ze_context_handle_t hContext, ze_device_handle_t hDevice, const ze_module_desc_t* desc, ze_module_handle_t* phModule, ze_module_build_log_handle_t* phBuildLog) {
  auto pfn = g_ze_lib_context->ze.Module.pfnCreate;
  return pfn != nullptr ? pfn(hContext, hDevice, desc, phModule, phBuildLog) : EmptySlotResult();
}
ze_result_t zeModuleDestroy(ze_module_handle_t hModule) {
  auto pfn = g_ze_lib_context->ze.Module.pfnDestroy;
  return pfn != nullptr ? pfn(hModule) : EmptySlotResult();
}
// pNames receives pointers, not text. No copy is made here, so how long the strings live is up to
// the target.
ze_result_t zeModuleGetKernelNames(ze_module_handle_t hModule, uint32_t* pCount, const char** pNames) {
  auto pfn = g_ze_lib_context->ze.Module.pfnGetKernelNames;
  return pfn != nullptr ? pfn(hModule, pCount, pNames) : EmptySlotResult();
}
// The log has its own table and its own destroy slot; zeModuleDestroy does not come through here.
ze_result_t zeModuleBuildLogDestroy(ze_module_build_log_handle_t hModuleBuildLog) {
  auto pfn = g_ze_lib_context->ze.ModuleBuildLog.pfnDestroy;
  return pfn != nullptr ? pfn(hModuleBuildLog) : EmptySlotResult();
}
// *pSize is a byte size in size_t, unlike the uint32_t entry counts of the list queries.
ze_result_t zeModuleBuildLogGetString(ze_module_build_log_handle_t hModuleBuildLog, size_t* pSize, char* pBuildLog) {
  auto pfn = g_ze_lib_context->ze.ModuleBuildLog.pfnGetString;
  return pfn != nullptr ? pfn(hModuleBuildLog, pSize, pBuildLog) : EmptySlotResult();
}
ze_result_t zeKernelCreate(ze_module_handle_t hModule, const ze_kernel_desc_t* desc, ze_kernel_handle_t* phKernel) {
  auto pfn = g_ze_lib_context->ze.Kernel.pfnCreate;
  return pfn != nullptr ? pfn(hModule, desc, phKernel) : EmptySlotResult();
}
ze_result_t zeKernelDestroy(ze_kernel_handle_t hKernel) {
  auto pfn = g_ze_lib_context->ze.Kernel.pfnDestroy;
  return pfn != nullptr ? pfn(hKernel) : EmptySlotResult();
}
ze_result_t zeKernelSetGroupSize(ze_kernel_handle_t hKernel, uint32_t groupSizeX, uint32_t groupSizeY, uint32_t groupSizeZ) {
  auto pfn = g_ze_lib_context->ze.Kernel.pfnSetGroupSize;
  return pfn != nullptr ? pfn(hKernel, groupSizeX, groupSizeY, groupSizeZ) : EmptySlotResult();
}
// pArgValue points at the value, and argSize says how many bytes to read there. For a memory
// argument that means the address of the pointer variable and the size of a pointer, not the
// pointer itself.
ze_result_t zeKernelSetArgumentValue(ze_kernel_handle_t hKernel, uint32_t argIndex, size_t argSize, const void* pArgValue) {
  auto pfn = g_ze_lib_context->ze.Kernel.pfnSetArgumentValue;
  return pfn != nullptr ? pfn(hKernel, argIndex, argSize, pArgValue) : EmptySlotResult();
}
ze_result_t zeKernelGetName(ze_kernel_handle_t hKernel, size_t* pSize, char* pName) {
  auto pfn = g_ze_lib_context->ze.Kernel.pfnGetName;
  return pfn != nullptr ? pfn(hKernel, pSize, pName) : EmptySlotResult();
}
ze_result_t zeSamplerCreate(ze_context_handle_t hContext, ze_device_handle_t hDevice, const ze_sampler_desc_t* desc, ze_sampler_handle_t* phSampler) {
  auto pfn = g_ze_lib_context->ze.Sampler.pfnCreate;
  return pfn != nullptr ? pfn(hContext, hDevice, desc, phSampler) : EmptySlotResult();
}
ze_result_t zeSamplerDestroy(ze_sampler_handle_t hSampler) {
  auto pfn = g_ze_lib_context->ze.Sampler.pfnDestroy;
  return pfn != nullptr ? pfn(hSampler) : EmptySlotResult();
}
// Shared memory has a device side and a host side, hence two descriptors. size comes before
// alignment and both are size_t, so a swap would compile unnoticed.
ze_result_t zeMemAllocShared(ze_context_handle_t hContext, const ze_device_mem_alloc_desc_t* device_desc, const ze_host_mem_alloc_desc_t* host_desc, size_t size, size_t alignment, ze_device_handle_t hDevice, void** pptr) {
  auto pfn = g_ze_lib_context->ze.Mem.pfnAllocShared;
  return pfn != nullptr ? pfn(hContext, device_desc, host_desc, size, alignment, hDevice, pptr) : EmptySlotResult();
}
ze_result_t zeMemAllocDevice(ze_context_handle_t hContext, const ze_device_mem_alloc_desc_t* device_desc, size_t size, size_t alignment, ze_device_handle_t hDevice, void** pptr) {
  auto pfn = g_ze_lib_context->ze.Mem.pfnAllocDevice;
  return pfn != nullptr ? pfn(hContext, device_desc, size, alignment, hDevice, pptr) : EmptySlotResult();
}
// Host memory belongs to no single device, so there is no device argument, in contrast to the two
// calls above.
ze_result_t zeMemAllocHost(ze_context_handle_t hContext, const ze_host_mem_alloc_desc_t* host_desc, size_t size, size_t alignment, void** pptr) {
  auto pfn = g_ze_lib_context->ze.Mem.pfnAllocHost;
  return pfn != nullptr ? pfn(hContext, host_desc, size, alignment, pptr) : EmptySlotResult();
}
// One slot releases memory from all three allocation calls. No size or kind is passed, so the
// target has to know the allocation from its address.
ze_result_t zeMemFree(ze_context_handle_t hContext, void* ptr) {
  auto pfn = g_ze_lib_context->ze.Mem.pfnFree;
  return pfn != nullptr ? pfn(hContext, ptr) : EmptySlotResult();
}
// clang-format on

}  // extern "C"
