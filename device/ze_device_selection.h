// Choice of the Level Zero GPU and creation of the context and command queue for it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "level_zero/ze_structs.h"
#include "level_zero/ze_types.h"

namespace varkon {

// What CreateZeContext made; the caller owns and destroys the context and queue, the driver
// and device belong to the driver.
struct ZeContextHandles {
  ze_driver_handle_t driver = nullptr;
  ze_device_handle_t device = nullptr;
  ze_context_handle_t context = nullptr;
  ze_command_queue_handle_t queue = nullptr;
};

// Each index chooses when it is in range; −1 searches. Never fails as a whole: what was not
// created stays null, and each failed call is logged once. Callers hold the device mutex.
ZeContextHandles CreateZeContext(int32_t driver_index, int32_t device_index, int32_t group_index);

// The device at the index, or else the first integrated device of the GPU maker of the type;
// null when none qualifies. Sets the process-wide execution-unit count when it searched.
ze_device_handle_t SelectZeDevice(ze_driver_handle_t driver, ze_device_type_t type,
                                  int32_t device_index);

// Whether the driver offers the extension at the version or later. The driver's list is read
// once and kept for the process.
bool IsZeDriverExtensionSupported(ze_driver_handle_t driver, std::string_view name,
                                  uint32_t minimum_version);

// The execution units of the device last chosen by search (0 before any).
int32_t ZeExecutionUnitCount();

// "1.0" to "1.4", "unknown" for any other value.
std::string ZeApiVersionText(ze_api_version_t version);
// "GPU", "CPU", "FPGA", "MCA", "ZVU", otherwise "UNKNOWN".
std::string_view ZeDeviceTypeText(ze_device_type_t type);

namespace internal {
// Forgets every driver's extension list, so that tests can change what a driver offers.
void ClearZeExtensionCache();
}  // namespace internal

}  // namespace varkon
