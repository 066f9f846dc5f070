// CheckEntryRules: the rules on names and ids that every entry of a feature database keeps,
// whether the tool writes the file or the library reads it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace varkon {

struct FeatureKey {
  std::string_view name;
  uint32_t fid = 0;
};

// What is wrong, one line per fault, in entry order; empty when nothing is. A feature needs a
// name without "," (the list of names handed to hosts is joined by ","), a fid other than 0
// (what an unknown name resolves to), and a name and a fid no other feature has: two features
// of one fid would share one session. A blob needs a name that no other blob has and that does
// not begin like a link ("ssr://...", which would make its link "ssr://ssr://...").
std::vector<std::string> CheckEntryRules(const std::vector<FeatureKey>& features,
                                         const std::vector<std::string_view>& blob_names);

}  // namespace varkon
