/*
 * The code is compared in turn with success, -2 and the range down to -9; others, such as 1 or
 * -10, reach the last return.
 */
#include "contrib/kdr/kdr_result_to_status.h"

#include "framework/make_status.h"

namespace varkon {

Status KdrResultToStatus(int32_t code) {
  if (code == 0) return Status();
  if (code == -2) return MakeStatus<StatusCode::kUnsupported>("KDR unsupport {}", code);
  if (code == -1 || (code <= -3 && code >= -9)) {
    return MakeStatus<StatusCode::kInvalidArguments>("KDR internal error {}", code);
  }
  return Status(-1, fmt::format("Unknown error: {}", code));
}

}  // namespace varkon
