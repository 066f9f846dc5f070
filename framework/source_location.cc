#include "framework/source_location.h"

namespace varkon::internal {

std::string_view QualifiedFunctionName(std::string_view pretty) {
  // The parameter list starts at the first '(' outside template brackets.
  int depth = 0;
  size_t open = std::string_view::npos;
  for (size_t i = 0; i < pretty.size() && open == std::string_view::npos; ++i) {
    const char c = pretty[i];
    if (c == '<') {
      ++depth;
    } else if (c == '>') {
      --depth;
    } else if (c == '(' && depth == 0) {
      // "operator()" keeps its own parentheses in the name.
      if (pretty.substr(0, i).ends_with("operator")) {
        ++i;
        continue;
      }
      open = i;
    }
  }
  if (open == std::string_view::npos) return pretty;
  // The name starts after the last blank outside template brackets (the return type ends there).
  depth = 0;
  size_t start = 0;
  for (size_t i = open; i-- > 0;) {
    const char c = pretty[i];
    if (c == '>') {
      ++depth;
    } else if (c == '<') {
      --depth;
    } else if (c == ' ' && depth == 0) {
      start = i + 1;
      break;
    }
  }
  return pretty.substr(start, open - start);
}

}  // namespace varkon::internal
