/*
 * Turns the bytes of a model file into a Model: tensors, graph inputs and outputs, and operators
 * with their options. The whole buffer is verified first, since everything after that follows
 * offsets stored in it. Tensors come before the index lists and operators because those are
 * checked against the tensor count. The Model keeps the bytes, and constant data and sparsity
 * point into them, so they must stay in place and unchanged while the tensors are used. The first
 * problem ends the reading with its reason, and the Model may then be partly filled.
 */
#include "tools/model_converter/model_reader.h"

#include <cstring>
#include <utility>

#include <fmt/format.h>
#include <flatbuffers/flatbuffers.h>

#include "model_generated.h"
#include "tools/model_converter/operator_names.h"

namespace varkon::model_converter {
namespace {

// Custom code of the transposed convolution with bias, whose options are three raw integers.
constexpr const char* kTransposeConvBias = "Convolution2DTransposeBias";

// Returns false so that a caller can set the reason and leave in one statement.
bool Fail(std::string* error, std::string message) {
  *error = std::move(message);
  return false;
}

// A vector that is absent from the file arrives as null and becomes an empty list.
std::vector<int> Indices(const flatbuffers::Vector<int32_t>* v) {
  std::vector<int> out;
  if (v != nullptr) out.assign(v->begin(), v->end());
  return out;
}

// Verifies the operator's options as table T over the whole file; null when absent or broken.
template <class T>
const T* OptionsAs(const model::Operator* op, std::span<const uint8_t> bytes, bool* broken) {
  const auto* any = op->builtin_options();
  if (any == nullptr) return nullptr;
  const auto* options = reinterpret_cast<const T*>(any);
  // T is chosen by the operator's code, while the first verification of the file went by the type
  // tag stored beside the options. The two can disagree, so the table is verified again as T
  // before a field is read through the cast pointer.
  flatbuffers::Verifier verifier(bytes.data(), bytes.size());
  if (!options->Verify(verifier)) {
    *broken = true;
    return nullptr;
  }
  return options;
}

// Reads the options of the codes the converter handles; false when they are broken.
bool ReadOptions(const model::Operator* op, std::span<const uint8_t> bytes, ModelOperator* out) {
  // Absent options leave the defaults of OperatorOptions in place and are no error; a table that
  // does not verify is. Codes without a case succeed with the defaults, which leaves it to the
  // converter to refuse them by name.
  OperatorOptions& o = out->options;
  bool broken = false;
  switch (out->code) {
    case kConv2D:
      if (const auto* c = OptionsAs<model::Conv2DOptions>(op, bytes, &broken)) {
        o.padding = c->padding();
        o.stride_w = c->stride_w();
        o.stride_h = c->stride_h();
        o.activation = c->fused_activation_function();
        o.dilation_w = c->dilation_w_factor();
        o.dilation_h = c->dilation_h_factor();
      }
      break;
    case kDepthwiseConv2D:
      if (const auto* c = OptionsAs<model::DepthwiseConv2DOptions>(op, bytes, &broken)) {
        o.padding = c->padding();
        o.stride_w = c->stride_w();
        o.stride_h = c->stride_h();
        o.depth_multiplier = c->depth_multiplier();
        o.activation = c->fused_activation_function();
        o.dilation_w = c->dilation_w_factor();
        o.dilation_h = c->dilation_h_factor();
      }
      break;
    case kAveragePool2D:
    case kMaxPool2D:
      if (const auto* c = OptionsAs<model::Pool2DOptions>(op, bytes, &broken)) {
        o.padding = c->padding();
        o.stride_w = c->stride_w();
        o.stride_h = c->stride_h();
        o.filter_w = c->filter_width();
        o.filter_h = c->filter_height();
        o.activation = c->fused_activation_function();
      }
      break;
    case kConcatenation:
      if (const auto* c = OptionsAs<model::ConcatenationOptions>(op, bytes, &broken)) {
        o.axis = c->axis();
        o.activation = c->fused_activation_function();
      }
      break;
    case kAdd:
    case kMul:
      // One table type serves both operators, as the fused activation is all that is taken from
      // either. Flatbuffers ignores fields that a table holds beyond those its reader declares.
      if (const auto* c = OptionsAs<model::ActivationOptions>(op, bytes, &broken)) {
        o.activation = c->fused_activation_function();
      }
      break;
    case kResizeBilinear:
      if (const auto* c = OptionsAs<model::ResizeBilinearOptions>(op, bytes, &broken)) {
        o.align_corners = c->align_corners();
        o.half_pixel_centers = c->half_pixel_centers();
      }
      break;
    case kMean:
      if (const auto* c = OptionsAs<model::ReducerOptions>(op, bytes, &broken)) {
        o.keep_dims = c->keep_dims();
      }
      break;
    case kDepthToSpace:
      if (const auto* c = OptionsAs<model::DepthToSpaceOptions>(op, bytes, &broken)) {
        o.block_size = c->block_size();
      }
      break;
    case kCustom:
      // Three 32-bit integers need 12 bytes. Shorter data is not reported as broken: padding and
      // strides keep their defaults.
      if (out->name == kTransposeConvBias && out->custom_options.size() >= 12) {
        int32_t values[3];
        // Copied because a byte vector has no alignment that would allow reading it as int32_t.
        // The order is padding, stride_w, stride_h: {1, 2, 2} gives "same" padding (0) and strides
        // of 2, and a padding other than 1 or 2 becomes -1.
        std::memcpy(values, out->custom_options.data(), sizeof values);
        // The options carry the runtime's padding enumeration: 1 same, 2 valid.
        o.padding = values[0] == 1 ? 0 : (values[0] == 2 ? 1 : -1);
        o.stride_w = values[1];
        o.stride_h = values[2];
      }
      break;
    default:
      break;
  }
  return !broken;
}

}  // namespace

// The product of the dimensions, or -1 when one is negative or the product exceeds
// kMaxTensorElements. [1,4,4,3] runs through 1, 4, 16, 48; an empty shape, a scalar, gives 1.
int64_t ElementCount(std::span<const int64_t> shape) {
  int64_t n = 1;
  for (int64_t d : shape) {
    if (d < 0) return -1;
    // Dividing the limit tests the product before it is formed, so the multiplication cannot
    // overflow. A zero dimension skips the division and makes the count 0, yet later dimensions
    // are still checked for being negative.
    if (d != 0 && n > kMaxTensorElements / d) return -1;
    n *= d;
  }
  return n;
}

// 0 means a type of unknown size: ReadModel refuses dense constants of it but lets tensors without
// data pass.
int TypeSize(int type) {
  switch (type) {
    case kFloat32:
    case kInt32:
      return 4;
    case kFloat16:
      return 2;
    case kInt64:
      return 8;
    case kUint8:
    case kInt8:
      return 1;
    default:
      return 0;
  }
}

bool ReadModel(std::vector<uint8_t> bytes, Model* out, std::string* error) {
  *out = Model();
  // Moved in before any span is taken, so that the spans point at the buffer the Model owns.
  out->bytes = std::move(bytes);
  const std::span<const uint8_t> file(out->bytes);
  flatbuffers::Verifier verifier(file.data(), file.size());
  // Eight bytes hold the root offset and the file identifier. The length is tested first, so a
  // shorter file does not get as far as the verifier's checks.
  if (file.size() < 8 || !model::VerifyModelBuffer(verifier)) {
    return Fail(error, "not a model file, or a broken or truncated one");
  }
  const model::Model* root = model::GetModel(file.data());
  if (root->subgraphs() == nullptr || root->subgraphs()->size() == 0) {
    return Fail(error, "the model has no subgraph");
  }
  if (root->subgraphs()->size() != 1) {
    return Fail(error, fmt::format("the model has {} subgraphs; only one is supported",
                                   root->subgraphs()->size()));
  }
  const model::SubGraph* graph = root->subgraphs()->Get(0);
  const auto* buffers = root->buffers();
  const size_t buffer_count = buffers == nullptr ? 0 : buffers->size();
  const auto* tensors = graph->tensors();
  const int tensor_count = tensors == nullptr ? 0 : static_cast<int>(tensors->size());

  for (int t = 0; t < tensor_count; ++t) {
    const model::Tensor* tensor = tensors->Get(t);
    ModelTensor m;
    // A tensor without a name is called by its index, such as "#3", so that messages can still
    // point at it.
    m.name = tensor->name() == nullptr ? fmt::format("#{}", t) : tensor->name()->str();
    if (tensor->shape() != nullptr) m.shape.assign(tensor->shape()->begin(), tensor->shape()->end());
    m.type = tensor->type();
    const int64_t elements = ElementCount(m.shape);
    if (elements < 0) {
      return Fail(error, fmt::format("tensor {} ({}) has a negative or oversized shape", t, m.name));
    }
    // 0 is the field's default and stands for "no data", so it is accepted even when the file has
    // no buffers; the pointer below is then null.
    if (tensor->buffer() >= buffer_count && tensor->buffer() != 0) {
      return Fail(error, fmt::format("tensor {} ({}) names buffer {} of {}", t, m.name,
                                     tensor->buffer(), buffer_count));
    }
    const model::Buffer* buffer = tensor->buffer() < buffer_count ? buffers->Get(tensor->buffer()) : nullptr;
    // Without bytes `data` stays empty, and that is how a computed tensor is told from a constant
    // later on.
    if (buffer != nullptr && buffer->data() != nullptr && buffer->data()->size() > 0) {
      m.data = std::span<const uint8_t>(buffer->data()->data(), buffer->data()->size());
      m.sparsity = tensor->sparsity();
      // Sparse data is checked where it is made dense.
      if (m.sparsity == nullptr &&
          (TypeSize(m.type) == 0 ||
           m.data.size() != static_cast<uint64_t>(elements) * TypeSize(m.type))) {
        // A float32 tensor [2,1,1,3] needs 6 * 4 = 24 bytes exactly. Negative counts were refused
        // above, so the cast to unsigned keeps the value.
        return Fail(error, fmt::format("constant tensor {} ({}) holds {} bytes, not what its shape "
                                       "and type (code {}) need",
                                       t, m.name, m.data.size(), m.type));
      }
    }
    out->tensors.push_back(std::move(m));
  }

  // With `optional` set, exactly -1 passes as an omitted entry; -2 is refused, as is an index at
  // or above the count. With 2 tensors, 0 and 1 are valid.
  auto check_indices = [&](const std::vector<int>& list, bool optional, std::string_view what) {
    for (int i : list) {
      if ((i < 0 && !(optional && i == -1)) || i >= tensor_count) {
        return Fail(error, fmt::format("{} names tensor {} of {}", what, i, tensor_count));
      }
    }
    return true;
  };
  out->inputs = Indices(graph->inputs());
  out->outputs = Indices(graph->outputs());
  if (!check_indices(out->inputs, false, "the graph's input list") ||
      !check_indices(out->outputs, false, "the graph's output list")) {
    return false;
  }

  const auto* codes = root->operator_codes();
  const size_t code_count = codes == nullptr ? 0 : codes->size();
  const auto* operators = graph->operators();
  const int operator_count = operators == nullptr ? 0 : static_cast<int>(operators->size());
  for (int i = 0; i < operator_count; ++i) {
    const model::Operator* op = operators->Get(i);
    ModelOperator m;
    m.index = i;
    if (op->opcode_index() >= code_count) {
      return Fail(error, fmt::format("operator {} names operator code {} of {}", i,
                                     op->opcode_index(), code_count));
    }
    // A field missing from the file reads as 0, so the larger of the two is the one in use: 25 and
    // 0 give 25.
    const model::OperatorCode* code = codes->Get(op->opcode_index());
    // Older files keep the code in the byte field only, newer ones in both.
    m.code = std::max<int>(code->deprecated_builtin_code(), code->builtin_code());
    m.name = BuiltinName(m.code);
    if (m.code == kCustom) {
      m.name = code->custom_code() == nullptr ? "CUSTOM" : code->custom_code()->str();
    }
    m.inputs = Indices(op->inputs());
    m.outputs = Indices(op->outputs());
    const std::string what = fmt::format("operator {} ({})", i, m.name);
    if (!check_indices(m.inputs, true, what) || !check_indices(m.outputs, false, what)) return false;
    // Copied before ReadOptions runs, since the transposed convolution's options are decoded from
    // this copy, chosen by the code and name set above.
    if (op->custom_options() != nullptr) {
      m.custom_options.assign(op->custom_options()->begin(), op->custom_options()->end());
    }
    if (!ReadOptions(op, file, &m)) {
      return Fail(error, fmt::format("{} has broken options", what));
    }
    out->operators.push_back(std::move(m));
  }
  return true;
}

}  // namespace varkon::model_converter
