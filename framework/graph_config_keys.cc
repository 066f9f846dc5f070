/*
 * Checks a parsed configuration in two stages, presence of the keys and then value types, so that
 * one call reports all missing keys.
 */
#include "framework/graph_config_keys.h"

#include "logging/log.h"

namespace varkon {

bool HasGraphConfigKeys(const Json::Value& config) {
  bool ok = true;
  for (const char* key : {"tag", "calculators", "flow", "version"}) {
    // JsonCpp's isMember fails on values such as arrays, so a non-object counts as lacking each
    // key.
    if (!config.isObject() || !config.isMember(key)) {
      VARKON_LOG(kLogError, "Config missed '{}'", key);
      ok = false;
    }
  }
  if (!ok) return false;
  const Json::Value& version = config["version"];
  return config["tag"].isString() && config["calculators"].isArray() && config["flow"].isArray() &&
         (version.isString() || version.isIntegral());
}

}  // namespace varkon
