// ReadModel: a network model file, checked and read into tensors and operators in file order.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace varkon::model {
struct SparsityParameters;
}

namespace varkon::model_converter {

// Element types of the model format.
enum TensorType : int { kFloat32 = 0, kFloat16 = 1, kInt32 = 2, kUint8 = 3, kInt64 = 4, kInt8 = 9 };

struct ModelTensor {
  std::string name;
  std::vector<int64_t> shape;
  int type = kFloat32;
  std::span<const uint8_t> data;  // the constant's bytes; empty for computed tensors
  const model::SparsityParameters* sparsity = nullptr;  // verified, or null
};

// What the operators the converter handles set; fields an operator lacks keep their defaults.
struct OperatorOptions {
  int padding = 0;  // 0 SAME, 1 VALID
  int stride_w = 1;
  int stride_h = 1;
  int dilation_w = 1;
  int dilation_h = 1;
  int activation = 0;  // the format's fused-activation code
  int depth_multiplier = 1;
  int filter_w = 1;
  int filter_h = 1;
  int axis = 0;
  bool align_corners = false;
  bool half_pixel_centers = false;
  bool keep_dims = false;
  int block_size = 0;
};

struct ModelOperator {
  int index = 0;
  int code = 0;          // built-in code, the larger of the old and the new field
  std::string name;      // built-in name, or the custom code of a CUSTOM operator
  std::vector<int> inputs;   // tensor indices; -1 for an absent optional input
  std::vector<int> outputs;
  OperatorOptions options;
  std::vector<uint8_t> custom_options;
};

struct Model {
  std::vector<uint8_t> bytes;  // the file; tensors' data point into it
  std::vector<ModelTensor> tensors;
  std::vector<ModelOperator> operators;
  std::vector<int> inputs;
  std::vector<int> outputs;
};

// Largest tensor the reader accepts, in elements.
inline constexpr int64_t kMaxTensorElements = int64_t{1} << 28;

// Elements of a shape; -1 for a negative dimension or more than kMaxTensorElements.
int64_t ElementCount(std::span<const int64_t> shape);
// Bytes per element of a type; 0 for a type the converter does not read.
int TypeSize(int type);

// Verifies the file's structure (a broken or truncated file is refused, whatever its bytes),
// then reads its first subgraph. Indices out of range, a constant whose byte count does not
// match its shape, negative or oversized shapes and more than one subgraph are refused. False,
// with what is wrong in `error`, otherwise.
bool ReadModel(std::vector<uint8_t> bytes, Model* model, std::string* error);

}  // namespace varkon::model_converter
