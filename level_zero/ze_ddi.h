// Core dispatch table of Level Zero 1.5 ("ze"): 23 sub-tables, 145 slots in published order.
//
// A driver fills each sub-table through its getter export of the same name, for example
// zeGetDeviceProcAddrTable fills ze_device_dditable_t. Slot order within a sub-table is part
// of the binary interface between the loader, its layers and the drivers.
#pragma once

#include "level_zero/ze_structs.h"

extern "C" {

// clang-format off
// Global sub-table (1 slots), filled by zeGetGlobalProcAddrTable.
typedef ze_result_t (*ze_pfnInit_t)(ze_init_flags_t flags);

// Takes slot 0 of ze_dditable_t. Because it holds one pointer, the driver sub-table that follows
// starts at slot 1.
typedef struct _ze_global_dditable_t {
  ze_pfnInit_t pfnInit;
} ze_global_dditable_t;

// Shape shared by the getter types in this header. The caller supplies the table storage and the
// version whose layout it expects, and the getter writes function pointers into that storage.
// Check the result before using the table, since a failed getter gives no promise about its
// contents.
typedef ze_result_t (*ze_pfnGetGlobalProcAddrTable_t)(ze_api_version_t version, ze_global_dditable_t* pDdiTable);

// Driver sub-table (6 slots), filled by zeGetDriverProcAddrTable.
typedef ze_result_t (*ze_pfnDriverGet_t)(uint32_t* pCount, ze_driver_handle_t* phDrivers);
// The version comes back packed, with the major number above the low 16 bits and the minor number
// in them: 0x10005 reads as 1.5.
typedef ze_result_t (*ze_pfnDriverGetApiVersion_t)(ze_driver_handle_t hDriver, ze_api_version_t* version);
typedef ze_result_t (*ze_pfnDriverGetProperties_t)(ze_driver_handle_t hDriver, ze_driver_properties_t* pDriverProperties);
typedef ze_result_t (*ze_pfnDriverGetIpcProperties_t)(ze_driver_handle_t hDriver, ze_driver_ipc_properties_t* pIpcProperties);
typedef ze_result_t (*ze_pfnDriverGetExtensionProperties_t)(ze_driver_handle_t hDriver, uint32_t* pCount, ze_driver_extension_properties_t* pExtensionProperties);
// Looks up an extension function by name and returns it as an untyped address. The caller must
// cast it to the exact function type, because the compiler cannot check the signature through
// void**.
typedef ze_result_t (*ze_pfnDriverGetExtensionFunctionAddress_t)(ze_driver_handle_t hDriver, const char* name, void** ppFunctionAddress);

// Occupies slots 1 to 6 of the whole table. The field order is the contract, not the field names:
// pfnGetExtensionProperties is the fifth field, so it is slot 4 here and slot 5 overall. Moving a
// field would make callers invoke a different function through an incompatible signature.
typedef struct _ze_driver_dditable_t {
  ze_pfnDriverGet_t pfnGet;
  ze_pfnDriverGetApiVersion_t pfnGetApiVersion;
  ze_pfnDriverGetProperties_t pfnGetProperties;
  ze_pfnDriverGetIpcProperties_t pfnGetIpcProperties;
  ze_pfnDriverGetExtensionProperties_t pfnGetExtensionProperties;
  ze_pfnDriverGetExtensionFunctionAddress_t pfnGetExtensionFunctionAddress;
} ze_driver_dditable_t;

typedef ze_result_t (*ze_pfnGetDriverProcAddrTable_t)(ze_api_version_t version, ze_driver_dditable_t* pDdiTable);

// Device sub-table (18 slots), filled by zeGetDeviceProcAddrTable.
typedef ze_result_t (*ze_pfnDeviceGet_t)(ze_driver_handle_t hDriver, uint32_t* pCount, ze_device_handle_t* phDevices);
// Uses count-then-fill like pfnGet, but starts from a device instead of a driver. A device that is
// not divided reports a count of 0, which is a valid answer and not an error.
typedef ze_result_t (*ze_pfnDeviceGetSubDevices_t)(ze_device_handle_t hDevice, uint32_t* pCount, ze_device_handle_t* phSubdevices);
typedef ze_result_t (*ze_pfnDeviceGetProperties_t)(ze_device_handle_t hDevice, ze_device_properties_t* pDeviceProperties);
typedef ze_result_t (*ze_pfnDeviceGetComputeProperties_t)(ze_device_handle_t hDevice, ze_device_compute_properties_t* pComputeProperties);
typedef ze_result_t (*ze_pfnDeviceGetModuleProperties_t)(ze_device_handle_t hDevice, ze_device_module_properties_t* pModuleProperties);
typedef ze_result_t (*ze_pfnDeviceGetCommandQueueGroupProperties_t)(ze_device_handle_t hDevice, uint32_t* pCount, ze_command_queue_group_properties_t* pCommandQueueGroupProperties);
typedef ze_result_t (*ze_pfnDeviceGetMemoryProperties_t)(ze_device_handle_t hDevice, uint32_t* pCount, ze_device_memory_properties_t* pMemProperties);
typedef ze_result_t (*ze_pfnDeviceGetMemoryAccessProperties_t)(ze_device_handle_t hDevice, ze_device_memory_access_properties_t* pMemAccessProperties);
typedef ze_result_t (*ze_pfnDeviceGetCacheProperties_t)(ze_device_handle_t hDevice, uint32_t* pCount, ze_device_cache_properties_t* pCacheProperties);
typedef ze_result_t (*ze_pfnDeviceGetImageProperties_t)(ze_device_handle_t hDevice, ze_device_image_properties_t* pImageProperties);
typedef ze_result_t (*ze_pfnDeviceGetExternalMemoryProperties_t)(ze_device_handle_t hDevice, ze_device_external_memory_properties_t* pExternalMemoryProperties);
// The pair is ordered: hDevice is the device making the access and hPeerDevice is the one being
// accessed. Swapping them asks about the opposite direction.
typedef ze_result_t (*ze_pfnDeviceGetP2PProperties_t)(ze_device_handle_t hDevice, ze_device_handle_t hPeerDevice, ze_device_p2p_properties_t* pP2PProperties);
// The answer is in *value, while the result code tells whether the query itself worked. A
// successful call can therefore still report that access is not possible.
typedef ze_result_t (*ze_pfnDeviceCanAccessPeer_t)(ze_device_handle_t hDevice, ze_device_handle_t hPeerDevice, ze_bool_t* value);
// There is no output parameter because the device state is the result code itself, for example
// success or device lost.
typedef ze_result_t (*ze_pfnDeviceGetStatus_t)(ze_device_handle_t hDevice);
// Returns both clocks from one call so that they can be correlated. Two separate reads would add
// the time between the calls to the difference.
typedef ze_result_t (*ze_pfnDeviceGetGlobalTimestamps_t)(ze_device_handle_t hDevice, uint64_t* hostTimestamp, uint64_t* deviceTimestamp);
typedef ze_result_t (*ze_pfnDeviceReserveCacheExt_t)(ze_device_handle_t hDevice, size_t cacheLevel, size_t cacheReservationSize);
typedef ze_result_t (*ze_pfnDeviceSetCacheAdviceExt_t)(ze_device_handle_t hDevice, void* ptr, size_t regionSize, ze_cache_ext_region_t cacheRegion);
typedef ze_result_t (*ze_pfnDevicePciGetPropertiesExt_t)(ze_device_handle_t hDevice, ze_pci_ext_properties_t* pPciProperties);

// Occupies slots 7 to 24 of the whole table. To find an overall position, add 7 to the local one:
// pfnGetCommandQueueGroupProperties is local slot 5 and overall slot 12. An entry inserted in the
// middle would shift every later field and every later sub-table.
typedef struct _ze_device_dditable_t {
  ze_pfnDeviceGet_t pfnGet;
  ze_pfnDeviceGetSubDevices_t pfnGetSubDevices;
  ze_pfnDeviceGetProperties_t pfnGetProperties;
  ze_pfnDeviceGetComputeProperties_t pfnGetComputeProperties;
  ze_pfnDeviceGetModuleProperties_t pfnGetModuleProperties;
  ze_pfnDeviceGetCommandQueueGroupProperties_t pfnGetCommandQueueGroupProperties;
  ze_pfnDeviceGetMemoryProperties_t pfnGetMemoryProperties;
  ze_pfnDeviceGetMemoryAccessProperties_t pfnGetMemoryAccessProperties;
  ze_pfnDeviceGetCacheProperties_t pfnGetCacheProperties;
  ze_pfnDeviceGetImageProperties_t pfnGetImageProperties;
  ze_pfnDeviceGetExternalMemoryProperties_t pfnGetExternalMemoryProperties;
  ze_pfnDeviceGetP2PProperties_t pfnGetP2PProperties;
  ze_pfnDeviceCanAccessPeer_t pfnCanAccessPeer;
  ze_pfnDeviceGetStatus_t pfnGetStatus;
  ze_pfnDeviceGetGlobalTimestamps_t pfnGetGlobalTimestamps;
  // The three extension entries take the tail, local slots 15 to 17, so the fifteen entries before
  // them keep positions 0 to 14.
  ze_pfnDeviceReserveCacheExt_t pfnReserveCacheExt;
  ze_pfnDeviceSetCacheAdviceExt_t pfnSetCacheAdviceExt;
  ze_pfnDevicePciGetPropertiesExt_t pfnPciGetPropertiesExt;
} ze_device_dditable_t;

typedef ze_result_t (*ze_pfnGetDeviceProcAddrTable_t)(ze_api_version_t version, ze_device_dditable_t* pDdiTable);

// DeviceExp sub-table (1 slots), filled by zeGetDeviceExpProcAddrTable.
typedef ze_result_t (*ze_pfnDeviceGetFabricVertexExp_t)(ze_device_handle_t hDevice, ze_fabric_vertex_handle_t* phVertex);

// Experimental device entries have a table and getter of their own, so they do not alter the
// layout of ze_device_dditable_t. This one is slot 25 overall.
typedef struct _ze_device_exp_dditable_t {
  ze_pfnDeviceGetFabricVertexExp_t pfnGetFabricVertexExp;
} ze_device_exp_dditable_t;

typedef ze_result_t (*ze_pfnGetDeviceExpProcAddrTable_t)(ze_api_version_t version, ze_device_exp_dditable_t* pDdiTable);

// Context sub-table (9 slots), filled by zeGetContextProcAddrTable.
typedef ze_result_t (*ze_pfnContextCreate_t)(ze_driver_handle_t hDriver, const ze_context_desc_t* desc, ze_context_handle_t* phContext);
typedef ze_result_t (*ze_pfnContextDestroy_t)(ze_context_handle_t hContext);
typedef ze_result_t (*ze_pfnContextGetStatus_t)(ze_context_handle_t hContext);
typedef ze_result_t (*ze_pfnContextSystemBarrier_t)(ze_context_handle_t hContext, ze_device_handle_t hDevice);
// Makes a memory range resident on one device ahead of use, which matters when a kernel reaches
// memory through pointers the driver cannot see in its arguments. pfnEvictMemory undoes it and
// takes the same parameters.
typedef ze_result_t (*ze_pfnContextMakeMemoryResident_t)(ze_context_handle_t hContext, ze_device_handle_t hDevice, void* ptr, size_t size);
typedef ze_result_t (*ze_pfnContextEvictMemory_t)(ze_context_handle_t hContext, ze_device_handle_t hDevice, void* ptr, size_t size);
typedef ze_result_t (*ze_pfnContextMakeImageResident_t)(ze_context_handle_t hContext, ze_device_handle_t hDevice, ze_image_handle_t hImage);
typedef ze_result_t (*ze_pfnContextEvictImage_t)(ze_context_handle_t hContext, ze_device_handle_t hDevice, ze_image_handle_t hImage);
// Extends pfnCreate with a list of devices that the context should cover. A count of 0 with a null
// list stands for all devices of the driver, which is what pfnCreate gives.
typedef ze_result_t (*ze_pfnContextCreateEx_t)(ze_driver_handle_t hDriver, const ze_context_desc_t* desc, uint32_t numDevices, ze_device_handle_t* phDevices, ze_context_handle_t* phContext);

// Occupies slots 26 to 34 of the whole table. pfnCreateEx is the last field, away from pfnCreate,
// so that the eight entries before it stay at local slots 0 to 7.
typedef struct _ze_context_dditable_t {
  ze_pfnContextCreate_t pfnCreate;
  ze_pfnContextDestroy_t pfnDestroy;
  ze_pfnContextGetStatus_t pfnGetStatus;
  ze_pfnContextSystemBarrier_t pfnSystemBarrier;
  ze_pfnContextMakeMemoryResident_t pfnMakeMemoryResident;
  ze_pfnContextEvictMemory_t pfnEvictMemory;
  ze_pfnContextMakeImageResident_t pfnMakeImageResident;
  ze_pfnContextEvictImage_t pfnEvictImage;
  ze_pfnContextCreateEx_t pfnCreateEx;
} ze_context_dditable_t;

typedef ze_result_t (*ze_pfnGetContextProcAddrTable_t)(ze_api_version_t version, ze_context_dditable_t* pDdiTable);

// CommandQueue sub-table (4 slots), filled by zeGetCommandQueueProcAddrTable.
typedef ze_result_t (*ze_pfnCommandQueueCreate_t)(ze_context_handle_t hContext, ze_device_handle_t hDevice, const ze_command_queue_desc_t* desc, ze_command_queue_handle_t* phCommandQueue);
typedef ze_result_t (*ze_pfnCommandQueueDestroy_t)(ze_command_queue_handle_t hCommandQueue);
// phCommandLists is an array of numCommandLists handles submitted in array order. hFence may be
// null when completion is tracked in another way.
typedef ze_result_t (*ze_pfnCommandQueueExecuteCommandLists_t)(ze_command_queue_handle_t hCommandQueue, uint32_t numCommandLists, ze_command_list_handle_t* phCommandLists, ze_fence_handle_t hFence);
typedef ze_result_t (*ze_pfnCommandQueueSynchronize_t)(ze_command_queue_handle_t hCommandQueue, uint64_t timeout);

// Occupies slots 35 to 38 of the whole table, directly before the command list entries at 39.
typedef struct _ze_command_queue_dditable_t {
  ze_pfnCommandQueueCreate_t pfnCreate;
  ze_pfnCommandQueueDestroy_t pfnDestroy;
  ze_pfnCommandQueueExecuteCommandLists_t pfnExecuteCommandLists;
  ze_pfnCommandQueueSynchronize_t pfnSynchronize;
} ze_command_queue_dditable_t;

typedef ze_result_t (*ze_pfnGetCommandQueueProcAddrTable_t)(ze_api_version_t version, ze_command_queue_dditable_t* pDdiTable);

// CommandList sub-table (28 slots), filled by zeGetCommandListProcAddrTable.
typedef ze_result_t (*ze_pfnCommandListCreate_t)(ze_context_handle_t hContext, ze_device_handle_t hDevice, const ze_command_list_desc_t* desc, ze_command_list_handle_t* phCommandList);
typedef ze_result_t (*ze_pfnCommandListCreateImmediate_t)(ze_context_handle_t hContext, ze_device_handle_t hDevice, const ze_command_queue_desc_t* altdesc, ze_command_list_handle_t* phCommandList);
typedef ze_result_t (*ze_pfnCommandListDestroy_t)(ze_command_list_handle_t hCommandList);
typedef ze_result_t (*ze_pfnCommandListClose_t)(ze_command_list_handle_t hCommandList);
typedef ze_result_t (*ze_pfnCommandListReset_t)(ze_command_list_handle_t hCommandList);
// The device writes the timestamp when the command executes, not when it is appended. The memory
// at dstptr must therefore stay valid until the list has finished running.
typedef ze_result_t (*ze_pfnCommandListAppendWriteGlobalTimestamp_t)(ze_command_list_handle_t hCommandList, uint64_t* dstptr, ze_event_handle_t hSignalEvent, uint32_t numWaitEvents, ze_event_handle_t* phWaitEvents);
typedef ze_result_t (*ze_pfnCommandListAppendBarrier_t)(ze_command_list_handle_t hCommandList, ze_event_handle_t hSignalEvent, uint32_t numWaitEvents, ze_event_handle_t* phWaitEvents);
// pRangeSizes and pRanges are parallel arrays of numRanges entries: element i of one gives the
// byte size of the range whose address is element i of the other.
typedef ze_result_t (*ze_pfnCommandListAppendMemoryRangesBarrier_t)(ze_command_list_handle_t hCommandList, uint32_t numRanges, const size_t* pRangeSizes, const void** pRanges, ze_event_handle_t hSignalEvent, uint32_t numWaitEvents, ze_event_handle_t* phWaitEvents);
typedef ze_result_t (*ze_pfnCommandListAppendMemoryCopy_t)(ze_command_list_handle_t hCommandList, void* dstptr, const void* srcptr, size_t size, ze_event_handle_t hSignalEvent, uint32_t numWaitEvents, ze_event_handle_t* phWaitEvents);
typedef ze_result_t (*ze_pfnCommandListAppendMemoryFill_t)(ze_command_list_handle_t hCommandList, void* ptr, const void* pattern, size_t pattern_size, size_t size, ze_event_handle_t hSignalEvent, uint32_t numWaitEvents, ze_event_handle_t* phWaitEvents);
// Pitches are byte distances between rows and between slices, and the regions give the origin and
// extent inside that layout. With a row pitch of 256, an origin 16 bytes across and 2 rows down
// starts 2 * 256 + 16 = 528 bytes after the base pointer.
typedef ze_result_t (*ze_pfnCommandListAppendMemoryCopyRegion_t)(ze_command_list_handle_t hCommandList, void* dstptr, const ze_copy_region_t* dstRegion, uint32_t dstPitch, uint32_t dstSlicePitch, const void* srcptr, const ze_copy_region_t* srcRegion, uint32_t srcPitch, uint32_t srcSlicePitch, ze_event_handle_t hSignalEvent, uint32_t numWaitEvents, ze_event_handle_t* phWaitEvents);
// hContextSrc names the context that owns srcptr. It is needed because that context can differ
// from the one the command list was created in.
typedef ze_result_t (*ze_pfnCommandListAppendMemoryCopyFromContext_t)(ze_command_list_handle_t hCommandList, void* dstptr, ze_context_handle_t hContextSrc, const void* srcptr, size_t size, ze_event_handle_t hSignalEvent, uint32_t numWaitEvents, ze_event_handle_t* phWaitEvents);
typedef ze_result_t (*ze_pfnCommandListAppendImageCopy_t)(ze_command_list_handle_t hCommandList, ze_image_handle_t hDstImage, ze_image_handle_t hSrcImage, ze_event_handle_t hSignalEvent, uint32_t numWaitEvents, ze_event_handle_t* phWaitEvents);
typedef ze_result_t (*ze_pfnCommandListAppendImageCopyRegion_t)(ze_command_list_handle_t hCommandList, ze_image_handle_t hDstImage, ze_image_handle_t hSrcImage, const ze_image_region_t* pDstRegion, const ze_image_region_t* pSrcRegion, ze_event_handle_t hSignalEvent, uint32_t numWaitEvents, ze_event_handle_t* phWaitEvents);
typedef ze_result_t (*ze_pfnCommandListAppendImageCopyToMemory_t)(ze_command_list_handle_t hCommandList, void* dstptr, ze_image_handle_t hSrcImage, const ze_image_region_t* pSrcRegion, ze_event_handle_t hSignalEvent, uint32_t numWaitEvents, ze_event_handle_t* phWaitEvents);
typedef ze_result_t (*ze_pfnCommandListAppendImageCopyFromMemory_t)(ze_command_list_handle_t hCommandList, ze_image_handle_t hDstImage, const void* srcptr, const ze_image_region_t* pDstRegion, ze_event_handle_t hSignalEvent, uint32_t numWaitEvents, ze_event_handle_t* phWaitEvents);
// A hint with no event parameters, so it cannot signal completion or wait for other work by
// itself. Use separate event or barrier commands where order matters.
typedef ze_result_t (*ze_pfnCommandListAppendMemoryPrefetch_t)(ze_command_list_handle_t hCommandList, const void* ptr, size_t size);
typedef ze_result_t (*ze_pfnCommandListAppendMemAdvise_t)(ze_command_list_handle_t hCommandList, ze_device_handle_t hDevice, const void* ptr, size_t size, ze_memory_advice_t advice);
typedef ze_result_t (*ze_pfnCommandListAppendSignalEvent_t)(ze_command_list_handle_t hCommandList, ze_event_handle_t hEvent);
// Waits on the device as part of the list, so the host call returns without blocking. An event in
// the array that nobody signals would keep the later commands from running.
typedef ze_result_t (*ze_pfnCommandListAppendWaitOnEvents_t)(ze_command_list_handle_t hCommandList, uint32_t numEvents, ze_event_handle_t* phEvents);
typedef ze_result_t (*ze_pfnCommandListAppendEventReset_t)(ze_command_list_handle_t hCommandList, ze_event_handle_t hEvent);
// With pOffsets null the results are written one after another from dstptr. Otherwise pOffsets
// holds one byte offset per event, so offsets of 0 and 64 place the second result 64 bytes into
// the buffer.
typedef ze_result_t (*ze_pfnCommandListAppendQueryKernelTimestamps_t)(ze_command_list_handle_t hCommandList, uint32_t numEvents, ze_event_handle_t* phEvents, void* dstptr, const size_t* pOffsets, ze_event_handle_t hSignalEvent, uint32_t numWaitEvents, ze_event_handle_t* phWaitEvents);
typedef ze_result_t (*ze_pfnCommandListAppendLaunchKernel_t)(ze_command_list_handle_t hCommandList, ze_kernel_handle_t hKernel, const ze_group_count_t* pLaunchFuncArgs, ze_event_handle_t hSignalEvent, uint32_t numWaitEvents, ze_event_handle_t* phWaitEvents);
// The groups of a cooperative launch must be able to run at the same time so that they can
// synchronize with each other. Keep the group count within the value given by
// pfnSuggestMaxCooperativeGroupCount in the kernel sub-table.
typedef ze_result_t (*ze_pfnCommandListAppendLaunchCooperativeKernel_t)(ze_command_list_handle_t hCommandList, ze_kernel_handle_t hKernel, const ze_group_count_t* pLaunchFuncArgs, ze_event_handle_t hSignalEvent, uint32_t numWaitEvents, ze_event_handle_t* phWaitEvents);
// Has the same parameter types as pfnAppendLaunchKernel, but the device reads the group counts
// from the buffer at execution time. The buffer must be visible to the device and stay valid until
// then, and an earlier command may fill it.
typedef ze_result_t (*ze_pfnCommandListAppendLaunchKernelIndirect_t)(ze_command_list_handle_t hCommandList, ze_kernel_handle_t hKernel, const ze_group_count_t* pLaunchArgumentsBuffer, ze_event_handle_t hSignalEvent, uint32_t numWaitEvents, ze_event_handle_t* phWaitEvents);
// numKernels is the upper limit, and the number read from pCountBuffer at execution time selects
// how many launches take place. With 8 kernels and a stored count of 3, the first three run. Each
// kernel has its own entry in pLaunchArgumentsBuffer.
typedef ze_result_t (*ze_pfnCommandListAppendLaunchMultipleKernelsIndirect_t)(ze_command_list_handle_t hCommandList, uint32_t numKernels, ze_kernel_handle_t* phKernels, const uint32_t* pCountBuffer, const ze_group_count_t* pLaunchArgumentsBuffer, ze_event_handle_t hSignalEvent, uint32_t numWaitEvents, ze_event_handle_t* phWaitEvents);
typedef ze_result_t (*ze_pfnCommandListAppendImageCopyToMemoryExt_t)(ze_command_list_handle_t hCommandList, void* dstptr, ze_image_handle_t hSrcImage, const ze_image_region_t* pSrcRegion, uint32_t destRowPitch, uint32_t destSlicePitch, ze_event_handle_t hSignalEvent, uint32_t numWaitEvents, ze_event_handle_t* phWaitEvents);
typedef ze_result_t (*ze_pfnCommandListAppendImageCopyFromMemoryExt_t)(ze_command_list_handle_t hCommandList, ze_image_handle_t hDstImage, const void* srcptr, const ze_image_region_t* pDstRegion, uint32_t srcRowPitch, uint32_t srcSlicePitch, ze_event_handle_t hSignalEvent, uint32_t numWaitEvents, ze_event_handle_t* phWaitEvents);

// Occupies slots 39 to 66 of the whole table. With 8-byte pointers, pfnAppendLaunchKernel at local
// slot 22 lies 176 bytes into this struct. Several neighbors have identical signatures, such as
// the direct and cooperative launches, so the compiler would not notice if their values were
// exchanged.
typedef struct _ze_command_list_dditable_t {
  ze_pfnCommandListCreate_t pfnCreate;
  ze_pfnCommandListCreateImmediate_t pfnCreateImmediate;
  ze_pfnCommandListDestroy_t pfnDestroy;
  ze_pfnCommandListClose_t pfnClose;
  ze_pfnCommandListReset_t pfnReset;
  ze_pfnCommandListAppendWriteGlobalTimestamp_t pfnAppendWriteGlobalTimestamp;
  ze_pfnCommandListAppendBarrier_t pfnAppendBarrier;
  ze_pfnCommandListAppendMemoryRangesBarrier_t pfnAppendMemoryRangesBarrier;
  ze_pfnCommandListAppendMemoryCopy_t pfnAppendMemoryCopy;
  ze_pfnCommandListAppendMemoryFill_t pfnAppendMemoryFill;
  ze_pfnCommandListAppendMemoryCopyRegion_t pfnAppendMemoryCopyRegion;
  ze_pfnCommandListAppendMemoryCopyFromContext_t pfnAppendMemoryCopyFromContext;
  ze_pfnCommandListAppendImageCopy_t pfnAppendImageCopy;
  ze_pfnCommandListAppendImageCopyRegion_t pfnAppendImageCopyRegion;
  ze_pfnCommandListAppendImageCopyToMemory_t pfnAppendImageCopyToMemory;
  ze_pfnCommandListAppendImageCopyFromMemory_t pfnAppendImageCopyFromMemory;
  ze_pfnCommandListAppendMemoryPrefetch_t pfnAppendMemoryPrefetch;
  ze_pfnCommandListAppendMemAdvise_t pfnAppendMemAdvise;
  ze_pfnCommandListAppendSignalEvent_t pfnAppendSignalEvent;
  ze_pfnCommandListAppendWaitOnEvents_t pfnAppendWaitOnEvents;
  ze_pfnCommandListAppendEventReset_t pfnAppendEventReset;
  ze_pfnCommandListAppendQueryKernelTimestamps_t pfnAppendQueryKernelTimestamps;
  ze_pfnCommandListAppendLaunchKernel_t pfnAppendLaunchKernel;
  ze_pfnCommandListAppendLaunchCooperativeKernel_t pfnAppendLaunchCooperativeKernel;
  ze_pfnCommandListAppendLaunchKernelIndirect_t pfnAppendLaunchKernelIndirect;
  ze_pfnCommandListAppendLaunchMultipleKernelsIndirect_t pfnAppendLaunchMultipleKernelsIndirect;
  // The two pitch-aware image copies take local slots 26 and 27, while the forms without pitches
  // are at 14 and 15. A driver can fill one pair and leave the other empty, so test the slot that
  // is really called.
  ze_pfnCommandListAppendImageCopyToMemoryExt_t pfnAppendImageCopyToMemoryExt;
  ze_pfnCommandListAppendImageCopyFromMemoryExt_t pfnAppendImageCopyFromMemoryExt;
} ze_command_list_dditable_t;

typedef ze_result_t (*ze_pfnGetCommandListProcAddrTable_t)(ze_api_version_t version, ze_command_list_dditable_t* pDdiTable);

// Image sub-table (5 slots), filled by zeGetImageProcAddrTable.
typedef ze_result_t (*ze_pfnImageGetProperties_t)(ze_device_handle_t hDevice, const ze_image_desc_t* desc, ze_image_properties_t* pImageProperties);
typedef ze_result_t (*ze_pfnImageCreate_t)(ze_context_handle_t hContext, ze_device_handle_t hDevice, const ze_image_desc_t* desc, ze_image_handle_t* phImage);
typedef ze_result_t (*ze_pfnImageDestroy_t)(ze_image_handle_t hImage);
typedef ze_result_t (*ze_pfnImageGetAllocPropertiesExt_t)(ze_context_handle_t hContext, ze_image_handle_t hImage, ze_image_allocation_ext_properties_t* pImageAllocProperties);
// The view gets a handle of its own that refers to the storage of hImage. Destroy the view through
// pfnDestroy separately from the image, and do so before destroying the image.
typedef ze_result_t (*ze_pfnImageViewCreateExt_t)(ze_context_handle_t hContext, ze_device_handle_t hDevice, const ze_image_desc_t* desc, ze_image_handle_t hImage, ze_image_handle_t* phImageView);

// Occupies slots 67 to 71 of the whole table. pfnGetProperties comes first and takes a device and
// a descriptor, so support for a format can be queried before any image exists.
typedef struct _ze_image_dditable_t {
  ze_pfnImageGetProperties_t pfnGetProperties;
  ze_pfnImageCreate_t pfnCreate;
  ze_pfnImageDestroy_t pfnDestroy;
  ze_pfnImageGetAllocPropertiesExt_t pfnGetAllocPropertiesExt;
  ze_pfnImageViewCreateExt_t pfnViewCreateExt;
} ze_image_dditable_t;

typedef ze_result_t (*ze_pfnGetImageProcAddrTable_t)(ze_api_version_t version, ze_image_dditable_t* pDdiTable);

// ImageExp sub-table (2 slots), filled by zeGetImageExpProcAddrTable.
typedef ze_result_t (*ze_pfnImageGetMemoryPropertiesExp_t)(ze_image_handle_t hImage, ze_image_memory_properties_exp_t* pMemoryProperties);
typedef ze_result_t (*ze_pfnImageViewCreateExp_t)(ze_context_handle_t hContext, ze_device_handle_t hDevice, const ze_image_desc_t* desc, ze_image_handle_t hImage, ze_image_handle_t* phImageView);

// Occupies slots 72 and 73. pfnViewCreateExp takes the same parameters as pfnViewCreateExt in the
// image sub-table, yet they are distinct slots: one being filled says nothing about the other.
typedef struct _ze_image_exp_dditable_t {
  ze_pfnImageGetMemoryPropertiesExp_t pfnGetMemoryPropertiesExp;
  ze_pfnImageViewCreateExp_t pfnViewCreateExp;
} ze_image_exp_dditable_t;

typedef ze_result_t (*ze_pfnGetImageExpProcAddrTable_t)(ze_api_version_t version, ze_image_exp_dditable_t* pDdiTable);

// Fence sub-table (5 slots), filled by zeGetFenceProcAddrTable.
typedef ze_result_t (*ze_pfnFenceCreate_t)(ze_command_queue_handle_t hCommandQueue, const ze_fence_desc_t* desc, ze_fence_handle_t* phFence);
typedef ze_result_t (*ze_pfnFenceDestroy_t)(ze_fence_handle_t hFence);
// Blocks the host for up to timeout nanoseconds. A timeout of 0 makes it a poll, which gives the
// same kind of answer as pfnQueryStatus.
typedef ze_result_t (*ze_pfnFenceHostSynchronize_t)(ze_fence_handle_t hFence, uint64_t timeout);
typedef ze_result_t (*ze_pfnFenceQueryStatus_t)(ze_fence_handle_t hFence);
// Returns a signaled fence to the unsignaled state for another submission. Resetting it while a
// submission still uses it would lose track of that work.
typedef ze_result_t (*ze_pfnFenceReset_t)(ze_fence_handle_t hFence);

// Occupies slots 74 to 78 of the whole table. A fence is created from a command queue, so it can
// be used only with submissions to that queue.
typedef struct _ze_fence_dditable_t {
  ze_pfnFenceCreate_t pfnCreate;
  ze_pfnFenceDestroy_t pfnDestroy;
  ze_pfnFenceHostSynchronize_t pfnHostSynchronize;
  ze_pfnFenceQueryStatus_t pfnQueryStatus;
  ze_pfnFenceReset_t pfnReset;
} ze_fence_dditable_t;

typedef ze_result_t (*ze_pfnGetFenceProcAddrTable_t)(ze_api_version_t version, ze_fence_dditable_t* pDdiTable);

// EventPool sub-table (5 slots), filled by zeGetEventPoolProcAddrTable.
typedef ze_result_t (*ze_pfnEventPoolCreate_t)(ze_context_handle_t hContext, const ze_event_pool_desc_t* desc, uint32_t numDevices, ze_device_handle_t* phDevices, ze_event_pool_handle_t* phEventPool);
typedef ze_result_t (*ze_pfnEventPoolDestroy_t)(ze_event_pool_handle_t hEventPool);
// Produces a handle that another process can turn into a pool of its own with pfnOpenIpcHandle.
// The pool must have been created with the flag that permits sharing.
typedef ze_result_t (*ze_pfnEventPoolGetIpcHandle_t)(ze_event_pool_handle_t hEventPool, ze_ipc_event_pool_handle_t* phIpc);
typedef ze_result_t (*ze_pfnEventPoolOpenIpcHandle_t)(ze_context_handle_t hContext, ze_ipc_event_pool_handle_t hIpc, ze_event_pool_handle_t* phEventPool);
// Counterpart of pfnOpenIpcHandle. A pool obtained by opening is released here, while the process
// that created the pool uses pfnDestroy.
typedef ze_result_t (*ze_pfnEventPoolCloseIpcHandle_t)(ze_event_pool_handle_t hEventPool);

// Occupies slots 79 to 83 of the whole table. Events are created from a pool, so destroy them
// before the pool they came from.
typedef struct _ze_event_pool_dditable_t {
  ze_pfnEventPoolCreate_t pfnCreate;
  ze_pfnEventPoolDestroy_t pfnDestroy;
  ze_pfnEventPoolGetIpcHandle_t pfnGetIpcHandle;
  ze_pfnEventPoolOpenIpcHandle_t pfnOpenIpcHandle;
  ze_pfnEventPoolCloseIpcHandle_t pfnCloseIpcHandle;
} ze_event_pool_dditable_t;

typedef ze_result_t (*ze_pfnGetEventPoolProcAddrTable_t)(ze_api_version_t version, ze_event_pool_dditable_t* pDdiTable);

// Event sub-table (7 slots), filled by zeGetEventProcAddrTable.
typedef ze_result_t (*ze_pfnEventCreate_t)(ze_event_pool_handle_t hEventPool, const ze_event_desc_t* desc, ze_event_handle_t* phEvent);
typedef ze_result_t (*ze_pfnEventDestroy_t)(ze_event_handle_t hEvent);
typedef ze_result_t (*ze_pfnEventHostSignal_t)(ze_event_handle_t hEvent);
typedef ze_result_t (*ze_pfnEventHostSynchronize_t)(ze_event_handle_t hEvent, uint64_t timeout);
// The state is the result code: success means signaled and ZE_RESULT_NOT_READY means not yet.
// Treating every code other than success as a failure would misread an event that is still
// pending.
typedef ze_result_t (*ze_pfnEventQueryStatus_t)(ze_event_handle_t hEvent);
typedef ze_result_t (*ze_pfnEventHostReset_t)(ze_event_handle_t hEvent);
typedef ze_result_t (*ze_pfnEventQueryKernelTimestamp_t)(ze_event_handle_t hEvent, ze_kernel_timestamp_result_t* dstptr);

// Occupies slots 84 to 90 of the whole table. The entries with Host in their names act from the
// CPU side at once, unlike the command list entries for signal, wait and reset, which take effect
// when the list executes.
typedef struct _ze_event_dditable_t {
  ze_pfnEventCreate_t pfnCreate;
  ze_pfnEventDestroy_t pfnDestroy;
  ze_pfnEventHostSignal_t pfnHostSignal;
  ze_pfnEventHostSynchronize_t pfnHostSynchronize;
  ze_pfnEventQueryStatus_t pfnQueryStatus;
  ze_pfnEventHostReset_t pfnHostReset;
  // Timestamps are recorded only for events from a pool created with the kernel timestamp flag,
  // and they can be read once the event is signaled.
  ze_pfnEventQueryKernelTimestamp_t pfnQueryKernelTimestamp;
} ze_event_dditable_t;

typedef ze_result_t (*ze_pfnGetEventProcAddrTable_t)(ze_api_version_t version, ze_event_dditable_t* pDdiTable);

// EventExp sub-table (1 slots), filled by zeGetEventExpProcAddrTable.
typedef ze_result_t (*ze_pfnEventQueryTimestampsExp_t)(ze_event_handle_t hEvent, ze_device_handle_t hDevice, uint32_t* pCount, ze_kernel_timestamp_result_t* pTimestamps);

// Slot 91 of the whole table. Its entry returns an array of timestamps through count-then-fill,
// where pfnQueryKernelTimestamp returns a single record.
typedef struct _ze_event_exp_dditable_t {
  ze_pfnEventQueryTimestampsExp_t pfnQueryTimestampsExp;
} ze_event_exp_dditable_t;

typedef ze_result_t (*ze_pfnGetEventExpProcAddrTable_t)(ze_api_version_t version, ze_event_exp_dditable_t* pDdiTable);

// Module sub-table (9 slots), filled by zeGetModuleProcAddrTable.
typedef ze_result_t (*ze_pfnModuleCreate_t)(ze_context_handle_t hContext, ze_device_handle_t hDevice, const ze_module_desc_t* desc, ze_module_handle_t* phModule, ze_module_build_log_handle_t* phBuildLog);
typedef ze_result_t (*ze_pfnModuleDestroy_t)(ze_module_handle_t hModule);
// Works on a set of modules and resolves the imports of each against the exports of the others, so
// it takes an array and no single owner. It must run before kernels that depend on those imports
// are created.
typedef ze_result_t (*ze_pfnModuleDynamicLink_t)(uint32_t numModules, ze_module_handle_t* phModules, ze_module_build_log_handle_t* phLinkLog);
// Count-then-fill in bytes: call with *pSize at 0 to learn the size, allocate that much and call
// again for the binary.
typedef ze_result_t (*ze_pfnModuleGetNativeBinary_t)(ze_module_handle_t hModule, size_t* pSize, uint8_t* pModuleNativeBinary);
typedef ze_result_t (*ze_pfnModuleGetGlobalPointer_t)(ze_module_handle_t hModule, const char* pGlobalName, size_t* pSize, void** pptr);
// Writes string pointers, not text, so the caller supplies an array of *pCount pointers and must
// not free the strings.
typedef ze_result_t (*ze_pfnModuleGetKernelNames_t)(ze_module_handle_t hModule, uint32_t* pCount, const char** pNames);
typedef ze_result_t (*ze_pfnModuleGetProperties_t)(ze_module_handle_t hModule, ze_module_properties_t* pModuleProperties);
typedef ze_result_t (*ze_pfnModuleGetFunctionPointer_t)(ze_module_handle_t hModule, const char* pFunctionName, void** pfnFunction);
typedef ze_result_t (*ze_pfnModuleInspectLinkageExt_t)(ze_linkage_inspection_ext_desc_t* pInspectDesc, uint32_t numModules, ze_module_handle_t* phModules, ze_module_build_log_handle_t* phLog);

// Occupies slots 92 to 100 of the whole table. pfnGetKernelNames is local slot 5, so it is slot 97
// overall. The linkage extension comes last and leaves the positions of the core entries
// unchanged.
typedef struct _ze_module_dditable_t {
  ze_pfnModuleCreate_t pfnCreate;
  ze_pfnModuleDestroy_t pfnDestroy;
  ze_pfnModuleDynamicLink_t pfnDynamicLink;
  ze_pfnModuleGetNativeBinary_t pfnGetNativeBinary;
  ze_pfnModuleGetGlobalPointer_t pfnGetGlobalPointer;
  ze_pfnModuleGetKernelNames_t pfnGetKernelNames;
  ze_pfnModuleGetProperties_t pfnGetProperties;
  ze_pfnModuleGetFunctionPointer_t pfnGetFunctionPointer;
  ze_pfnModuleInspectLinkageExt_t pfnInspectLinkageExt;
} ze_module_dditable_t;

typedef ze_result_t (*ze_pfnGetModuleProcAddrTable_t)(ze_api_version_t version, ze_module_dditable_t* pDdiTable);

// ModuleBuildLog sub-table (2 slots), filled by zeGetModuleBuildLogProcAddrTable.
typedef ze_result_t (*ze_pfnModuleBuildLogDestroy_t)(ze_module_build_log_handle_t hModuleBuildLog);
// The size includes the terminating null character, so a log of 20 characters needs a buffer of 21
// bytes. Ask for the size first with *pSize at 0.
typedef ze_result_t (*ze_pfnModuleBuildLogGetString_t)(ze_module_build_log_handle_t hModuleBuildLog, size_t* pSize, char* pBuildLog);

// Occupies slots 101 and 102. The log is an object separate from its module, with its own destroy
// entry, because it has to outlive a build that produced no module.
typedef struct _ze_module_build_log_dditable_t {
  ze_pfnModuleBuildLogDestroy_t pfnDestroy;
  ze_pfnModuleBuildLogGetString_t pfnGetString;
} ze_module_build_log_dditable_t;

typedef ze_result_t (*ze_pfnGetModuleBuildLogProcAddrTable_t)(ze_api_version_t version, ze_module_build_log_dditable_t* pDdiTable);

// Kernel sub-table (12 slots), filled by zeGetKernelProcAddrTable.
typedef ze_result_t (*ze_pfnKernelCreate_t)(ze_module_handle_t hModule, const ze_kernel_desc_t* desc, ze_kernel_handle_t* phKernel);
typedef ze_result_t (*ze_pfnKernelDestroy_t)(ze_kernel_handle_t hKernel);
typedef ze_result_t (*ze_pfnKernelSetCacheConfig_t)(ze_kernel_handle_t hKernel, ze_cache_config_flags_t flags);
typedef ze_result_t (*ze_pfnKernelSetGroupSize_t)(ze_kernel_handle_t hKernel, uint32_t groupSizeX, uint32_t groupSizeY, uint32_t groupSizeZ);
// Takes the total work-item counts and returns a suggested group size for each dimension. It only
// suggests: pass the result to pfnSetGroupSize to apply it, and divide the totals by it for the
// group counts. 1024 items with a suggested size of 32 need 32 groups.
typedef ze_result_t (*ze_pfnKernelSuggestGroupSize_t)(ze_kernel_handle_t hKernel, uint32_t globalSizeX, uint32_t globalSizeY, uint32_t globalSizeZ, uint32_t* groupSizeX, uint32_t* groupSizeY, uint32_t* groupSizeZ);
typedef ze_result_t (*ze_pfnKernelSuggestMaxCooperativeGroupCount_t)(ze_kernel_handle_t hKernel, uint32_t* totalGroupCount);
// Arguments are set one index at a time and stay on the kernel object. Two threads preparing
// launches from the same kernel handle would overwrite each other's values, so serialize them or
// use separate kernel objects.
typedef ze_result_t (*ze_pfnKernelSetArgumentValue_t)(ze_kernel_handle_t hKernel, uint32_t argIndex, size_t argSize, const void* pArgValue);
// Tells the driver which kinds of memory the kernel may reach through pointers that are not direct
// arguments. Without this, such allocations may not be resident when the kernel runs.
typedef ze_result_t (*ze_pfnKernelSetIndirectAccess_t)(ze_kernel_handle_t hKernel, ze_kernel_indirect_access_flags_t flags);
typedef ze_result_t (*ze_pfnKernelGetIndirectAccess_t)(ze_kernel_handle_t hKernel, ze_kernel_indirect_access_flags_t* pFlags);
typedef ze_result_t (*ze_pfnKernelGetSourceAttributes_t)(ze_kernel_handle_t hKernel, uint32_t* pSize, char** pString);
typedef ze_result_t (*ze_pfnKernelGetProperties_t)(ze_kernel_handle_t hKernel, ze_kernel_properties_t* pKernelProperties);
typedef ze_result_t (*ze_pfnKernelGetName_t)(ze_kernel_handle_t hKernel, size_t* pSize, char* pName);

// Occupies slots 103 to 114 of the whole table. pfnSetArgumentValue is local slot 6 and overall
// slot 109. Group size and arguments are state on the kernel, so set them before
// pfnAppendLaunchKernel of the command list sub-table uses them.
typedef struct _ze_kernel_dditable_t {
  ze_pfnKernelCreate_t pfnCreate;
  ze_pfnKernelDestroy_t pfnDestroy;
  ze_pfnKernelSetCacheConfig_t pfnSetCacheConfig;
  ze_pfnKernelSetGroupSize_t pfnSetGroupSize;
  ze_pfnKernelSuggestGroupSize_t pfnSuggestGroupSize;
  ze_pfnKernelSuggestMaxCooperativeGroupCount_t pfnSuggestMaxCooperativeGroupCount;
  ze_pfnKernelSetArgumentValue_t pfnSetArgumentValue;
  ze_pfnKernelSetIndirectAccess_t pfnSetIndirectAccess;
  ze_pfnKernelGetIndirectAccess_t pfnGetIndirectAccess;
  ze_pfnKernelGetSourceAttributes_t pfnGetSourceAttributes;
  ze_pfnKernelGetProperties_t pfnGetProperties;
  ze_pfnKernelGetName_t pfnGetName;
} ze_kernel_dditable_t;

typedef ze_result_t (*ze_pfnGetKernelProcAddrTable_t)(ze_api_version_t version, ze_kernel_dditable_t* pDdiTable);

// KernelExp sub-table (2 slots), filled by zeGetKernelExpProcAddrTable.
typedef ze_result_t (*ze_pfnKernelSetGlobalOffsetExp_t)(ze_kernel_handle_t hKernel, uint32_t offsetX, uint32_t offsetY, uint32_t offsetZ);
typedef ze_result_t (*ze_pfnKernelSchedulingHintExp_t)(ze_kernel_handle_t hKernel, ze_scheduling_hint_exp_desc_t* pHint);

// Occupies slots 115 and 116. The global offset is further kernel state that a launch picks up:
// with an offset of 100 in x, the first work-item has global id 100 instead of 0.
typedef struct _ze_kernel_exp_dditable_t {
  ze_pfnKernelSetGlobalOffsetExp_t pfnSetGlobalOffsetExp;
  ze_pfnKernelSchedulingHintExp_t pfnSchedulingHintExp;
} ze_kernel_exp_dditable_t;

typedef ze_result_t (*ze_pfnGetKernelExpProcAddrTable_t)(ze_api_version_t version, ze_kernel_exp_dditable_t* pDdiTable);

// Sampler sub-table (2 slots), filled by zeGetSamplerProcAddrTable.
typedef ze_result_t (*ze_pfnSamplerCreate_t)(ze_context_handle_t hContext, ze_device_handle_t hDevice, const ze_sampler_desc_t* desc, ze_sampler_handle_t* phSampler);
typedef ze_result_t (*ze_pfnSamplerDestroy_t)(ze_sampler_handle_t hSampler);

// Occupies slots 117 and 118 of the whole table. A sampler handle reaches a kernel as an argument
// through pfnSetArgumentValue.
typedef struct _ze_sampler_dditable_t {
  ze_pfnSamplerCreate_t pfnCreate;
  ze_pfnSamplerDestroy_t pfnDestroy;
} ze_sampler_dditable_t;

typedef ze_result_t (*ze_pfnGetSamplerProcAddrTable_t)(ze_api_version_t version, ze_sampler_dditable_t* pDdiTable);

// PhysicalMem sub-table (2 slots), filled by zeGetPhysicalMemProcAddrTable.
typedef ze_result_t (*ze_pfnPhysicalMemCreate_t)(ze_context_handle_t hContext, ze_device_handle_t hDevice, ze_physical_mem_desc_t* desc, ze_physical_mem_handle_t* phPhysicalMemory);
typedef ze_result_t (*ze_pfnPhysicalMemDestroy_t)(ze_context_handle_t hContext, ze_physical_mem_handle_t hPhysicalMemory);

// Occupies slots 119 and 120. Physical memory has no address of its own; it becomes usable after
// pfnMap in the virtual memory sub-table ties it to a reserved range. Unmap it before destroying
// it.
typedef struct _ze_physical_mem_dditable_t {
  ze_pfnPhysicalMemCreate_t pfnCreate;
  ze_pfnPhysicalMemDestroy_t pfnDestroy;
} ze_physical_mem_dditable_t;

typedef ze_result_t (*ze_pfnGetPhysicalMemProcAddrTable_t)(ze_api_version_t version, ze_physical_mem_dditable_t* pDdiTable);

// Mem sub-table (10 slots), filled by zeGetMemProcAddrTable.
typedef ze_result_t (*ze_pfnMemAllocShared_t)(ze_context_handle_t hContext, const ze_device_mem_alloc_desc_t* device_desc, const ze_host_mem_alloc_desc_t* host_desc, size_t size, size_t alignment, ze_device_handle_t hDevice, void** pptr);
typedef ze_result_t (*ze_pfnMemAllocDevice_t)(ze_context_handle_t hContext, const ze_device_mem_alloc_desc_t* device_desc, size_t size, size_t alignment, ze_device_handle_t hDevice, void** pptr);
typedef ze_result_t (*ze_pfnMemAllocHost_t)(ze_context_handle_t hContext, const ze_host_mem_alloc_desc_t* host_desc, size_t size, size_t alignment, void** pptr);
typedef ze_result_t (*ze_pfnMemFree_t)(ze_context_handle_t hContext, void* ptr);
// Classifies a pointer. Memory that the context did not allocate is reported through an unknown
// type in the properties, not through an error code, so check the type before using the rest.
typedef ze_result_t (*ze_pfnMemGetAllocProperties_t)(ze_context_handle_t hContext, const void* ptr, ze_memory_allocation_properties_t* pMemAllocProperties, ze_device_handle_t* phDevice);
// Accepts a pointer anywhere inside an allocation. For a pointer 100 bytes into a 4096-byte
// allocation, *pBase is 100 bytes lower and *pSize is 4096, not the bytes that remain.
typedef ze_result_t (*ze_pfnMemGetAddressRange_t)(ze_context_handle_t hContext, const void* ptr, void** pBase, size_t* pSize);
typedef ze_result_t (*ze_pfnMemGetIpcHandle_t)(ze_context_handle_t hContext, const void* ptr, ze_ipc_mem_handle_t* pIpcHandle);
// Maps memory shared by another process and returns a local pointer, which can differ from the
// exporter's address. Release it with pfnCloseIpcHandle, not pfnFree.
typedef ze_result_t (*ze_pfnMemOpenIpcHandle_t)(ze_context_handle_t hContext, ze_device_handle_t hDevice, ze_ipc_mem_handle_t handle, ze_ipc_memory_flags_t flags, void** pptr);
typedef ze_result_t (*ze_pfnMemCloseIpcHandle_t)(ze_context_handle_t hContext, const void* ptr);
// Adds a descriptor that selects how the free treats memory still in use, such as waiting for it
// or deferring the release. pfnFree leaves that duty to the caller.
typedef ze_result_t (*ze_pfnMemFreeExt_t)(ze_context_handle_t hContext, const ze_memory_free_ext_desc_t* pMemFreeDesc, void* ptr);

// Occupies slots 121 to 130 of the whole table. pfnFree is local slot 3 and overall slot 124, and
// it serves all three allocation kinds before it. Their signatures differ: shared takes two
// descriptors, device takes one and host takes no device handle.
typedef struct _ze_mem_dditable_t {
  ze_pfnMemAllocShared_t pfnAllocShared;
  ze_pfnMemAllocDevice_t pfnAllocDevice;
  ze_pfnMemAllocHost_t pfnAllocHost;
  ze_pfnMemFree_t pfnFree;
  ze_pfnMemGetAllocProperties_t pfnGetAllocProperties;
  ze_pfnMemGetAddressRange_t pfnGetAddressRange;
  ze_pfnMemGetIpcHandle_t pfnGetIpcHandle;
  ze_pfnMemOpenIpcHandle_t pfnOpenIpcHandle;
  ze_pfnMemCloseIpcHandle_t pfnCloseIpcHandle;
  ze_pfnMemFreeExt_t pfnFreeExt;
} ze_mem_dditable_t;

typedef ze_result_t (*ze_pfnGetMemProcAddrTable_t)(ze_api_version_t version, ze_mem_dditable_t* pDdiTable);

// VirtualMem sub-table (7 slots), filled by zeGetVirtualMemProcAddrTable.
typedef ze_result_t (*ze_pfnVirtualMemReserve_t)(ze_context_handle_t hContext, const void* pStart, size_t size, void** pptr);
typedef ze_result_t (*ze_pfnVirtualMemFree_t)(ze_context_handle_t hContext, const void* ptr, size_t size);
// The page size depends on the size asked for, so query it with the size to be reserved. Round
// that size up to a multiple of the answer: with 64 KiB pages, a 100 KiB request becomes 128 KiB.
typedef ze_result_t (*ze_pfnVirtualMemQueryPageSize_t)(ze_context_handle_t hContext, ze_device_handle_t hDevice, size_t size, size_t* pagesize);
// Backs part of a reserved range with physical memory starting at offset, so one physical object
// can serve several ranges. Address, size and offset must respect the page size from
// pfnQueryPageSize.
typedef ze_result_t (*ze_pfnVirtualMemMap_t)(ze_context_handle_t hContext, const void* ptr, size_t size, ze_physical_mem_handle_t hPhysicalMemory, size_t offset, ze_memory_access_attribute_t access);
typedef ze_result_t (*ze_pfnVirtualMemUnmap_t)(ze_context_handle_t hContext, const void* ptr, size_t size);
typedef ze_result_t (*ze_pfnVirtualMemSetAccessAttribute_t)(ze_context_handle_t hContext, const void* ptr, size_t size, ze_memory_access_attribute_t access);
// *outSize tells how many bytes from ptr onward share the reported attribute. To scan a range with
// mixed access, advance by that amount and query again.
typedef ze_result_t (*ze_pfnVirtualMemGetAccessAttribute_t)(ze_context_handle_t hContext, const void* ptr, size_t size, ze_memory_access_attribute_t* access, size_t* outSize);

// Occupies slots 131 to 137 of the whole table. The calls nest: reserve, then map, and on the way
// out unmap, then free. pfnFree here releases an address range and needs its size, unlike the
// pfnFree for allocations.
typedef struct _ze_virtual_mem_dditable_t {
  ze_pfnVirtualMemReserve_t pfnReserve;
  ze_pfnVirtualMemFree_t pfnFree;
  ze_pfnVirtualMemQueryPageSize_t pfnQueryPageSize;
  ze_pfnVirtualMemMap_t pfnMap;
  ze_pfnVirtualMemUnmap_t pfnUnmap;
  ze_pfnVirtualMemSetAccessAttribute_t pfnSetAccessAttribute;
  ze_pfnVirtualMemGetAccessAttribute_t pfnGetAccessAttribute;
} ze_virtual_mem_dditable_t;

typedef ze_result_t (*ze_pfnGetVirtualMemProcAddrTable_t)(ze_api_version_t version, ze_virtual_mem_dditable_t* pDdiTable);

// FabricVertexExp sub-table (4 slots), filled by zeGetFabricVertexExpProcAddrTable.
typedef ze_result_t (*ze_pfnFabricVertexGetExp_t)(ze_driver_handle_t hDriver, uint32_t* pCount, ze_fabric_vertex_handle_t* phVertices);
typedef ze_result_t (*ze_pfnFabricVertexGetSubVerticesExp_t)(ze_fabric_vertex_handle_t hVertex, uint32_t* pCount, ze_fabric_vertex_handle_t* phSubvertices);
typedef ze_result_t (*ze_pfnFabricVertexGetPropertiesExp_t)(ze_fabric_vertex_handle_t hVertex, ze_fabric_vertex_exp_properties_t* pVertexProperties);
// Goes from a vertex back to its device, the reverse of pfnGetFabricVertexExp in the DeviceExp
// sub-table.
typedef ze_result_t (*ze_pfnFabricVertexGetDeviceExp_t)(ze_fabric_vertex_handle_t hVertex, ze_device_handle_t* phDevice);

// Occupies slots 138 to 141 of the whole table. Enumeration starts from a driver with pfnGetExp
// and descends with pfnGetSubVerticesExp; both use count-then-fill.
typedef struct _ze_fabric_vertex_exp_dditable_t {
  ze_pfnFabricVertexGetExp_t pfnGetExp;
  ze_pfnFabricVertexGetSubVerticesExp_t pfnGetSubVerticesExp;
  ze_pfnFabricVertexGetPropertiesExp_t pfnGetPropertiesExp;
  ze_pfnFabricVertexGetDeviceExp_t pfnGetDeviceExp;
} ze_fabric_vertex_exp_dditable_t;

typedef ze_result_t (*ze_pfnGetFabricVertexExpProcAddrTable_t)(ze_api_version_t version, ze_fabric_vertex_exp_dditable_t* pDdiTable);

// FabricEdgeExp sub-table (3 slots), filled by zeGetFabricEdgeExpProcAddrTable.
typedef ze_result_t (*ze_pfnFabricEdgeGetExp_t)(ze_fabric_vertex_handle_t hVertexA, ze_fabric_vertex_handle_t hVertexB, uint32_t* pCount, ze_fabric_edge_handle_t* phEdges);
typedef ze_result_t (*ze_pfnFabricEdgeGetVerticesExp_t)(ze_fabric_edge_handle_t hEdge, ze_fabric_vertex_handle_t* phVertexA, ze_fabric_vertex_handle_t* phVertexB);
typedef ze_result_t (*ze_pfnFabricEdgeGetPropertiesExp_t)(ze_fabric_edge_handle_t hEdge, ze_fabric_edge_exp_properties_t* pEdgeProperties);

// Occupies the last slots, 142 to 144. Its end at 142 + 3 = 145 is the size that the assertion
// below requires.
typedef struct _ze_fabric_edge_exp_dditable_t {
  ze_pfnFabricEdgeGetExp_t pfnGetExp;
  ze_pfnFabricEdgeGetVerticesExp_t pfnGetVerticesExp;
  ze_pfnFabricEdgeGetPropertiesExp_t pfnGetPropertiesExp;
} ze_fabric_edge_exp_dditable_t;

typedef ze_result_t (*ze_pfnGetFabricEdgeExpProcAddrTable_t)(ze_api_version_t version, ze_fabric_edge_exp_dditable_t* pDdiTable);

// The whole table, sub-tables in their published order.
typedef struct _ze_dditable_t {
  // The sub-tables are held by value, not by pointer, so the struct is one unbroken run of
  // function pointers. Each start is the sum of the sizes before it: 0 for this one, 1 for Driver,
  // 7 for Device, 25 for DeviceExp and 26 for Context.
  ze_global_dditable_t Global;
  ze_driver_dditable_t Driver;
  ze_device_dditable_t Device;
  ze_device_exp_dditable_t DeviceExp;
  ze_context_dditable_t Context;
  ze_command_queue_dditable_t CommandQueue;
  // Starts at 1 + 6 + 18 + 1 + 9 + 4 = 39, the position that the layout test also expects.
  ze_command_list_dditable_t CommandList;
  ze_image_dditable_t Image;
  ze_image_exp_dditable_t ImageExp;
  ze_fence_dditable_t Fence;
  ze_event_pool_dditable_t EventPool;
  ze_event_dditable_t Event;
  ze_event_exp_dditable_t EventExp;
  ze_module_dditable_t Module;
  ze_module_build_log_dditable_t ModuleBuildLog;
  ze_kernel_dditable_t Kernel;
  ze_kernel_exp_dditable_t KernelExp;
  ze_sampler_dditable_t Sampler;
  ze_physical_mem_dditable_t PhysicalMem;
  ze_mem_dditable_t Mem;
  ze_virtual_mem_dditable_t VirtualMem;
  ze_fabric_vertex_exp_dditable_t FabricVertexExp;
  ze_fabric_edge_exp_dditable_t FabricEdgeExp;
} ze_dditable_t;

// Stops the build if an entry is added or removed or if padding appears. It sees just the total,
// so two swapped fields or sub-tables would pass; selected offsets are checked in the layout test.
static_assert(sizeof(ze_dditable_t) == 145 * sizeof(void*), "ze table must have 145 slots");
// clang-format on

}  // extern "C"
