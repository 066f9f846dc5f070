// Resource links: "ssr://" followed by the name of a blob of the feature database.
#pragma once

#include <string_view>

namespace varkon {

inline constexpr std::string_view kResourceUrlScheme = "ssr://";

// True for a text of at least six bytes that begins with "ssr://" (lower case only).
bool IsResourceUrl(std::string_view text);

}  // namespace varkon
