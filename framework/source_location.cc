#include "framework/source_location.h"

namespace varkon::internal {

namespace {

// Where an operator's name ("operator<", "operator()", "operator bool") starts at `at`,
// the position just past its symbol, so that its brackets count as neither template
// brackets nor the parameter list.
size_t SkipOperatorName(std::string_view pretty, size_t at) {
  constexpr std::string_view kOperator = "operator";
  if (!pretty.substr(at).starts_with(kOperator)) return at;
  if (at > 0 && pretty[at - 1] != ':' && pretty[at - 1] != ' ') return at;
  size_t end = at + kOperator.size();
  if (end < pretty.size()) {
    const char next = pretty[end];
    if (next == '_' || (next >= 'a' && next <= 'z') || (next >= 'A' && next <= 'Z') ||
        (next >= '0' && next <= '9')) {
      return at;  // a name such as "operators"
    }
  }
  if (pretty.substr(end).starts_with("()")) return end + 2;
  // Everything up to the parameter list is the symbol (or a conversion's type).
  const size_t open = pretty.find('(', end);
  return open == std::string_view::npos ? pretty.size() : open;
}

}  // namespace

std::string_view QualifiedFunctionName(std::string_view pretty) {
  // The parameter list starts at the first '(' outside template brackets.
  int depth = 0;
  size_t open = std::string_view::npos;
  size_t name_end = std::string_view::npos;
  for (size_t i = 0; i < pretty.size() && open == std::string_view::npos; ++i) {
    const size_t past_operator = depth == 0 ? SkipOperatorName(pretty, i) : i;
    if (past_operator != i) {
      name_end = i;
      i = past_operator - 1;
      continue;
    }
    const char c = pretty[i];
    if (c == '<') {
      ++depth;
    } else if (c == '>') {
      --depth;
    } else if (c == '(' && depth == 0) {
      open = i;
    }
  }
  if (open == std::string_view::npos) return pretty;
  // The name starts after the last blank outside template brackets (the return type ends
  // there); an operator's own symbol is not searched.
  if (name_end == std::string_view::npos || name_end > open) name_end = open;
  depth = 0;
  size_t start = 0;
  for (size_t i = name_end; i-- > 0;) {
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
