/*
 * Cuts text at delimiters from left to right into views of the caller's text, which must outlive
 * them; SplitString copies the views into strings of its own.
 */
#include "utils/split_string.h"

namespace varkon {

std::vector<std::string_view> SplitStringView(std::string_view text, std::string_view delimiter) {
  std::vector<std::string_view> pieces;
  if (text.empty()) return pieces;
  // An empty delimiter would match at 0 and remove nothing, so the loop would never end.
  if (delimiter.empty()) return {text};
  while (!text.empty()) {
    const size_t at = text.find(delimiter);
    if (at == std::string_view::npos) {
      pieces.push_back(text);
      break;
    }
    pieces.push_back(text.substr(0, at));
    text.remove_prefix(at + delimiter.size());
  }
  return pieces;
}

std::vector<std::string> SplitString(std::string_view text, std::string_view delimiter) {
  const auto views = SplitStringView(text, delimiter);
  return {views.begin(), views.end()};
}

}  // namespace varkon
