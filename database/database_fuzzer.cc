// Fuzz target: any bytes are either refused by Database::FromBuffer or give a database whose
// every feature text and blob can be read whole, by name, without leaving the buffer.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "database/database.h"
#include "database/database_generated.h"
#include "testing/fuzz_log.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  varkon::testing::LogEverythingToNowhere();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string error;
  const std::unique_ptr<varkon::Database> database =
      varkon::Database::FromBuffer(std::vector<uint8_t>(data, data + size), &error);
  if (database == nullptr) {
    if (error.empty()) std::abort();
    return 0;
  }
  volatile uint8_t sum = 0;
  for (const std::string& name : database->ListFeatureNames()) {
    uint64_t length = 0;
    uint32_t fid = 0;
    const char* config = database->FindFeatureConfig(name, &length, &fid);
    if (config == nullptr || config[length] != '\0') std::abort();
    for (uint64_t i = 0; i < length; ++i) sum = sum + static_cast<uint8_t>(config[i]);
  }
  if (const auto* blobs = database->root()->blobs()) {
    for (const varkon::database::DatabaseBlob* blob : *blobs) {
      uint64_t count = 0;
      const uint8_t* bytes = database->ResolveResourceUrl("ssr://" + blob->name()->str(), &count);
      if (bytes == nullptr) std::abort();
      for (uint64_t i = 0; i < count; ++i) sum = sum + bytes[i];
    }
  }
  return 0;
}
