// The pieces of ZeDumpCalculator that decide whether and where frames are dumped: the
// environment switch and the checked file prefix.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "framework/statusor.h"

namespace varkon {

// "VARKON_FRAME_DUMP" read as a decimal integer (leading blanks and a sign accepted, reading
// stops at the first non-digit, no digits read 0) is above 0.
bool FrameDumpEnabledByEnvironment(const std::map<std::string, std::string>& environment);

// A dump prefix split into the directory the files go to and the start of their names.
struct DumpPrefix {
  std::string directory;  // "." for a bare name
  std::string stem;
};

// −3 for an empty prefix, one ending in "/", or one with a ".." component: dump files stay in
// the directory the caller names.
StatusOr<DumpPrefix> ParseDumpPrefix(std::string_view prefix);

}  // namespace varkon
