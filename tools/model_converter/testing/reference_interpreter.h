// RunReference: a plain interpreter of a network model file for the tests, written from the
// operators' definitions with nested loops over the format's own tensors, so that converted
// graphs can be checked against something that shares none of their code.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace varkon::model_converter::testing {

struct RefTensor {
  std::vector<int64_t> shape;
  std::vector<float> values;
};

// Runs the first subgraph on its one input (values in the model's own layout and range);
// the outputs in the model's order. False, with the reason, for anything it does not know.
bool RunReference(std::span<const uint8_t> file, const std::vector<float>& input,
                  std::vector<RefTensor>* outputs, std::string* error);

// The format's float16 bits as a float, by the definition sign * 2^(e-15) * (1 + m/1024).
float ReferenceHalf(uint16_t bits);

}  // namespace varkon::model_converter::testing
