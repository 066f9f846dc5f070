// Tuning-file text of any bytes through the section and value-line reader.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

#include "contrib/wexol/tuning_file.h"
#include "testing/fuzz_log.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The comma expression yields a bool, so the static's initializer silences the log once, on the
  // first input.
  static const bool quiet = (varkon::testing::LogEverythingToNowhere(), true);
  (void)quiet;
  static const std::regex section("parameters@wexo", std::regex::ECMAScript | std::regex::icase);
  // The explicit size keeps zero bytes in the text instead of ending it at the first one.
  std::istringstream text(std::string(reinterpret_cast<const char*>(data), size));
  size_t values = 0;
  varkon::ParseTuningText(
      text, section, [&](const std::string&, const std::vector<double>& v) { values += v.size(); });
  // At most the first 64 bytes serve as the name.
  const std::string name(reinterpret_cast<const char*>(data), size < 64 ? size : 64);
  (void)varkon::TuningFileName(name, 7);
  return 0;
}
