// Fuzz target: splitting any text at any delimiter gives views into the text that join back
// into it (but for a delimiter at the very end), and SplitString gives the same pieces.
// The first byte, modulo 8, is the delimiter's length; the delimiter follows, then the text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "utils/split_string.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
  const std::string_view delimiter = input.substr(0, data[0] % 8);
  const std::string_view text = input.substr(delimiter.size());

  const auto views = varkon::SplitStringView(text, delimiter);
  const auto strings = varkon::SplitString(text, delimiter);
  if (views.size() != strings.size()) std::abort();
  std::string joined;
  for (size_t i = 0; i < views.size(); ++i) {
    if (views[i] != strings[i]) std::abort();
    if (views[i].data() < text.data() ||
        views[i].data() + views[i].size() > text.data() + text.size()) {
      std::abort();
    }
    if (i != 0) joined += delimiter;
    joined += views[i];
  }
  if (joined != text && joined + std::string(delimiter) != text) std::abort();
  return 0;
}
