// The adapters the DXGI stand-in reports, with the shipped default and a setter for tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace varkon::platform {

struct AdapterConfig {
  uint32_t vendor_id = 0;
  uint32_t device_id = 0;
  std::wstring description;
  // Unified memory: the GPU works on host memory (what an integrated GPU reports).
  bool uma = true;
  bool d3d11_capable = true;
  bool d3d12_capable = true;
};

// One integrated software adapter of the GPU maker.
std::vector<AdapterConfig> DefaultAdapters();
// The adapter list of factories created from now on; ResetAdapters restores the default.
void SetAdapters(std::vector<AdapterConfig> adapters);
void ResetAdapters();
std::vector<AdapterConfig> Adapters();

}  // namespace varkon::platform
