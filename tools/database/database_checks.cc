/*
 * Collects faults as text instead of stopping at the first: the shared entry rules fill the list,
 * then a pass over the features adds at most one line each about the configuration. An empty
 * result means that no rule was broken.
 */
#include "tools/database/database_checks.h"

#include <fmt/format.h>

#include "database/entry_rules.h"
#include "framework/graph_config_keys.h"
#include "utils/json_text.h"

namespace varkon::tools {

std::vector<std::string> CheckDatabaseEntries(const std::vector<DatabaseFeatureEntry>& features,
                                              const std::vector<std::string>& blob_names) {
  std::vector<FeatureKey> keys;
  for (const DatabaseFeatureEntry& feature : features) keys.push_back({feature.name, feature.fid});
  // The views point into blob_names, which outlives them.
  const std::vector<std::string_view> blobs(blob_names.begin(), blob_names.end());
  // The rules the library's reader applies too, then what only the tool can judge.
  std::vector<std::string> faults = CheckEntryRules(keys, blobs);
  for (size_t i = 0; i < features.size(); ++i) {
    const DatabaseFeatureEntry& feature = features[i];
    // The index tells apart entries that share a name, as in "feature 1 (driver_dummy_pipe)".
    const std::string where = fmt::format("feature {} ({})", i, feature.name);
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
  return faults;
}

}  // namespace varkon::tools
