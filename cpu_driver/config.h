// Settings of the CPU Level Zero driver: the device it reports and how it runs launches.
//
// The defaults describe the shipped device. Tests change them through the environment variable
// VARKON_ZE_CPU_TEST_CONFIG, read again on every zeInit: items "key=value" separated by ";",
// keys vendor_id, device_type (gpu, cpu, ...), integrated, slices, subslices, eus, threads
// (0: all hardware threads), launch_delay_us, power_saving_hint, compute_group (0 or 1) and
// baseline_kernels (1: modules load their baseline x86-64 build even where a newer one runs) and
// queue_close_timeout_ms (how long destroying a queue waits for its work).
#pragma once

#include <cstdint>
#include <string>

#include "level_zero/ze_structs.h"

namespace varkon::ze_cpu {

inline constexpr const char* kTestConfigVariable = "VARKON_ZE_CPU_TEST_CONFIG";

struct DriverConfig {
  uint32_t vendor_id;
  ze_device_type_t device_type = ZE_DEVICE_TYPE_GPU;
  bool integrated = true;
  uint32_t slices = 1;
  uint32_t subslices_per_slice = 6;
  uint32_t eus_per_subslice = 16;
  uint32_t threads = 0;
  uint64_t launch_delay_us = 0;
  bool power_saving_hint = true;
  bool compute_group = true;
  bool baseline_kernels = false;
  uint64_t queue_close_timeout_ms = 10000;

  DriverConfig();
};

// The defaults with the items of text applied; unknown keys and malformed items are ignored.
DriverConfig ParseDriverConfig(const std::string& text);

// The defaults with the test variable applied, when it is set.
DriverConfig ReadDriverConfig();

// Worker threads a launch uses: the configured count, or every hardware thread.
uint32_t LaunchThreads(const DriverConfig& config);

}  // namespace varkon::ze_cpu
