/*
 * Assembles a one-graph model file in memory. Tensor and constant calls record specs and return
 * tensor indices, which the caller passes on to Op and Finish. Constant data and operators are
 * serialized into the shared flatbuffer at once, while tensors and operator codes stay in plain
 * lists until Finish writes them. Finish comes last, since it ties the collected offsets together
 * under the root.
 */
#include "tools/model_converter/testing/model_builder.h"

#include <algorithm>
#include <utility>

namespace varkon::model_converter::testing {

// Returns the index to store in a tensor. The first constant gets index 1, because index 0 is
// reserved before it.
uint32_t ModelBuilder::Buffer(const void* data, size_t size) {
  // Computed tensors carry buffer index 0, so that slot must hold no data; otherwise a reader
  // would take them for constants.
  if (buffers_.empty()) buffers_.push_back(model::CreateBuffer(fbb_));  // buffer 0: empty
  buffers_.push_back(model::CreateBuffer(
      fbb_, fbb_.CreateVector(static_cast<const uint8_t*>(data), size)));
  return static_cast<uint32_t>(buffers_.size() - 1);
}

int ModelBuilder::Tensor(const Shape& shape) {
  tensors_.push_back({shape, 0, 0, 0});
  return static_cast<int>(tensors_.size() - 1);
}

int ModelBuilder::Floats(const Shape& shape, const std::vector<float>& values) {
  tensors_.push_back({shape, 0, Buffer(values.data(), values.size() * 4), 0});
  return static_cast<int>(tensors_.size() - 1);
}

// The second field is the element type: 0 for float32, 1 for float16, 2 for int32. Byte counts
// follow from it, so three halves take 6 bytes.
int ModelBuilder::Halves(const Shape& shape, const std::vector<uint16_t>& bits) {
  tensors_.push_back({shape, 1, Buffer(bits.data(), bits.size() * 2), 0});
  return static_cast<int>(tensors_.size() - 1);
}

int ModelBuilder::Ints(const Shape& shape, const std::vector<int32_t>& values) {
  tensors_.push_back({shape, 2, Buffer(values.data(), values.size() * 4), 0});
  return static_cast<int>(tensors_.size() - 1);
}

// The stored values may be fewer than the shape implies; the sparsity table says where they
// belong. It must have been built on this builder's fbb(), as offsets have no meaning in another
// buffer.
int ModelBuilder::Sparse(const Shape& shape, const std::vector<float>& stored,
                         flatbuffers::Offset<model::SparsityParameters> sparsity) {
  tensors_.push_back({shape, 0, Buffer(stored.data(), stored.size() * 4), sparsity});
  return static_cast<int>(tensors_.size() - 1);
}

void ModelBuilder::Op(int code, const std::vector<int>& inputs, const std::vector<int>& outputs,
                      flatbuffers::Offset<void> options, const std::string& custom_code,
                      const std::vector<uint8_t>& custom_options) {
  const std::pair<int, std::string> key(code, custom_code);
  // Operators with the same code and custom name share one entry, so two convolutions both refer
  // to one index. Custom operators share code 32 and differ by name.
  auto it = std::find(codes_.begin(), codes_.end(), key);
  if (it == codes_.end()) it = codes_.insert(codes_.end(), key);
  const auto index = static_cast<uint32_t>(it - codes_.begin());
  operators_.push_back(model::CreateOperator(
      fbb_, index, fbb_.CreateVector(inputs), fbb_.CreateVector(outputs),
      flatbuffers::Offset<model::AnyOptions>(options.o),
      custom_options.empty() ? 0 : fbb_.CreateVector(custom_options)));
}

std::vector<uint8_t> ModelBuilder::Finish(const std::vector<int>& inputs,
                                          const std::vector<int>& outputs) {
  // A model without constants never called Buffer, yet its tensors still refer to buffer 0.
  if (buffers_.empty()) buffers_.push_back(model::CreateBuffer(fbb_));
  std::vector<flatbuffers::Offset<model::Tensor>> tensors;
  for (size_t i = 0; i < tensors_.size(); ++i) {
    const TensorSpec& t = tensors_[i];
    tensors.push_back(model::CreateTensor(fbb_, fbb_.CreateVector(t.shape),
                                          static_cast<int8_t>(t.type), t.buffer,
                                          fbb_.CreateString("t" + std::to_string(i)), t.sparsity));
  }
  auto graph = model::CreateSubGraph(fbb_, fbb_.CreateVector(tensors), fbb_.CreateVector(inputs),
                                     fbb_.CreateVector(outputs), fbb_.CreateVector(operators_));
  std::vector<flatbuffers::Offset<model::OperatorCode>> codes;
  for (const auto& [code, custom] : codes_) {
    // For code 130 the byte field gets 127 and the int field 130; with old_codes_ set the int
    // field is 0.
    codes.push_back(model::CreateOperatorCode(
        fbb_, static_cast<int8_t>(std::min(code, 127)),
        custom.empty() ? 0 : fbb_.CreateString(custom), 1, old_codes_ ? 0 : code));
  }
  auto root = model::CreateModel(fbb_, 3, fbb_.CreateVector(codes),
                                 fbb_.CreateVector(std::vector{graph}), 0,
                                 fbb_.CreateVector(buffers_));
  fbb_.Finish(root);
  // The bytes are copied out, so the result does not depend on the builder's lifetime.
  return std::vector<uint8_t>(fbb_.GetBufferPointer(), fbb_.GetBufferPointer() + fbb_.GetSize());
}

}  // namespace varkon::model_converter::testing
