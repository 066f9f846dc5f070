#include "tools/database/database_checks.h"

#include <fmt/format.h>

#include <map>

#include "database/resource_url.h"
#include "framework/graph_config_keys.h"
#include "utils/json_text.h"

namespace varkon::tools {

std::vector<std::string> CheckDatabaseEntries(const std::vector<DatabaseFeatureEntry>& features,
                                              const std::vector<std::string>& blob_names) {
  std::vector<std::string> faults;
  std::map<std::string, size_t> feature_names;
  std::map<uint32_t, std::string> fids;
  for (size_t i = 0; i < features.size(); ++i) {
    const DatabaseFeatureEntry& feature = features[i];
    const std::string where = fmt::format("feature {} ({})", i, feature.name);
    if (feature.name.empty()) faults.push_back(fmt::format("feature {} has an empty name", i));
    if (auto [at, fresh] = feature_names.emplace(feature.name, i); !fresh) {
      faults.push_back(
          fmt::format("{}: the name is already taken by feature {}", where, at->second));
    }
    if (feature.fid == 0) {
      faults.push_back(fmt::format("{}: fid 0 is what an unknown feature name resolves to", where));
    } else if (auto [at, fresh] = fids.emplace(feature.fid, feature.name); !fresh) {
      faults.push_back(
          fmt::format("{}: fid {} is already taken by {}", where, feature.fid, at->second));
    }
    StatusOr<Json::Value> config = ParseJson(feature.config);
    if (!config.ok()) {
      faults.push_back(fmt::format("{}: the configuration is not valid JSON", where));
    } else if (!HasGraphConfigKeys(*config)) {
      faults.push_back(fmt::format(
          "{}: the configuration lacks \"tag\" (string), \"version\" (string or integer), "
          "\"calculators\" or \"flow\" (arrays)",
          where));
    }
  }
  std::map<std::string, size_t> blobs;
  for (size_t i = 0; i < blob_names.size(); ++i) {
    const std::string& name = blob_names[i];
    const std::string where = fmt::format("blob {} ({})", i, name);
    if (name.empty()) faults.push_back(fmt::format("blob {} has an empty name", i));
    if (IsResourceUrl(name)) {
      faults.push_back(
          fmt::format("{}: a blob name must not begin with \"{}\"", where, kResourceUrlScheme));
    }
    if (auto [at, fresh] = blobs.emplace(name, i); !fresh) {
      faults.push_back(fmt::format("{}: the name is already taken by blob {}", where, at->second));
    }
  }
  return faults;
}

}  // namespace varkon::tools
