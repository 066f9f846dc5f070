/*
 * Turns a string of "key=value" items into the driver's settings and works out how many threads a
 * launch gets. ReadDriverConfig fetches the text from the environment, ParseDriverConfig starts
 * from the defaults and cuts the text into items, and ApplyItem converts one value and stores it
 * in its field. Items are applied from left to right, so the last usable one for a key wins. No
 * error is reported: an item that cannot be used leaves the settings as they were.
 */
#include "cpu_driver/config.h"

#include <cstdlib>
#include <thread>

namespace varkon::ze_cpu {

DriverConfig::DriverConfig() : vendor_id(VARKON_GPU_VENDOR_ID) {}

namespace {

// Base 0 lets the prefix choose the notation: "0x10" is 16 and "010" is 8. The whole text must be
// a number, so "12x" fails, and value is written only on success.
bool ParseNumber(const std::string& text, uint64_t* value) {
  if (text.empty()) return false;
  char* end = nullptr;
  const unsigned long long v = std::strtoull(text.c_str(), &end, 0);
  if (end == nullptr || *end != '\0') return false;
  *value = v;
  return true;
}

bool ParseDeviceType(const std::string& text, ze_device_type_t* type) {
  static constexpr struct {
    const char* name;
    ze_device_type_t type;
  } kTypes[] = {{"gpu", ZE_DEVICE_TYPE_GPU},
                {"cpu", ZE_DEVICE_TYPE_CPU},
                {"fpga", ZE_DEVICE_TYPE_FPGA},
                {"mca", ZE_DEVICE_TYPE_MCA},
                {"vpu", ZE_DEVICE_TYPE_VPU}};
  for (const auto& entry : kTypes) {
    if (text == entry.name) {
      *type = entry.type;
      return true;
    }
  }
  return false;
}

void ApplyItem(const std::string& key, const std::string& text, DriverConfig* config) {
  // Handled before the number check, which would reject a name such as "gpu".
  if (key == "device_type") {
    ParseDeviceType(text, &config->device_type);
    return;
  }
  uint64_t v = 0;
  if (!ParseNumber(text, &v)) return;
  const auto u32 = static_cast<uint32_t>(v);
  if (key == "vendor_id")
    config->vendor_id = u32;
  else if (key == "integrated")
    config->integrated = v != 0;
  else if (key == "slices")
    config->slices = u32;
  else if (key == "subslices")
    config->subslices_per_slice = u32;
  else if (key == "eus")
    config->eus_per_subslice = u32;
  else if (key == "threads")
    config->threads = u32;
  else if (key == "launch_delay_us")
    config->launch_delay_us = v;
  else if (key == "power_saving_hint")
    config->power_saving_hint = v != 0;
  else if (key == "compute_group")
    config->compute_group = v != 0;
  else if (key == "baseline_kernels")
    config->baseline_kernels = v != 0;
  else if (key == "queue_close_timeout_ms")
    config->queue_close_timeout_ms = v;
}

}  // namespace

DriverConfig ParseDriverConfig(const std::string& text) {
  DriverConfig config;
  size_t begin = 0;
  // With "slices=2;eus=8" (14 characters) begin goes 0, 9, 15 and the loop ends. The step past the
  // terminator is what ends it; an empty text gives one empty item, which has no "=" and is
  // dropped.
  while (begin <= text.size()) {
    size_t end = text.find(';', begin);
    if (end == std::string::npos) end = text.size();
    const std::string item = text.substr(begin, end - begin);
    const size_t eq = item.find('=');
    if (eq != std::string::npos) ApplyItem(item.substr(0, eq), item.substr(eq + 1), &config);
    begin = end + 1;
  }
  return config;
}

DriverConfig ReadDriverConfig() {
  const char* text = std::getenv(kTestConfigVariable);
  return text != nullptr ? ParseDriverConfig(text) : DriverConfig();
}

uint32_t LaunchThreads(const DriverConfig& config) {
  if (config.threads != 0) return config.threads;
  // The standard library may return 0 when the count is unknown; a launch still needs one thread.
  const unsigned hardware = std::thread::hardware_concurrency();
  return hardware != 0 ? hardware : 1;
}

}  // namespace varkon::ze_cpu
