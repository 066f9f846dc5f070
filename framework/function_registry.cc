/*
 * Normalises names so that "::a" and "a" share one registry key.
 */
#include "framework/function_registry.h"

namespace varkon {

std::string StripLeadingScope(std::string_view name) {
  if (name.size() >= 2 && name.substr(0, 2) == "::") name.remove_prefix(2);
  return std::string(name);
}

}  // namespace varkon
