// Model files of any bytes through the reader and the converter: refused or converted, never a
// crash or a read outside the file.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "tools/model_converter/converter.h"
#include "tools/model_converter/model_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace varkon::model_converter;
  Model model;
  std::string error;
  if (!ReadModel(std::vector<uint8_t>(data, data + size), &model, &error)) return 0;
  for (const std::vector<int>& strides : {std::vector<int>{}, std::vector<int>{8, 16, 16, 16}}) {
    ConverterOptions options;
    options.anchor_strides = strides;
    ConvertedGraph graph;
    ConvertModel(model, options, &graph, &error);
  }
  return 0;
}
