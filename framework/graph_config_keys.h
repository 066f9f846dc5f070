// HasGraphConfigKeys: whether a parsed graph configuration holds the keys every graph needs.
#pragma once

#include <json/json.h>

namespace varkon {

// "tag" (string), "calculators" and "flow" (arrays) and "version" (string or integer). Each
// missing key logs "Config missed '{}'" at error level; wrong types log nothing.
bool HasGraphConfigKeys(const Json::Value& config);

}  // namespace varkon
