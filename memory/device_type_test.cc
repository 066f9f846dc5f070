/*
 * Pins the printed name of each device type and the order in which a set of them is joined.
 */
#include "memory/device_type.h"

#include <gtest/gtest.h>

namespace varkon {
namespace {

TEST(DeviceTypeTest, FormatsLowerCaseNames) {
  const char* names[] = {"cpu", "d2d", "d3d11", "d3d12", "d3d12_discrete_gpu", "d3d12_zvu",
                         "vyx", "ocl", "cuda",  "l0",    "l0_discrete_gpu",    "l0_zvu",
                         "msmf"};
  for (int32_t v = 0; v < 13; ++v) {
    EXPECT_EQ(fmt::format("{}", static_cast<DeviceType>(v)), names[v]) << v;
  }
  // 13 is the enumerator for no device; 42 and -1 lie outside the enum and share its name.
  for (int32_t v : {13, 42, -1}) {
    EXPECT_EQ(fmt::format("{}", static_cast<DeviceType>(v)), "number_of_view_defined") << v;
  }
}

TEST(DeviceTypeTest, SetJoinsInAscendingOrder) {
  // Inserted as 9, 0, 2 and printed as 0, 2, 9, by value.
  const DeviceTypeSet sharers = {DeviceType::kL0, DeviceType::kCpu, DeviceType::kD3d11};
  EXPECT_EQ(fmt::format("Current injected device: {}", fmt::join(sharers, ", ")),
            "Current injected device: cpu, d3d11, l0");
  EXPECT_EQ(fmt::format("{}", fmt::join(DeviceTypeSet{}, ", ")), "");
}

}  // namespace
}  // namespace varkon
