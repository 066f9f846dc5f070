// The driver's only exports: the table getters through which a loader fills its dispatch
// tables. Slots of functions the driver does not provide are left as the caller passed them.
#include "cpu_driver/command_list.h"
#include "cpu_driver/command_queue.h"
#include "cpu_driver/device.h"
#include "cpu_driver/event.h"
#include "cpu_driver/image.h"
#include "cpu_driver/memory.h"
#include "cpu_driver/module.h"
#include "level_zero/ze_ddi.h"
#include "level_zero/zes_ddi.h"
#include "level_zero/zet_ddi.h"

// A loader looks the getters up by name in the shared library. C linkage keeps each name
// unmangled, and default visibility keeps the symbol exported even when the library is built with
// hidden symbols. A getter defined without this prefix could compile and link and still not be
// found at run time. VARKON_ZE_GETTER puts it in front of each function it defines, so a new
// getter should go through that macro too.
#define VARKON_ZE_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

namespace cpu = varkon::ze_cpu;

// The check shared by all the getters, run before the body so that a refused call leaves the table
// exactly as it was. The table comes in as const void* because every getter has its own table type
// and only the null test matters here; the typed writes stay in the getter itself.
ze_result_t CheckGetter(ze_api_version_t version, const void* table) {
  // Tested before the version, so a call with both a null table and an unsupported version reports
  // the null pointer. The bodies write through t without a test of their own and depend on this
  // line.
  if (table == nullptr) return ZE_RESULT_ERROR_INVALID_NULL_POINTER;
  // The major version has to match exactly, while the minor one may be equal or lower. If the
  // current version were 1.6, then 1.3 and 1.6 would pass and 1.7 would fail on its minor number.
  // 2.0 shows why the major test is needed as well: its minor number 0 is not above 6, so only the
  // first comparison turns it away. A caller with a newer minor version may expect entries that
  // the headers used here do not have.
  if (ZE_MAJOR_VERSION(version) != ZE_MAJOR_VERSION(ZE_API_VERSION_CURRENT) ||
      ZE_MINOR_VERSION(version) > ZE_MINOR_VERSION(ZE_API_VERSION_CURRENT)) {
    // A code of its own lets the caller tell a version mismatch from a bad pointer. The macro
    // passes it on unchanged and returns before the body runs.
    return ZE_RESULT_ERROR_UNSUPPORTED_VERSION;
  }
  // Success means only that the arguments were accepted, not that any slot was filled. Getters
  // with an empty body, such as zeGetPhysicalMemProcAddrTable, also end in success with the table
  // untouched. A caller that needs to know whether a function is provided must therefore look at
  // the slot itself, and should clear the table before the call so that an unfilled slot reads as
  // null.
  return ZE_RESULT_SUCCESS;
}

}  // namespace

// Defines a getter that checks its arguments and then runs body with the table t.
#define VARKON_ZE_GETTER(name, table_type, body)                                   \
  VARKON_ZE_EXPORT ze_result_t name(ze_api_version_t version, table_type* t) {     \
    if (ze_result_t r = CheckGetter(version, t); r != ZE_RESULT_SUCCESS) return r; \
    body;                                                                          \
    return ZE_RESULT_SUCCESS;                                                      \
  }

// Each use defines one exported function, and the body refers to the table by the macro's
// parameter name t. The body is a single macro argument, and braces do not shield commas from the
// preprocessor, so it must hold separate statements without bare commas. The assignments have no
// casts, which makes the compiler reject a driver function whose signature differs from its slot.
// A getter only stores addresses: it neither calls Init nor creates driver state, and may run
// before pfnInit is called.
VARKON_ZE_GETTER(zeGetGlobalProcAddrTable, ze_global_dditable_t, { t->pfnInit = cpu::Init; })

VARKON_ZE_GETTER(zeGetDriverProcAddrTable, ze_driver_dditable_t, {
  t->pfnGet = cpu::DriverGet;
  t->pfnGetApiVersion = cpu::DriverGetApiVersion;
  t->pfnGetProperties = cpu::DriverGetProperties;
  t->pfnGetExtensionProperties = cpu::DriverGetExtensionProperties;
  t->pfnGetExtensionFunctionAddress = cpu::DriverGetExtensionFunctionAddress;
})

