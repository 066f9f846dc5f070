/*
 * Forwards each lookup to one Database, which is loaded on first use and shared by the whole
 * process.
 */
#include "database/feature_database.h"

#include <memory>

#include "database/database.h"
#include "database/module_directory.h"
#include "logging/log.h"

namespace varkon {

namespace {

constexpr const char* kSystemDirectory = "/etc/camera";

const Database& TheDatabase() {
  // A local static is initialised once even when several threads arrive together: the others wait
  // until Load returns, and its result is then kept for later calls.
  static const std::unique_ptr<Database> database = [] {
    VARKON_LOG(kLogInfo, "Current Module path: {}", GetModuleDirectory());
    return Database::Load(DatabaseSearchList());
  }();
  return *database;
}

}  // namespace

std::vector<std::string> DatabaseSearchList() { return {GetModuleDirectory(), kSystemDirectory}; }

const char* FindFeatureConfig(std::string_view name, uint64_t* length, uint32_t* fid) {
  return TheDatabase().FindFeatureConfig(name, length, fid);
}

std::vector<std::string> ListFeatureNames() { return TheDatabase().ListFeatureNames(); }

const uint8_t* ResolveResourceUrl(std::string_view link, uint64_t* count) {
  return TheDatabase().ResolveResourceUrl(link, count);
}

}  // namespace varkon
