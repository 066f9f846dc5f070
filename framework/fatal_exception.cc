/*
 * Builds the whole exception text once, in the constructor, so that what() only returns a stored
 * string.
 */
#include "framework/fatal_exception.h"

#include <fmt/format.h>

namespace varkon {

VarkonFatalException::VarkonFatalException(const SourceLocation& location, std::string_view message,
                                           const std::vector<std::string>& stack_lines)
    : message_(fmt::format("{:s} ({:d}) {}", location.file, location.line, location.function)) {
  message_ += fmt::format(" {}\n", message);
  if (!stack_lines.empty()) {
    message_ += "Stacktrace:\n";
    // Index 0 is skipped; with a single stack line only the heading is written.
    for (size_t i = 1; i < stack_lines.size(); ++i) {
      message_ += stack_lines[i];
      message_ += '\n';
    }
  }
}

std::vector<std::string> CaptureStackTrace() { return {}; }

}  // namespace varkon