VARKON_ZE_GETTER(zeGetDeviceProcAddrTable, ze_device_dditable_t, {
  t->pfnGet = cpu::DeviceGet;
  t->pfnGetSubDevices = cpu::DeviceGetSubDevices;
  t->pfnGetProperties = cpu::DeviceGetProperties;
  t->pfnGetComputeProperties = cpu::DeviceGetComputeProperties;
  t->pfnGetModuleProperties = cpu::DeviceGetModuleProperties;
  t->pfnGetCommandQueueGroupProperties = cpu::DeviceGetCommandQueueGroupProperties;
  t->pfnGetMemoryProperties = cpu::DeviceGetMemoryProperties;
  t->pfnGetImageProperties = cpu::DeviceGetImageProperties;
  t->pfnCanAccessPeer = cpu::DeviceCanAccessPeer;
  t->pfnGetStatus = cpu::DeviceGetStatus;
  t->pfnGetGlobalTimestamps = cpu::DeviceGetGlobalTimestamps;
})

VARKON_ZE_GETTER(zeGetDeviceExpProcAddrTable, ze_device_exp_dditable_t, {})

VARKON_ZE_GETTER(zeGetContextProcAddrTable, ze_context_dditable_t, {
  t->pfnCreate = cpu::ContextCreate;
  t->pfnDestroy = cpu::ContextDestroy;
  t->pfnGetStatus = cpu::ContextGetStatus;
  t->pfnCreateEx = cpu::ContextCreateEx;
})

VARKON_ZE_GETTER(zeGetCommandQueueProcAddrTable, ze_command_queue_dditable_t, {
  t->pfnCreate = cpu::CommandQueueCreate;
  t->pfnDestroy = cpu::CommandQueueDestroy;
  t->pfnExecuteCommandLists = cpu::CommandQueueExecuteCommandLists;
  t->pfnSynchronize = cpu::CommandQueueSynchronize;
})

VARKON_ZE_GETTER(zeGetCommandListProcAddrTable, ze_command_list_dditable_t, {
  t->pfnCreate = cpu::CommandListCreate;
  t->pfnCreateImmediate = cpu::CommandListCreateImmediate;
  t->pfnDestroy = cpu::CommandListDestroy;
  t->pfnClose = cpu::CommandListClose;
  t->pfnReset = cpu::CommandListReset;
  t->pfnAppendWriteGlobalTimestamp = cpu::CommandListAppendWriteGlobalTimestamp;
  t->pfnAppendBarrier = cpu::CommandListAppendBarrier;
  t->pfnAppendMemoryRangesBarrier = cpu::CommandListAppendMemoryRangesBarrier;
  t->pfnAppendMemoryCopy = cpu::CommandListAppendMemoryCopy;
  t->pfnAppendMemoryFill = cpu::CommandListAppendMemoryFill;
  t->pfnAppendImageCopy = cpu::CommandListAppendImageCopy;
  t->pfnAppendImageCopyRegion = cpu::CommandListAppendImageCopyRegion;
  t->pfnAppendImageCopyToMemory = cpu::CommandListAppendImageCopyToMemory;
  t->pfnAppendImageCopyFromMemory = cpu::CommandListAppendImageCopyFromMemory;
  t->pfnAppendMemoryPrefetch = cpu::CommandListAppendMemoryPrefetch;
  t->pfnAppendMemAdvise = cpu::CommandListAppendMemAdvise;
  t->pfnAppendSignalEvent = cpu::CommandListAppendSignalEvent;
  t->pfnAppendWaitOnEvents = cpu::CommandListAppendWaitOnEvents;
  t->pfnAppendEventReset = cpu::CommandListAppendEventReset;
  t->pfnAppendLaunchKernel = cpu::CommandListAppendLaunchKernel;
  t->pfnAppendLaunchCooperativeKernel = cpu::CommandListAppendLaunchKernel;
  t->pfnAppendImageCopyToMemoryExt = cpu::CommandListAppendImageCopyToMemoryExt;
  t->pfnAppendImageCopyFromMemoryExt = cpu::CommandListAppendImageCopyFromMemoryExt;
})

VARKON_ZE_GETTER(zeGetImageProcAddrTable, ze_image_dditable_t, {
  t->pfnCreate = cpu::ImageCreate;
  t->pfnDestroy = cpu::ImageDestroy;
  t->pfnViewCreateExt = cpu::ImageViewCreate;
})

