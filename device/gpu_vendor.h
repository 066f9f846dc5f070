// The GPU maker's PCI vendor id, the library's one setting for adapter and device choice.
#pragma once

#include <cstdint>

namespace varkon {

// Preferred by the Direct3D adapter search and required of Level Zero devices.
uint16_t GpuVendorId();

}  // namespace varkon
