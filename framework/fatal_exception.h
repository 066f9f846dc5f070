// VarkonFatalException: the one exception of the system, thrown only for misuse that
// the code cannot continue from.
#pragma once

#include <exception>
#include <string>
#include <string_view>
#include <vector>

#include "framework/source_location.h"

namespace varkon {

class VarkonFatalException : public std::exception {
 public:
  // Text: "file (line) function message\n", then "Stacktrace:\n" and every stack line
  // but the first when there are any.
  VarkonFatalException(const SourceLocation& location, std::string_view message,
                       const std::vector<std::string>& stack_lines);

  const char* what() const noexcept override { return message_.c_str(); }

 private:
  std::string message_;
};

// The stack lines of the current thread; empty, so no stack section is ever written.
std::vector<std::string> CaptureStackTrace();

}  // namespace varkon