VARKON_ZE_GETTER(zeGetImageExpProcAddrTable, ze_image_exp_dditable_t, {
  t->pfnGetMemoryPropertiesExp = cpu::ImageGetMemoryPropertiesExp;
  t->pfnViewCreateExp = cpu::ImageViewCreate;
})

VARKON_ZE_GETTER(zeGetFenceProcAddrTable, ze_fence_dditable_t, {
  t->pfnCreate = cpu::FenceCreate;
  t->pfnDestroy = cpu::FenceDestroy;
  t->pfnHostSynchronize = cpu::FenceHostSynchronize;
  t->pfnQueryStatus = cpu::FenceQueryStatus;
  t->pfnReset = cpu::FenceReset;
})

VARKON_ZE_GETTER(zeGetEventPoolProcAddrTable, ze_event_pool_dditable_t, {
  t->pfnCreate = cpu::EventPoolCreate;
  t->pfnDestroy = cpu::EventPoolDestroy;
})

VARKON_ZE_GETTER(zeGetEventProcAddrTable, ze_event_dditable_t, {
  t->pfnCreate = cpu::EventCreate;
  t->pfnDestroy = cpu::EventDestroy;
  t->pfnHostSignal = cpu::EventHostSignal;
  t->pfnHostSynchronize = cpu::EventHostSynchronize;
  t->pfnQueryStatus = cpu::EventQueryStatus;
  t->pfnHostReset = cpu::EventHostReset;
  t->pfnQueryKernelTimestamp = cpu::EventQueryKernelTimestamp;
})

VARKON_ZE_GETTER(zeGetEventExpProcAddrTable, ze_event_exp_dditable_t, {})

VARKON_ZE_GETTER(zeGetModuleProcAddrTable, ze_module_dditable_t, {
  t->pfnCreate = cpu::ModuleCreate;
  t->pfnDestroy = cpu::ModuleDestroy;
  t->pfnGetKernelNames = cpu::ModuleGetKernelNames;
  t->pfnGetProperties = cpu::ModuleGetProperties;
})

VARKON_ZE_GETTER(zeGetModuleBuildLogProcAddrTable, ze_module_build_log_dditable_t, {
  t->pfnDestroy = cpu::ModuleBuildLogDestroy;
  t->pfnGetString = cpu::ModuleBuildLogGetString;
})

VARKON_ZE_GETTER(zeGetKernelProcAddrTable, ze_kernel_dditable_t, {
  t->pfnCreate = cpu::KernelCreate;
  t->pfnDestroy = cpu::KernelDestroy;
  t->pfnSetCacheConfig = cpu::KernelSetCacheConfig;
  t->pfnSetGroupSize = cpu::KernelSetGroupSize;
  t->pfnSuggestGroupSize = cpu::KernelSuggestGroupSize;
  t->pfnSetArgumentValue = cpu::KernelSetArgumentValue;
  t->pfnSetIndirectAccess = cpu::KernelSetIndirectAccess;
  t->pfnGetIndirectAccess = cpu::KernelGetIndirectAccess;
  t->pfnGetProperties = cpu::KernelGetProperties;
  t->pfnGetName = cpu::KernelGetName;
})

VARKON_ZE_GETTER(zeGetKernelExpProcAddrTable, ze_kernel_exp_dditable_t, {})

VARKON_ZE_GETTER(zeGetSamplerProcAddrTable, ze_sampler_dditable_t, {
  t->pfnCreate = cpu::SamplerCreate;
  t->pfnDestroy = cpu::SamplerDestroy;
})

VARKON_ZE_GETTER(zeGetPhysicalMemProcAddrTable, ze_physical_mem_dditable_t, {})

VARKON_ZE_GETTER(zeGetMemProcAddrTable, ze_mem_dditable_t, {
  t->pfnAllocShared = cpu::MemAllocShared;
  t->pfnAllocDevice = cpu::MemAllocDevice;
  t->pfnAllocHost = cpu::MemAllocHost;
  t->pfnFree = cpu::MemFree;
  t->pfnGetAllocProperties = cpu::MemGetAllocProperties;
  t->pfnGetAddressRange = cpu::MemGetAddressRange;
})

