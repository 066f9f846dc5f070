// DeviceType: the device kinds that memory views, tasks and device handles are keyed by.
#pragma once

#include <cstdint>
#include <ostream>
#include <set>
#include <string_view>

#include <fmt/format.h>

namespace varkon {

enum class DeviceType : int32_t {
  kCpu = 0,
  kD2d = 1,
  kD3d11 = 2,
  kD3d12 = 3,
  kD3d12DiscreteGpu = 4,
  kD3d12Zvu = 5,
  kVyx = 6,
  kOcl = 7,
  kCuda = 8,
  kL0 = 9,
  kL0DiscreteGpu = 10,
  kL0Zvu = 11,
  kMsmf = 12,
  // No device: no view has written yet, or a node runs on none.
  kNumberOfViewDefined = 13,
};

inline constexpr int32_t kDeviceTypeCount = static_cast<int32_t>(DeviceType::kNumberOfViewDefined);

// The lower-case name; "number_of_view_defined" for 13 and every value outside 0 to 12.
std::string_view DeviceTypeName(DeviceType type);

// An ordered set prints in ascending value order through fmt::join(set, ", ").
using DeviceTypeSet = std::set<DeviceType>;

inline std::ostream& operator<<(std::ostream& os, DeviceType type) {
  return os << DeviceTypeName(type);
}

}  // namespace varkon

template <>
struct fmt::formatter<varkon::DeviceType> : fmt::formatter<std::string_view> {
  template <typename FormatContext>
  auto format(varkon::DeviceType type, FormatContext& ctx) const {
    return fmt::formatter<std::string_view>::format(varkon::DeviceTypeName(type), ctx);
  }
};
