// Initialisation, the driver, its one device and contexts.
#pragma once

#include "level_zero/ze_ddi.h"

namespace varkon::ze_cpu {

// Flags of 0 or any set that includes the GPU bit are accepted; other sets give
// ZE_RESULT_ERROR_UNINITIALIZED.
ze_result_t Init(ze_init_flags_t flags);

// Functions here that take pCount are called twice: first with a count of 0 to learn the number,
// then with an array of that many entries.
ze_result_t DriverGet(uint32_t* pCount, ze_driver_handle_t* phDrivers);
ze_result_t DriverGetApiVersion(ze_driver_handle_t hDriver, ze_api_version_t* version);
ze_result_t DriverGetProperties(ze_driver_handle_t hDriver,
                                ze_driver_properties_t* pDriverProperties);
// The list length depends on the configuration, so ask for the count again after another Init.
ze_result_t DriverGetExtensionProperties(ze_driver_handle_t hDriver, uint32_t* pCount,
                                         ze_driver_extension_properties_t* pExtensionProperties);
// Offers kContextHintFunction, which tests call to read the power-saving hint a context was
// created with: ze_result_t (ze_context_handle_t, uint32_t* hint).
inline constexpr const char* kContextHintFunction = "zexCpuContextGetPowerSavingHint";
// A name other than the one above gives ZE_RESULT_ERROR_INVALID_ARGUMENT. The result must be cast
// to the signature given there before it is called.
ze_result_t DriverGetExtensionFunctionAddress(ze_driver_handle_t hDriver, const char* name,
                                              void** ppFunctionAddress);

ze_result_t DeviceGet(ze_driver_handle_t hDriver, uint32_t* pCount, ze_device_handle_t* phDevices);
ze_result_t DeviceGetSubDevices(ze_device_handle_t hDevice, uint32_t* pCount,
                                ze_device_handle_t* phSubdevices);
ze_result_t DeviceGetProperties(ze_device_handle_t hDevice,
                                ze_device_properties_t* pDeviceProperties);
ze_result_t DeviceGetComputeProperties(ze_device_handle_t hDevice,
                                       ze_device_compute_properties_t* pComputeProperties);
ze_result_t DeviceGetModuleProperties(ze_device_handle_t hDevice,
                                      ze_device_module_properties_t* pModuleProperties);
// Reports a single group, so the queue group ordinal is 0.
ze_result_t DeviceGetCommandQueueGroupProperties(ze_device_handle_t hDevice, uint32_t* pCount,
                                                 ze_command_queue_group_properties_t* pProperties);
ze_result_t DeviceGetMemoryProperties(ze_device_handle_t hDevice, uint32_t* pCount,
                                      ze_device_memory_properties_t* pMemProperties);
ze_result_t DeviceGetImageProperties(ze_device_handle_t hDevice,
                                     ze_device_image_properties_t* pImageProperties);
ze_result_t DeviceCanAccessPeer(ze_device_handle_t hDevice, ze_device_handle_t hPeerDevice,
                                ze_bool_t* value);
ze_result_t DeviceGetStatus(ze_device_handle_t hDevice);
// Both outputs are required; if either is null, neither is written.
ze_result_t DeviceGetGlobalTimestamps(ze_device_handle_t hDevice, uint64_t* hostTimestamp,
                                      uint64_t* deviceTimestamp);

// On success the caller owns the context and must pass it to ContextDestroy. Descriptors chained
// to desc are read during the call only.
ze_result_t ContextCreate(ze_driver_handle_t hDriver, const ze_context_desc_t* desc,
                          ze_context_handle_t* phContext);
ze_result_t ContextCreateEx(ze_driver_handle_t hDriver, const ze_context_desc_t* desc,
                            uint32_t numDevices, ze_device_handle_t* phDevices,
                            ze_context_handle_t* phContext);
// Pointers to memory allocated in the context become invalid with it.
ze_result_t ContextDestroy(ze_context_handle_t hContext);
ze_result_t ContextGetStatus(ze_context_handle_t hContext);

}  // namespace varkon::ze_cpu