VARKON_ZE_GETTER(zeGetVirtualMemProcAddrTable, ze_virtual_mem_dditable_t, {})
VARKON_ZE_GETTER(zeGetFabricVertexExpProcAddrTable, ze_fabric_vertex_exp_dditable_t, {})
VARKON_ZE_GETTER(zeGetFabricEdgeExpProcAddrTable, ze_fabric_edge_exp_dditable_t, {})

// Tools and system management: a loader requires the getters; the driver offers no functions.
VARKON_ZE_GETTER(zetGetDeviceProcAddrTable, zet_device_dditable_t, {})
VARKON_ZE_GETTER(zetGetContextProcAddrTable, zet_context_dditable_t, {})
VARKON_ZE_GETTER(zetGetCommandListProcAddrTable, zet_command_list_dditable_t, {})
VARKON_ZE_GETTER(zetGetModuleProcAddrTable, zet_module_dditable_t, {})
VARKON_ZE_GETTER(zetGetKernelProcAddrTable, zet_kernel_dditable_t, {})
VARKON_ZE_GETTER(zetGetMetricGroupProcAddrTable, zet_metric_group_dditable_t, {})
VARKON_ZE_GETTER(zetGetMetricGroupExpProcAddrTable, zet_metric_group_exp_dditable_t, {})
VARKON_ZE_GETTER(zetGetMetricProcAddrTable, zet_metric_dditable_t, {})
VARKON_ZE_GETTER(zetGetMetricStreamerProcAddrTable, zet_metric_streamer_dditable_t, {})
VARKON_ZE_GETTER(zetGetMetricQueryPoolProcAddrTable, zet_metric_query_pool_dditable_t, {})
VARKON_ZE_GETTER(zetGetMetricQueryProcAddrTable, zet_metric_query_dditable_t, {})
VARKON_ZE_GETTER(zetGetTracerExpProcAddrTable, zet_tracer_exp_dditable_t, {})
VARKON_ZE_GETTER(zetGetDebugProcAddrTable, zet_debug_dditable_t, {})

VARKON_ZE_GETTER(zesGetGlobalProcAddrTable, zes_global_dditable_t, {})
VARKON_ZE_GETTER(zesGetDeviceProcAddrTable, zes_device_dditable_t, {})
VARKON_ZE_GETTER(zesGetDriverProcAddrTable, zes_driver_dditable_t, {})
VARKON_ZE_GETTER(zesGetOverclockProcAddrTable, zes_overclock_dditable_t, {})
VARKON_ZE_GETTER(zesGetSchedulerProcAddrTable, zes_scheduler_dditable_t, {})
VARKON_ZE_GETTER(zesGetPerformanceFactorProcAddrTable, zes_performance_factor_dditable_t, {})
VARKON_ZE_GETTER(zesGetPowerProcAddrTable, zes_power_dditable_t, {})
VARKON_ZE_GETTER(zesGetFrequencyProcAddrTable, zes_frequency_dditable_t, {})
VARKON_ZE_GETTER(zesGetEngineProcAddrTable, zes_engine_dditable_t, {})
VARKON_ZE_GETTER(zesGetStandbyProcAddrTable, zes_standby_dditable_t, {})
VARKON_ZE_GETTER(zesGetFirmwareProcAddrTable, zes_firmware_dditable_t, {})
VARKON_ZE_GETTER(zesGetMemoryProcAddrTable, zes_memory_dditable_t, {})
VARKON_ZE_GETTER(zesGetFabricPortProcAddrTable, zes_fabric_port_dditable_t, {})
VARKON_ZE_GETTER(zesGetTemperatureProcAddrTable, zes_temperature_dditable_t, {})
VARKON_ZE_GETTER(zesGetPsuProcAddrTable, zes_psu_dditable_t, {})
VARKON_ZE_GETTER(zesGetFanProcAddrTable, zes_fan_dditable_t, {})
VARKON_ZE_GETTER(zesGetLedProcAddrTable, zes_led_dditable_t, {})
VARKON_ZE_GETTER(zesGetRasProcAddrTable, zes_ras_dditable_t, {})
VARKON_ZE_GETTER(zesGetDiagnosticsProcAddrTable, zes_diagnostics_dditable_t, {})
