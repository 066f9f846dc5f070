// Fuzz target: Base64Decode of any bytes stays inside them and gives at most three bytes
// for every four characters.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "utils/base64.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto bytes = varkon::Base64Decode(reinterpret_cast<const char*>(data), size);
  if (bytes.size() * 4 > size * 3) std::abort();
  return 0;
}
