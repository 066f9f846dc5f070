// Fuzz target: any manifest text is parsed or refused with a reason, and the entries of a
// parsed one go through the database rules (each config path read as a configuration text).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "testing/fuzz_log.h"
#include "tools/database/database_checks.h"
#include "tools/database/manifest.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  varkon::testing::LogEverythingToNowhere();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  varkon::tools::Manifest manifest;
  std::string error;
  if (!varkon::tools::ParseManifest(std::string_view(reinterpret_cast<const char*>(data), size),
                                    &manifest, &error)) {
    if (error.empty()) std::abort();
    return 0;
  }
  std::vector<varkon::DatabaseFeatureEntry> features;
  for (const auto& feature : manifest.features) {
    features.push_back({feature.name, feature.config, feature.fid});
  }
  std::vector<std::string> blob_names;
  for (const auto& blob : manifest.blobs) blob_names.push_back(blob.name);
  varkon::tools::CheckDatabaseEntries(features, blob_names);
  return 0;
}
