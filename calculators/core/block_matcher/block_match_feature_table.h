// The block-matching feature kinds by their configuration names.
#pragma once

#include <map>
#include <string>

namespace varkon {

// "bm_gray_feature" 0, "bm_mlbp_feature" 1.
const std::map<std::string, int>& BlockMatchFeatureTable();

}  // namespace varkon
