// Logging for the fuzz targets: every statement is formatted, as in a traced run, and the
// lines are thrown away.
#pragma once

#include <cstdio>

#include "logging/log.h"

namespace varkon::testing {

inline void LogEverythingToNowhere() {
  SetLogLevel(kLogTrace);
  if (std::freopen("/dev/null", "w", stdout) == nullptr) SetLogLevel(kLogError + 1);
}

}  // namespace varkon::testing
