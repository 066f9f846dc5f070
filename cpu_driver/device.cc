/*
 * Answers the Level Zero calls about the driver, its device and contexts, from constants, host
 * memory figures and the shared DriverState. Init reconfigures that state, and later property
 * queries read its configuration. Handles go through CheckDriver or CheckDevice before any output
 * is written, while context calls test only for null. List-shaped answers share one counting
 * helper, so their count rules agree. A context is a heap object handed out as a handle by
 * ContextCreate and deleted by ContextDestroy.
 */
#include "cpu_driver/device.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "cpu_driver/device_clock.h"
#include "cpu_driver/driver_state.h"

namespace varkon::ze_cpu {

namespace {

constexpr uint32_t kDriverVersion = 1;
constexpr uint32_t kQueuesPerGroup = 4;
constexpr const char* kDeviceName = "Varkon CPU compute device";

// Both UUID arrays take their length from the API's own size constants, so copying a whole array
// exactly fills the id field of the matching properties structure.
constexpr uint8_t kDriverUuid[ZE_MAX_DRIVER_UUID_SIZE] = {
    0x76, 0x61, 0x72, 0x6b, 0x6f, 0x6e, 0x2d, 0x7a, 0x65, 0x2d, 0x63, 0x70, 0x75, 0x00, 0x00, 0x01};
constexpr uint8_t kDeviceUuid[ZE_MAX_DEVICE_UUID_SIZE] = {
    0x76, 0x61, 0x72, 0x6b, 0x6f, 0x6e, 0x2d, 0x63, 0x70, 0x75, 0x2d, 0x64, 0x65, 0x76, 0x00, 0x01};

// Name and version as kept here; DriverGetExtensionProperties copies them into the API's
// fixed-size structure on request.
struct Extension {
  const char* name;
  uint32_t version;
};
// Kept apart from kOtherExtensions because it is listed only when the configuration's
// power_saving_hint is set.
constexpr Extension kPowerSavingHint = {"ZE_experimental_power_saving_hint", ZE_MAKE_VERSION(1, 0)};
constexpr Extension kOtherExtensions[] = {
    {"ZE_experimental_image_view", ZE_MAKE_VERSION(1, 0)},
    {"ZE_experimental_image_view_planar", ZE_MAKE_VERSION(1, 0)},
    {"ZE_experimental_image_memory_properties", ZE_MAKE_VERSION(1, 0)}};

// The leading members shared by Level Zero extension descriptors. ContextCreate reads any chained
// descriptor through this view to learn its type and successor, so the order of the two members
// must match the API's.
struct ChainHeader {
  ze_structure_type_t stype;
  const void* pNext;
};

// Multiplies page count by page size. sysconf returns -1 when it cannot answer, so both values are
// tested while still signed; on failure the result is 4 GiB (1 << 32 bytes). Widening each factor
// before multiplying keeps the product in 64 bits.
uint64_t PhysicalMemory() {
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long page_size = sysconf(_SC_PAGESIZE);
  return pages > 0 && page_size > 0
             ? static_cast<uint64_t>(pages) * static_cast<uint64_t>(page_size)
             : uint64_t{1} << 32;
}

// The count protocol of the property queries: a zero count (or no array) asks for the count;
// otherwise at most that many entries are written and the count becomes the number written.
template <class T, class Fill>
ze_result_t CountedQuery(uint32_t available, uint32_t* pCount, T* out, Fill fill) {
  if (pCount == nullptr) return ZE_RESULT_ERROR_INVALID_NULL_POINTER;
  // A null array with a non-zero count also lands here, so fill is never handed a null entry.
  if (*pCount == 0 || out == nullptr) {
    *pCount = available;
    return ZE_RESULT_SUCCESS;
  }
  // With room for 4 and 1 available, n is 1: only the first entry is written and the caller's
  // count drops from 4 to 1. With nothing available the loop does not run and the count becomes 0.
  const uint32_t n = std::min(*pCount, available);
  for (uint32_t i = 0; i < n; ++i) fill(i, &out[i]);
  *pCount = n;
  return ZE_RESULT_SUCCESS;
}

// Separates two failures: a null handle gives INVALID_NULL_HANDLE, a handle DriverState does not
// recognise gives INVALID_ARGUMENT. Callers return the code unchanged.
ze_result_t CheckDriver(ze_driver_handle_t hDriver) {
  if (hDriver == nullptr) return ZE_RESULT_ERROR_INVALID_NULL_HANDLE;
  return DriverState::Get().IsDriver(hDriver) ? ZE_RESULT_SUCCESS
                                              : ZE_RESULT_ERROR_INVALID_ARGUMENT;
}

ze_result_t CheckDevice(ze_device_handle_t hDevice) {
  if (hDevice == nullptr) return ZE_RESULT_ERROR_INVALID_NULL_HANDLE;
  return DriverState::Get().IsDevice(hDevice) ? ZE_RESULT_SUCCESS
                                              : ZE_RESULT_ERROR_INVALID_ARGUMENT;
}

}  // namespace

ze_result_t Init(ze_init_flags_t flags) {
  // Asked only for another kind of accelerator.
  if (flags != 0 && (flags & ZE_INIT_FLAG_GPU_ONLY) == 0) return ZE_RESULT_ERROR_UNINITIALIZED;
  // Runs on each accepted call, not just the first, so a repeated Init can change what the device
  // reports. A refused call returns earlier and leaves the state alone.
  DriverState::Get().Reconfigure();
  return ZE_RESULT_SUCCESS;
}

ze_result_t DriverGet(uint32_t* pCount, ze_driver_handle_t* phDrivers) {
  return CountedQuery(1, pCount, phDrivers, [](uint32_t, ze_driver_handle_t* h) {
    *h = DriverState::Get().driver_handle();
  });
}

ze_result_t DriverGetApiVersion(ze_driver_handle_t hDriver, ze_api_version_t* version) {
  if (ze_result_t r = CheckDriver(hDriver); r != ZE_RESULT_SUCCESS) return r;
  if (version == nullptr) return ZE_RESULT_ERROR_INVALID_NULL_POINTER;
  *version = ZE_API_VERSION_1_5;
  return ZE_RESULT_SUCCESS;
}

ze_result_t DriverGetProperties(ze_driver_handle_t hDriver,
                                ze_driver_properties_t* pDriverProperties) {
  if (ze_result_t r = CheckDriver(hDriver); r != ZE_RESULT_SUCCESS) return r;
  if (pDriverProperties == nullptr) return ZE_RESULT_ERROR_INVALID_NULL_POINTER;
  std::memcpy(pDriverProperties->uuid.id, kDriverUuid, sizeof kDriverUuid);
  pDriverProperties->driverVersion = kDriverVersion;
  return ZE_RESULT_SUCCESS;
}

ze_result_t DriverGetExtensionProperties(ze_driver_handle_t hDriver, uint32_t* pCount,
                                         ze_driver_extension_properties_t* pExtensionProperties) {
  if (ze_result_t r = CheckDriver(hDriver); r != ZE_RESULT_SUCCESS) return r;
  // Exactly large enough for the optional hint plus the three entries of kOtherExtensions. Adding
  // an extension there means enlarging this array too.
  Extension list[4];
  uint32_t n = 0;
  // When the hint is off the others move up: the list then has 3 entries starting at index 0
  // instead of 4.
  if (DriverState::Get().config().power_saving_hint) list[n++] = kPowerSavingHint;
  for (const Extension& e : kOtherExtensions) list[n++] = e;
  return CountedQuery(n, pCount, pExtensionProperties,
                      [&](uint32_t i, ze_driver_extension_properties_t* p) {
                        // Clearing the field first and copying at most one byte less than its size
                        // leaves a terminating zero even if a name were too long.
                        std::memset(p->name, 0, sizeof p->name);
                        std::strncpy(p->name, list[i].name, sizeof p->name - 1);
                        p->version = list[i].version;
                      });
}

namespace {
// Reached through the pointer that DriverGetExtensionFunctionAddress hands out. Callers cast that
// pointer back to a function type, so a change of signature here must be matched in the header's
// description and in every such cast.
ze_result_t ContextGetPowerSavingHint(ze_context_handle_t hContext, uint32_t* hint) {
  if (hContext == nullptr) return ZE_RESULT_ERROR_INVALID_NULL_HANDLE;
  if (hint == nullptr) return ZE_RESULT_ERROR_INVALID_NULL_POINTER;
  *hint = FromHandle<Context>(hContext)->power_saving_hint;
  return ZE_RESULT_SUCCESS;
}
}  // namespace

ze_result_t DriverGetExtensionFunctionAddress(ze_driver_handle_t hDriver, const char* name,
                                              void** ppFunctionAddress) {
  if (ze_result_t r = CheckDriver(hDriver); r != ZE_RESULT_SUCCESS) return r;
  if (name == nullptr || ppFunctionAddress == nullptr) return ZE_RESULT_ERROR_INVALID_NULL_POINTER;
  // An unknown name returns before the output is written, so the caller's pointer keeps its former
  // value.
  if (std::strcmp(name, kContextHintFunction) != 0) return ZE_RESULT_ERROR_INVALID_ARGUMENT;
  *ppFunctionAddress = reinterpret_cast<void*>(&ContextGetPowerSavingHint);
  return ZE_RESULT_SUCCESS;
}

ze_result_t DeviceGet(ze_driver_handle_t hDriver, uint32_t* pCount, ze_device_handle_t* phDevices) {
  if (ze_result_t r = CheckDriver(hDriver); r != ZE_RESULT_SUCCESS) return r;
  return CountedQuery(1, pCount, phDevices, [](uint32_t, ze_device_handle_t* h) {
    *h = DriverState::Get().device_handle();
  });
}

ze_result_t DeviceGetSubDevices(ze_device_handle_t hDevice, uint32_t* pCount,
                                ze_device_handle_t* phSubdevices) {
  if (ze_result_t r = CheckDevice(hDevice); r != ZE_RESULT_SUCCESS) return r;
  // There are no sub-devices: the count becomes 0 whatever was passed in, and the empty fill
  // function is never called.
  return CountedQuery(0, pCount, phSubdevices, [](uint32_t, ze_device_handle_t*) {});
}

ze_result_t DeviceGetProperties(ze_device_handle_t hDevice, ze_device_properties_t* p) {
  if (ze_result_t r = CheckDevice(hDevice); r != ZE_RESULT_SUCCESS) return r;
  if (p == nullptr) return ZE_RESULT_ERROR_INVALID_NULL_POINTER;
  // One local copy serves all the configured fields below, so they come from a single reading of
  // the configuration.
  const DriverConfig config = DriverState::Get().config();
  p->type = config.device_type;
  p->vendorId = config.vendor_id;
  p->deviceId = 0x0001;
  p->flags = config.integrated ? ZE_DEVICE_PROPERTY_FLAG_INTEGRATED : 0;
  p->subdeviceId = 0;
  p->coreClockRate = 1000;
  p->maxMemAllocSize = PhysicalMemory();
  p->maxHardwareContexts = 64;
  p->maxCommandQueuePriority = 0;
  p->numThreadsPerEU = 1;
  p->physicalEUSimdWidth = 8;
  // The execution unit total is the product of these three fields; 8 per subslice, 4 subslices and
  // 1 slice make 32.
  p->numEUsPerSubslice = config.eus_per_subslice;
  p->numSubslicesPerSlice = config.subslices_per_slice;
  p->numSlices = config.slices;
  // The timer fields come from device_clock.h, whose tick functions use the same constants. At 100
  // ns a tick, a 32-bit kernel timestamp wraps after about 429 seconds, while the device timestamp
  // keeps 64 bits.
  p->timerResolution = kTimerResolutionNs;
  p->timestampValidBits = kTimestampValidBits;
  p->kernelTimestampValidBits = kKernelTimestampValidBits;
  std::memcpy(p->uuid.id, kDeviceUuid, sizeof kDeviceUuid);
  std::memset(p->name, 0, sizeof p->name);
  std::strncpy(p->name, kDeviceName, sizeof p->name - 1);
  return ZE_RESULT_SUCCESS;
}

ze_result_t DeviceGetComputeProperties(ze_device_handle_t hDevice,
                                       ze_device_compute_properties_t* p) {
  if (ze_result_t r = CheckDevice(hDevice); r != ZE_RESULT_SUCCESS) return r;
  if (p == nullptr) return ZE_RESULT_ERROR_INVALID_NULL_POINTER;
  // This caps the product of the three group dimensions, so the per-axis limits cannot all be used
  // together: 64 by 16 by 1 already reaches 1024.
  p->maxTotalGroupSize = 1024;
  p->maxGroupSizeX = 1024;
  p->maxGroupSizeY = 1024;
  p->maxGroupSizeZ = 64;
  p->maxGroupCountX = UINT32_MAX;
  p->maxGroupCountY = UINT32_MAX;
  p->maxGroupCountZ = UINT32_MAX;
  p->maxSharedLocalMemory = 64 * 1024;
  p->numSubGroupSizes = 1;
  // Only the first slot is in use, as numSubGroupSizes says; the rest are zeroed so that no stale
  // caller data remains in them.
  std::memset(p->subGroupSizes, 0, sizeof p->subGroupSizes);
  p->subGroupSizes[0] = 1;
  return ZE_RESULT_SUCCESS;
}

// Every value here is fixed, so unlike DeviceGetProperties the answer does not change with the
// configuration.
ze_result_t DeviceGetModuleProperties(ze_device_handle_t hDevice,
                                      ze_device_module_properties_t* p) {
  if (ze_result_t r = CheckDevice(hDevice); r != ZE_RESULT_SUCCESS) return r;
  if (p == nullptr) return ZE_RESULT_ERROR_INVALID_NULL_POINTER;
  p->spirvVersionSupported = 0;  // native modules only
  p->flags = 0;
  p->fp16flags = 0;
  p->fp32flags = 0;
  p->fp64flags = 0;
  p->maxArgumentsSize = 4096;
  p->printfBufferSize = 0;
  std::memset(p->nativeKernelSupported.id, 0, sizeof p->nativeKernelSupported.id);
  return ZE_RESULT_SUCCESS;
}

ze_result_t DeviceGetCommandQueueGroupProperties(ze_device_handle_t hDevice, uint32_t* pCount,
                                                 ze_command_queue_group_properties_t* pProperties) {
  if (ze_result_t r = CheckDevice(hDevice); r != ZE_RESULT_SUCCESS) return r;
  // With compute_group off the single group still exists but offers copying only, so callers must
  // look at the flags and not just at the group count.
  const bool compute = DriverState::Get().config().compute_group;
  return CountedQuery(1, pCount, pProperties,
                      [&](uint32_t, ze_command_queue_group_properties_t* p) {
                        p->flags = ZE_COMMAND_QUEUE_GROUP_PROPERTY_FLAG_COPY |
                                   (compute ? ZE_COMMAND_QUEUE_GROUP_PROPERTY_FLAG_COMPUTE : 0);
                        p->maxMemoryFillPatternSize = 256;
                        p->numQueues = kQueuesPerGroup;
                      });
}

ze_result_t DeviceGetMemoryProperties(ze_device_handle_t hDevice, uint32_t* pCount,
                                      ze_device_memory_properties_t* pMemProperties) {
  if (ze_result_t r = CheckDevice(hDevice); r != ZE_RESULT_SUCCESS) return r;
  return CountedQuery(1, pCount, pMemProperties, [](uint32_t, ze_device_memory_properties_t* p) {
    p->flags = 0;
    p->maxClockRate = 0;
    p->maxBusWidth = 64;
    // Device memory is host memory here, so the total is the machine's physical memory, the same
    // figure given as the largest allocation.
    p->totalSize = PhysicalMemory();
    std::memset(p->name, 0, sizeof p->name);
    std::strncpy(p->name, "host memory", sizeof p->name - 1);
  });
}

ze_result_t DeviceGetImageProperties(ze_device_handle_t hDevice, ze_device_image_properties_t* p) {
  if (ze_result_t r = CheckDevice(hDevice); r != ZE_RESULT_SUCCESS) return r;
  if (p == nullptr) return ZE_RESULT_ERROR_INVALID_NULL_POINTER;
  p->maxImageDims1D = 16384;
  p->maxImageDims2D = 16384;
  p->maxImageDims3D = 2048;
  p->maxImageBufferSize = PhysicalMemory();
  p->maxImageArraySlices = 0;
  p->maxSamplers = 16;
  p->maxReadImageArgs = 128;
  p->maxWriteImageArgs = 128;
  return ZE_RESULT_SUCCESS;
}

ze_result_t DeviceCanAccessPeer(ze_device_handle_t hDevice, ze_device_handle_t hPeerDevice,
                                ze_bool_t* value) {
  if (ze_result_t r = CheckDevice(hDevice); r != ZE_RESULT_SUCCESS) return r;
  // The peer must pass the same check, so an unrecognised peer yields an error rather than a value
  // of 0.
  if (ze_result_t r = CheckDevice(hPeerDevice); r != ZE_RESULT_SUCCESS) return r;
  if (value == nullptr) return ZE_RESULT_ERROR_INVALID_NULL_POINTER;
  *value = 1;
  return ZE_RESULT_SUCCESS;
}

// No state beyond the handle is consulted: a recognised device reports success.
ze_result_t DeviceGetStatus(ze_device_handle_t hDevice) { return CheckDevice(hDevice); }

// The clock is read once and the device value derived from it, so both stamps describe the same
// instant. A host time of 1,234,567 ns gives 12,345 ticks, the remainder being dropped.
ze_result_t DeviceGetGlobalTimestamps(ze_device_handle_t hDevice, uint64_t* hostTimestamp,
                                      uint64_t* deviceTimestamp) {
  if (ze_result_t r = CheckDevice(hDevice); r != ZE_RESULT_SUCCESS) return r;
  if (hostTimestamp == nullptr || deviceTimestamp == nullptr)
    return ZE_RESULT_ERROR_INVALID_NULL_POINTER;
  *hostTimestamp = HostNanoseconds();
  *deviceTimestamp = *hostTimestamp / kTimerResolutionNs;
  return ZE_RESULT_SUCCESS;
}

ze_result_t ContextCreate(ze_driver_handle_t hDriver, const ze_context_desc_t* desc,
                          ze_context_handle_t* phContext) {
  if (ze_result_t r = CheckDriver(hDriver); r != ZE_RESULT_SUCCESS) return r;
  if (desc == nullptr || phContext == nullptr) return ZE_RESULT_ERROR_INVALID_NULL_POINTER;
  auto context = std::make_unique<Context>();
  context->flags = desc->flags;
  // Extensions this driver does not know are passed over.
  for (auto* h = static_cast<const ChainHeader*>(desc->pNext); h != nullptr;
       h = static_cast<const ChainHeader*>(h->pNext)) {
    // The type must be tested before the cast, since only this descriptor is known to have a hint
    // member. If the chain holds several hints, the last one wins.
    if (h->stype == ZE_STRUCTURE_TYPE_POWER_SAVING_HINT_EXP_DESC) {
      context->power_saving_hint =
          reinterpret_cast<const ze_context_power_saving_hint_exp_desc_t*>(h)->hint;
    }
  }
  *phContext = ToHandle<ze_context_handle_t>(context.release());
  return ZE_RESULT_SUCCESS;
}

// The device list is checked and then dropped; the context does not record it. Device errors are
// therefore reported before driver or descriptor errors. With numDevices at 0 the array may be
// null and the call equals ContextCreate.
ze_result_t ContextCreateEx(ze_driver_handle_t hDriver, const ze_context_desc_t* desc,
                            uint32_t numDevices, ze_device_handle_t* phDevices,
                            ze_context_handle_t* phContext) {
  for (uint32_t i = 0; i < numDevices; ++i) {
    if (phDevices == nullptr) return ZE_RESULT_ERROR_INVALID_NULL_POINTER;
    if (ze_result_t r = CheckDevice(phDevices[i]); r != ZE_RESULT_SUCCESS) return r;
  }
  return ContextCreate(hDriver, desc, phContext);
}

// FreeAll is given the context pointer, so it runs while the object still exists. After the delete
// the handle dangles and must not be used again.
ze_result_t ContextDestroy(ze_context_handle_t hContext) {
  if (hContext == nullptr) return ZE_RESULT_ERROR_INVALID_NULL_HANDLE;
  auto* context = FromHandle<Context>(hContext);
  // Memory still allocated in the context goes with it.
  DriverState::Get().allocations().FreeAll(context);
  delete context;
  return ZE_RESULT_SUCCESS;
}

// Only null is detected; the handle is not looked up, so success does not show that the context is
// still alive.
ze_result_t ContextGetStatus(ze_context_handle_t hContext) {
  return hContext == nullptr ? ZE_RESULT_ERROR_INVALID_NULL_HANDLE : ZE_RESULT_SUCCESS;
}

}  // namespace varkon::ze_cpu
