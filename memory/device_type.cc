/*
 * Turns a device type into its printed name through a table lookup.
 */
#include "memory/device_type.h"

#include <array>

namespace varkon {
namespace {

// Indexed by enum value, so the order must match DeviceType.
constexpr std::array<std::string_view, kDeviceTypeCount> kNames = {
    "cpu",  "d2d", "d3d11", "d3d12", "d3d12_discrete_gpu", "d3d12_zvu",
    "vyx",  "ocl", "cuda",  "l0",    "l0_discrete_gpu",    "l0_zvu",
    "msmf",
};

}  // namespace

std::string_view DeviceTypeName(DeviceType type) {
  const auto value = static_cast<int32_t>(type);
  // Rejects values outside the table before indexing.
  if (value < 0 || value >= kDeviceTypeCount) return "number_of_view_defined";
  return kNames[static_cast<size_t>(value)];
}

}  // namespace varkon
