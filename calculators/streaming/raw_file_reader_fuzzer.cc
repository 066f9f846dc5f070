// Fuzz target: a raw reader opened on any url text (a path, a link or Base64) with a small
// frame of any format reads a few frames, rewinding; nothing may crash, block or read
// outside its buffers. The first four bytes choose format, height, width and rewind.
#include <cstddef>
#include <cstdint>
#include <string>

#include "calculators/testing/calculator_harness.h"
#include "testing/fuzz_log.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  varkon::testing::LogEverythingToNowhere();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const char* const kFormats[] = {"nv12",  "l",    "rgba", "rgb",     "uint16",
                                         "int64", "yuva", "bgr",  "unknown", "float16"};
  if (size < 4) return 0;
  varkon::testing::CalculatorHarness node;
  if (!node.Create("varkon::RawFileReaderCalculator").ok()) return 0;
  *node.Port("pix_fmt").string_value = kFormats[data[0] % std::size(kFormats)];
  *node.Port("shape").list_value = {double(data[1] % 16), double(data[2] % 16)};
  *node.Port("rewind").bool_value = (data[3] & 1) != 0;
  *node.Port("url").string_value = std::string(reinterpret_cast<const char*>(data + 4), size - 4);
  if (!node.calculator->SetupInterfaceAndOpen(&node.interface).ok()) return 0;
  for (int frame = 0; frame < 4; ++frame) {
    if (!node.Process().ok()) break;
  }
  return 0;
}
