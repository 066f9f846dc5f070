// ModelBuilder: small model files for the tests, written with the converter's own schema.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <flatbuffers/flatbuffers.h>

#include "model_generated.h"

namespace varkon::model_converter::testing {

class ModelBuilder {
 public:
  using Shape = std::vector<int32_t>;

  flatbuffers::FlatBufferBuilder& fbb() { return fbb_; }

  // A computed float tensor.
  int Tensor(const Shape& shape);
  // Constants: float32, float16 (bits as given), int32.
  int Floats(const Shape& shape, const std::vector<float>& values);
  int Halves(const Shape& shape, const std::vector<uint16_t>& bits);
  int Ints(const Shape& shape, const std::vector<int32_t>& values);
  // A sparse float32 constant: the stored values and its sparsity table.
  int Sparse(const Shape& shape, const std::vector<float>& stored,
             flatbuffers::Offset<model::SparsityParameters> sparsity);

  // An operator of a built-in code (options made on fbb() before), or a custom one when
  // custom_code is not empty.
  void Op(int code, const std::vector<int>& inputs, const std::vector<int>& outputs,
          flatbuffers::Offset<void> options = 0, const std::string& custom_code = "",
          const std::vector<uint8_t>& custom_options = {});

  // Older files keep the code in the byte field alone (the int field 0).
  void UseOldCodeField() { old_codes_ = true; }

  // The file; the old byte field of each code holds min(code, 127), as newer files write it.
  std::vector<uint8_t> Finish(const std::vector<int>& inputs, const std::vector<int>& outputs);

 private:
  struct TensorSpec {
    Shape shape;
    int type;
    uint32_t buffer;
    flatbuffers::Offset<model::SparsityParameters> sparsity;
  };
  uint32_t Buffer(const void* data, size_t size);

  flatbuffers::FlatBufferBuilder fbb_;
  std::vector<TensorSpec> tensors_;
  std::vector<flatbuffers::Offset<model::Buffer>> buffers_;
  std::vector<flatbuffers::Offset<model::Operator>> operators_;
  std::vector<std::pair<int, std::string>> codes_;
  bool old_codes_ = false;
};

}  // namespace varkon::model_converter::testing
