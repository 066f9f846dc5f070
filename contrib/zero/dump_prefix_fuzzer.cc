// Fuzz target: ParseDumpPrefix of any text either refuses it or splits it into a directory and
// a non-empty file-name start that make up the text, with no ".." component anywhere.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "contrib/zero/ze_dump_calculator.h"
#include "testing/fuzz_log.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  varkon::testing::LogEverythingToNowhere();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const varkon::StatusOr<varkon::DumpPrefix> parsed = varkon::ParseDumpPrefix(text);
  if (!parsed.ok()) return 0;
  const varkon::DumpPrefix& prefix = parsed.value();
  if (prefix.stem.empty() || prefix.stem.find('/') != std::string::npos) std::abort();
  // The stem is what follows the last slash; the directory what comes before it ("/" for a
  // prefix right under the root, "." for one without a slash).
  const size_t slash = text.rfind('/');
  const std::string_view stem = slash == std::string_view::npos ? text : text.substr(slash + 1);
  const std::string_view directory = slash == std::string_view::npos ? "."
                                     : slash == 0                   ? "/"
                                                                    : text.substr(0, slash);
  if (prefix.stem != stem || prefix.directory != directory) std::abort();
  size_t begin = 0;
  while (begin <= text.size()) {
    size_t end = text.find('/', begin);
    if (end == std::string_view::npos) end = text.size();
    if (text.substr(begin, end - begin) == "..") std::abort();
    begin = end + 1;
  }
  return 0;
}
