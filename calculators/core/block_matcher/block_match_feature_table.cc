#include "calculators/core/block_matcher/block_match_feature_table.h"

namespace varkon {

const std::map<std::string, int>& BlockMatchFeatureTable() {
  static const std::map<std::string, int> table{{"bm_gray_feature", 0}, {"bm_mlbp_feature", 1}};
  return table;
}

// Built at load, like the registrations, so that no frame pays for it.
[[maybe_unused]] static const auto& g_block_match_feature_table = BlockMatchFeatureTable();

}  // namespace varkon
