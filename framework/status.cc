/*
 * Joins status creation to the log: a message is written out at once, then lost, while the code
 * lives on.
 */
#include "framework/status.h"

#include "logging/log.h"

namespace varkon {

Status::Status(int32_t code, std::string_view message) : code_(code) {
  // Checking the level first means that a silenced message is never formatted; 0 and 2 log nothing
  // at any level.
  if ((code < 0 || code == static_cast<int32_t>(StatusCode::kWarning)) && ShouldLog(kLogWarn)) {
    LogFormatted(kLogWarn, {}, "{}: {}", *this, message);
  }
}

std::ostream& operator<<(std::ostream& os, Status status) {
  return os << StatusCodeName(status.code());
}

}  // namespace varkon
