// Fuzz target: ParseJson of any text gives a value or INVALID_CONFIGURATION, and reads
// nothing outside the text (the input buffer is exactly its size).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "testing/fuzz_log.h"
#include "utils/json_text.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  varkon::testing::LogEverythingToNowhere();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto value = varkon::ParseJson(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!value.ok() && value.status().code() != -2) std::abort();
  return 0;
}
