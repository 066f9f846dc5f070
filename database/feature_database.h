// The process-wide feature database of the library and its lookups by feature name and by
// resource link.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "database/resource_url.h"

namespace varkon {

// Each of these reads the file on its first call, from the library's own directory
// (GetModuleDirectory) or else "/etc/camera", once for the life of the process; a file
// that appears or changes later is not seen. Returned pointers stay valid until the
// library is unloaded. Any thread, no lock after the first call.
const char* FindFeatureConfig(std::string_view name, uint64_t* length = nullptr,
                              uint32_t* fid = nullptr);
std::vector<std::string> ListFeatureNames();
const uint8_t* ResolveResourceUrl(std::string_view link, uint64_t* count = nullptr);

// The directories searched, in order.
std::vector<std::string> DatabaseSearchList();

}  // namespace varkon
