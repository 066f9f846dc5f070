/*
 * Walks the features and then the blobs once, adding a line per fault instead of stopping at the
 * first, so one entry can give several. Maps remember who first held each name or fid, and an
 * insertion that fails is what reveals a duplicate. The maps hold views of the caller's text,
 * which must stay alive during the call.
 */
#include "database/entry_rules.h"

#include <map>

#include <fmt/format.h>

#include "database/resource_url.h"

namespace varkon {

std::vector<std::string> CheckEntryRules(const std::vector<FeatureKey>& features,
                                         const std::vector<std::string_view>& blob_names) {
  std::vector<std::string> faults;
  std::map<std::string_view, size_t> names;
  std::map<uint32_t, std::string_view> fids;
  for (size_t i = 0; i < features.size(); ++i) {
    const FeatureKey& feature = features[i];
    const std::string where = fmt::format("feature {} ({})", i, feature.name);
    if (feature.name.empty()) faults.push_back(fmt::format("feature {} has an empty name", i));
    if (feature.name.find(',') != std::string_view::npos) {
      faults.push_back(fmt::format("{}: a feature name must not hold \",\"", where));
    }
    // emplace leaves an existing entry as it is, so with one name at 0, 2 and 5 both later faults
    // point to feature 0.
    if (auto [at, fresh] = names.emplace(feature.name, i); !fresh) {
      faults.push_back(
          fmt::format("{}: the name is already taken by feature {}", where, at->second));
    }
    // fid 0 is a feature like any other (the name table gives it blazeface_tracking): an
    // unknown name resolves to no fid at all.
    if (auto [at, fresh] = fids.emplace(feature.fid, feature.name); !fresh) {
      faults.push_back(
          fmt::format("{}: fid {} is already taken by {}", where, feature.fid, at->second));
    }
  }
  // Blobs are compared only with each other; a blob may share its name with a feature.
  std::map<std::string_view, size_t> blobs;
  for (size_t i = 0; i < blob_names.size(); ++i) {
    const std::string_view name = blob_names[i];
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

}  // namespace varkon
