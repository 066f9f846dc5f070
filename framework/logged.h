// The failed-check line for a site named by the caller (a calculator's step, say), where the
// line of the source would tell a reader of the log less.
#pragma once

#include <string_view>

#include "framework/status.h"
#include "logging/log.h"

namespace varkon {

// Logs a failure as "<status>\n @ <where>" and returns the status unchanged.
inline Status Logged(Status status, std::string_view where) {
  if (!status.ok()) VARKON_LOG(kLogError, "{}\n @ {}", status, where);
  return status;
}

}  // namespace varkon
