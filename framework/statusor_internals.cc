/*
 * Builds and throws the fatal exception for both storage checks, which keeps this code out of the
 * header's templates.
 */
#include "framework/statusor_internals.h"

namespace varkon::internal_statusor {

void ThrowFatal(int32_t line, std::string_view function, std::string_view message) {
  auto stack = CaptureStackTrace();
  const SourceLocation location("varkon/framework/statusor_internals.h", line, function);
  throw VarkonFatalException(location, message, stack);
}

}  // namespace varkon::internal_statusor
