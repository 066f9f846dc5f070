#include "device/ze_device_selection.h"

#include <cstring>
#include <map>
#include <vector>

#include <fmt/format.h>

#include "device/gpu_vendor.h"
#include "device/ze_result.h"
#include "level_zero/ze_api.h"
#include "logging/log.h"

namespace varkon {
namespace {

// Execution units at or below which the GPU runs without power saving (turbo).
constexpr int32_t kTurboExecutionUnits = 32;
constexpr uint32_t kPowerSavingHintLow = 0;
constexpr uint32_t kPowerSavingHintHigh = 50;
constexpr const char* kPowerSavingHintExtension = "ZE_experimental_power_saving_hint";

// Both live for the process; the device mutex guards them.
int32_t g_execution_units = 0;
std::map<ze_driver_handle_t, std::vector<ze_driver_extension_properties_t>>& ExtensionCache() {
  static auto* cache =
      new std::map<ze_driver_handle_t, std::vector<ze_driver_extension_properties_t>>();
  return *cache;
}

// The handles of a counted query: count first, then the list; short or empty on failure.
template <typename Handle, typename Query>
std::vector<Handle> CountedList(Query query) {
  uint32_t count = 0;
  if (!CheckZeResult(query(&count, nullptr)).ok()) return {};
  std::vector<Handle> handles(count);
  if (count > 0 && !CheckZeResult(query(&count, handles.data())).ok()) return {};
  handles.resize(count);
  return handles;
}

// The first compute group, or the group asked for when in range; 0 when no group computes.
uint32_t ChooseQueueGroup(ze_device_handle_t device, int32_t group_index) {
  uint32_t count = 0;
  CheckZeResult(zeDeviceGetCommandQueueGroupProperties(device, &count, nullptr));
  std::vector<ze_command_queue_group_properties_t> groups(count);
  for (auto& group : groups) {
    group = {};
    group.stype = ZE_STRUCTURE_TYPE_COMMAND_QUEUE_GROUP_PROPERTIES;
  }
  if (count > 0)
    CheckZeResult(zeDeviceGetCommandQueueGroupProperties(device, &count, groups.data()));
  VARKON_LOG(kLogDebug, "Found {} HW command queue groups", count);
  if (group_index >= 0 && static_cast<uint32_t>(group_index) < count) {
    VARKON_LOG(kLogDebug, "Select specified command queue group {}", group_index);
    return static_cast<uint32_t>(group_index);
  }
  for (uint32_t i = 0; i < count && i < groups.size(); ++i) {
    if ((groups[i].flags & ZE_COMMAND_QUEUE_GROUP_PROPERTY_FLAG_COMPUTE) != 0) {
      VARKON_LOG(kLogDebug, "Found compute group on {}/{}", i, count);
      return i;
    }
  }
  return 0;
}

}  // namespace

int32_t ZeExecutionUnitCount() { return g_execution_units; }

void internal::ClearZeExtensionCache() { ExtensionCache().clear(); }

std::string ZeApiVersionText(ze_api_version_t version) {
  const auto value = static_cast<uint32_t>(version);
  const uint32_t major = value >> 16, minor = value & 0xffffu;
  // The versions these declarations describe; a newer one is not known here.
  if (major != 1 || minor > 4) return "unknown";
  return fmt::format("{}.{}", major, minor);
}

std::string_view ZeDeviceTypeText(ze_device_type_t type) {
  switch (type) {
    case ZE_DEVICE_TYPE_GPU:
      return "GPU";
    case ZE_DEVICE_TYPE_CPU:
      return "CPU";
    case ZE_DEVICE_TYPE_FPGA:
      return "FPGA";
    case ZE_DEVICE_TYPE_MCA:
      return "MCA";
    case ZE_DEVICE_TYPE_VPU:
      return "ZVU";
    default:
      return "UNKNOWN";
  }
}

ze_device_handle_t SelectZeDevice(ze_driver_handle_t driver, ze_device_type_t type,
                                  int32_t device_index) {
  const std::vector<ze_device_handle_t> devices =
      CountedList<ze_device_handle_t>([driver](uint32_t* count, ze_device_handle_t* handles) {
        return zeDeviceGet(driver, count, handles);
      });
  if (device_index >= 0 && static_cast<size_t>(device_index) < devices.size()) {
    VARKON_LOG(kLogDebug, "Select specified {} device", device_index);
    return devices[static_cast<size_t>(device_index)];
  }
  for (ze_device_handle_t device : devices) {
    ze_device_properties_t properties = {};
    properties.stype = ZE_STRUCTURE_TYPE_DEVICE_PROPERTIES;
    if (!CheckZeResult(zeDeviceGetProperties(device, &properties)).ok()) continue;
    if (properties.vendorId != GpuVendorId()) continue;
    VARKON_LOG(kLogDebug, "Found korvane device");
    if (properties.type != type) continue;
    VARKON_LOG(kLogTrace, "L0 device numEUsPerSubslice: {}", properties.numEUsPerSubslice);
    VARKON_LOG(kLogTrace, "L0 device numSubslicesPerSlice: {}", properties.numSubslicesPerSlice);
    VARKON_LOG(kLogTrace, "L0 device numSlices: {}", properties.numSlices);
    if ((properties.flags & ZE_DEVICE_PROPERTY_FLAG_INTEGRATED) == 0) {
      VARKON_LOG(kLogTrace, "This device is not Korvane integrated graphic, bypass this one");
      continue;
    }
    g_execution_units = static_cast<int32_t>(
        properties.numSlices * properties.numSubslicesPerSlice * properties.numEUsPerSubslice);
    if (g_execution_units <= kTurboExecutionUnits) {
      VARKON_LOG(kLogInfo, "EU {}<={}, GFX turbo on", g_execution_units, kTurboExecutionUnits);
    }
    ze_driver_properties_t driver_properties = {};
    driver_properties.stype = ZE_STRUCTURE_TYPE_DRIVER_PROPERTIES;
    CheckZeResult(zeDriverGetProperties(driver, &driver_properties));
    VARKON_LOG(kLogDebug, "Found ze device. type {}, version {}", ZeDeviceTypeText(type),
               driver_properties.driverVersion);
    ze_api_version_t version = {};
    CheckZeResult(zeDriverGetApiVersion(driver, &version));
    VARKON_LOG(kLogDebug, "Level Zero API version: {}", ZeApiVersionText(version));
    return device;
  }
  return nullptr;
}

bool IsZeDriverExtensionSupported(ze_driver_handle_t driver, std::string_view name,
                                  uint32_t minimum_version) {
  auto& cache = ExtensionCache();
  auto it = cache.find(driver);
  if (it == cache.end()) {
    it = cache.emplace(driver, std::vector<ze_driver_extension_properties_t>()).first;
    uint32_t count = 0;
    if (CheckZeResult(zeDriverGetExtensionProperties(driver, &count, nullptr)).ok()) {
      it->second.resize(count);
      if (count > 0 &&
          !CheckZeResult(zeDriverGetExtensionProperties(driver, &count, it->second.data())).ok()) {
        it->second.clear();
      }
      it->second.resize(std::min<size_t>(count, it->second.size()));
    }
  }
  for (const ze_driver_extension_properties_t& extension : it->second) {
    const size_t length = strnlen(extension.name, sizeof extension.name);
    if (std::string_view(extension.name, length) == name && extension.version >= minimum_version) {
      return true;
    }
  }
  return false;
}

ZeContextHandles CreateZeContext(int32_t driver_index, int32_t device_index, int32_t group_index) {
  ZeContextHandles handles;
  CheckZeResult(zeInit(ZE_INIT_FLAG_GPU_ONLY));
  const std::vector<ze_driver_handle_t> drivers = CountedList<ze_driver_handle_t>(
      [](uint32_t* count, ze_driver_handle_t* list) { return zeDriverGet(count, list); });
  VARKON_LOG(kLogDebug, "Get {} ze drivers", drivers.size());
  if (driver_index >= 0 && static_cast<size_t>(driver_index) < drivers.size()) {
    VARKON_LOG(kLogDebug, "Select specified {} driver", driver_index);
    handles.driver = drivers[static_cast<size_t>(driver_index)];
    handles.device = SelectZeDevice(handles.driver, ZE_DEVICE_TYPE_GPU, device_index);
  }
  for (size_t i = 0; handles.device == nullptr && i < drivers.size(); ++i) {
    handles.device = SelectZeDevice(drivers[i], ZE_DEVICE_TYPE_GPU, -1);
    if (handles.device != nullptr) {
      handles.driver = drivers[i];
      VARKON_LOG(kLogDebug, "Found ze device on driver {}/{}", i, drivers.size());
    }
  }
  if (handles.device == nullptr) return ZeContextHandles{};

  const uint32_t hint =
      g_execution_units <= kTurboExecutionUnits ? kPowerSavingHintLow : kPowerSavingHintHigh;
  ze_context_power_saving_hint_exp_desc_t hint_desc = {ZE_STRUCTURE_TYPE_POWER_SAVING_HINT_EXP_DESC,
                                                       nullptr, hint};
  const ze_context_desc_t context_desc = {ZE_STRUCTURE_TYPE_CONTEXT_DESC, &hint_desc, 0};
  // A driver without the extension passes the hint over; only the log line differs.
  if (!IsZeDriverExtensionSupported(handles.driver, kPowerSavingHintExtension, 0)) {
    VARKON_LOG(kLogWarn, "Power saving hint is not supported on this system {}", hint);
  } else {
    VARKON_LOG(kLogInfo, "Use L0 power saving hint: {}", hint);
  }
  CheckZeResult(zeContextCreate(handles.driver, &context_desc, &handles.context));

  const uint32_t ordinal = ChooseQueueGroup(handles.device, group_index);
  const ze_command_queue_desc_t queue_desc = {ZE_STRUCTURE_TYPE_COMMAND_QUEUE_DESC,
                                              nullptr,
                                              ordinal,
                                              0,
                                              0,
                                              ZE_COMMAND_QUEUE_MODE_ASYNCHRONOUS,
                                              ZE_COMMAND_QUEUE_PRIORITY_NORMAL};
  CheckZeResult(zeCommandQueueCreate(handles.context, handles.device, &queue_desc, &handles.queue));
  VARKON_LOG(kLogDebug,
             "Successfully created level zero context:\n driver {}, device {}, context {}, "
             "command queue {}",
             fmt::ptr(handles.driver), fmt::ptr(handles.device), fmt::ptr(handles.context),
             fmt::ptr(handles.queue));
  return handles;
}

}  // namespace varkon
