/*
 * Logs the status of a failed check with its source location, when error logging is on.
 */
#include "framework/statusor.h"
#include "logging/log.h"

namespace varkon::internal {

void LogCheckFailure(Status status, std::source_location where) {
  if (ShouldLog(kLogError)) {
    LogFormatted(kLogError, {}, "{}\n @ {}", status, SourceLocation::Current(where));
  }
}

}  // namespace varkon::internal
