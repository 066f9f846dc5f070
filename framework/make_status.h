// MakeStatus: a failure status of a fixed code with an fmt-formatted message, which is
// logged at warn level where the status is made.
#pragma once

#include <string>

#include <fmt/format.h>

#include "framework/status.h"

namespace varkon {

template <StatusCode kCode, typename... Args>
Status MakeStatus(const char* format, Args&&... args) {
  // Run-time formatting even without arguments, so "{{" in a message prints one brace.
  const std::string message = fmt::vformat(format, fmt::make_format_args(args...));
  return Status(kCode, message);
}

}  // namespace varkon
