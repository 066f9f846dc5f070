/*
 * Turns a parsed network model into a JSON description of kernel launches and one blob of constant
 * data. The converter decodes constants first, counts the readers of each tensor, then lowers the
 * operators in model order into nodes, folding constant operators and reshapes away on the way.
 * Four fusion passes then merge neighbouring nodes, and their order matters because later passes
 * look for layers that earlier ones have shaped. Emission walks the surviving nodes, appending
 * launches, constants and scratch buffers, and ends by letting tensors with separate lifetimes
 * share memory. Tensor indices tie the stages together: per-tensor tables hold constant values,
 * reader counts and the tensor whose memory each one uses. The first failure writes a message and
 * stops the conversion.
 */
#include "tools/model_converter/converter.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <utility>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "kernels/programs/network_kernels.h"
#include "model_generated.h"
#include "tools/model_converter/operator_names.h"

namespace varkon::model_converter {
namespace {

namespace net = ::varkon::network;

constexpr const char* kTransposeConvBias = "Convolution2DTransposeBias";
// Every buffer in a launch is named by a number, and the range tells its kind: below 1000 are the
// call's input and outputs, from 1000 the computed tensors, from 500000 scratch, from 1000000
// constants. Launch and Emit test these ranges, so a range must not grow into the next one.
constexpr uint64_t kInputId = 1;
constexpr uint64_t kFirstOutputId = 2;
constexpr uint64_t kFirstMutantId = 1000;
constexpr uint64_t kFirstScratchId = 500000;
constexpr uint64_t kFirstConstantId = 1000000;
constexpr size_t kBlobAlignment = 64;

using Shape = std::vector<int64_t>;

std::string ShapeText(const Shape& s) { return fmt::format("[{}]", fmt::join(s, ",")); }

// Rebuilds the 32-bit pattern from the sign, exponent and mantissa of a 16-bit float. The exponent
// bias goes from 15 to 127, hence the 112 added below: 0x3C00 has exponent 15, which becomes 127,
// and the result is 1.0.
float HalfToFloat(uint16_t h) {
  const uint32_t sign = static_cast<uint32_t>(h & 0x8000u) << 16;
  uint32_t exponent = (h >> 10) & 0x1fu;
  uint32_t mantissa = h & 0x3ffu;
  uint32_t bits;
  if (exponent == 0x1f) {
    // Infinity has a zero mantissa and NaN a nonzero one; shifting the mantissa along keeps the
    // two apart.
    bits = sign | 0x7f800000u | (mantissa << 13);
  } else if (exponent != 0) {
    bits = sign | ((exponent + 112) << 23) | (mantissa << 13);
  } else if (mantissa == 0) {
    bits = sign;
  } else {
    // A subnormal half is a normal 32-bit float, so the mantissa is shifted until its implicit bit
    // (0x400) appears, and the exponent drops by one per shift. For 0x0001 that takes ten shifts,
    // the exponent ends at 103, and the value is 2^(103-127) = 2^-24.
    exponent = 113;
    while ((mantissa & 0x400u) == 0) {
      mantissa <<= 1;
      --exponent;
    }
    bits = sign | (exponent << 23) | ((mantissa & 0x3ffu) << 13);
  }
  float f;
  // Copying the bytes reinterprets the bits without breaking the aliasing rules.
  std::memcpy(&f, &bits, sizeof f);
  return f;
}

// Values of an index vector of the sparse format, whatever its element type.
bool IndexValues(model::SparseIndexVector type, const void* table, std::vector<int64_t>* out) {
  // Widens the stored integers to 64 bits so that the caller handles one type. A table without
  // values, or a type not listed here, gives false and an empty result.
  out->clear();
  switch (type) {
    case model::SparseIndexVector::Int32Vector: {
      const auto* v = static_cast<const model::Int32Vector*>(table)->values();
      if (v != nullptr) out->assign(v->begin(), v->end());
      return v != nullptr;
    }
    case model::SparseIndexVector::Uint16Vector: {
      const auto* v = static_cast<const model::Uint16Vector*>(table)->values();
      if (v != nullptr) out->assign(v->begin(), v->end());
      return v != nullptr;
    }
    case model::SparseIndexVector::Uint8Vector: {
      const auto* v = static_cast<const model::Uint8Vector*>(table)->values();
      if (v != nullptr) out->assign(v->begin(), v->end());
      return v != nullptr;
    }
    default:
      return false;
  }
}

// Sparse values (in the stored order) to the dense tensor of `shape`.
bool Densify(const model::SparsityParameters& sparsity, const Shape& shape,
             const std::vector<float>& stored, std::vector<float>* dense, std::string* error) {
  // The format may have more levels than the tensor has dimensions: the first `rank` expanded
  // dimensions count blocks, and each one after them is the position inside a block of some
  // original dimension. All the metadata is checked before the walk starts, so the walk has only
  // positions and indices left to check.
  const size_t rank = shape.size();
  const auto* order_v = sparsity.traversal_order();
  const auto* meta_v = sparsity.dim_metadata();
  if (order_v == nullptr || meta_v == nullptr || order_v->size() != meta_v->size() ||
      order_v->size() < rank) {
    *error = "sparse tensor: traversal order and dimension metadata do not match its rank";
    return false;
  }
  const size_t levels = order_v->size();
  const std::vector<int> order(order_v->begin(), order_v->end());
  std::vector<int> block_map;
  if (sparsity.block_map() != nullptr) block_map.assign(sparsity.block_map()->begin(), sparsity.block_map()->end());
  if (block_map.size() != levels - rank) {
    *error = "sparse tensor: block map does not match its extra dimensions";
    return false;
  }
  // Size of each expanded dimension: blocked dimensions split into blocks of block size.
  std::vector<int64_t> expanded(levels, 0);
  std::vector<int64_t> block_size(rank, 1);
  std::vector<int> block_dim(rank, -1);
  // Expanded dimension k splits original dimension d = block_map[k - rank]. A dimension may be
  // split once, and its size must be a multiple of the block: a dimension of 8 with blocks of 4
  // leaves 2 blocks, while blocks of 3 are refused.
  for (size_t k = rank; k < levels; ++k) {
    const int d = block_map[k - rank];
    const int64_t size = meta_v->Get(static_cast<uint32_t>(k))->dense_size();
    if (d < 0 || static_cast<size_t>(d) >= rank || size <= 0 || shape[d] % size != 0 ||
        block_dim[d] != -1) {
      *error = "sparse tensor: a block does not divide its dimension";
      return false;
    }
    block_size[d] = size;
    block_dim[d] = static_cast<int>(k);
    expanded[k] = size;
  }
  // Dimensions without a block keep a block size of 1, so their expanded size is their own size.
  for (size_t d = 0; d < rank; ++d) expanded[d] = shape[d] / block_size[d];
  // Each expanded dimension has to be visited exactly once, otherwise some coordinate would stay
  // at its initial zero or be overwritten by a second level. The range test comes first because
  // `seen` and `expanded` are indexed with d.
  std::vector<bool> seen(levels, false);
  for (int d : order) {
    if (d < 0 || static_cast<size_t>(d) >= levels || seen[d]) {
      *error = "sparse tensor: the traversal order is not a permutation";
      return false;
    }
    seen[d] = true;
  }
  // One step of the traversal. A dense level visits each index up to `size`; a compressed level
  // lists the indices present under parent position p in indices[segments[p]] up to, but not
  // including, indices[segments[p + 1]].
  struct Level {
    bool dense;
    int64_t size;
    std::vector<int64_t> segments, indices;
  };
  std::vector<Level> level(levels);
  // The metadata is indexed by level, while sizes belong to dimensions, so the size is looked up
  // through the traversal order.
  for (size_t l = 0; l < levels; ++l) {
    const model::DimensionMetadata* m = meta_v->Get(static_cast<uint32_t>(l));
    level[l].size = expanded[order[l]];
    level[l].dense = m->format() == 0;
    if (level[l].dense) {
      if (m->dense_size() != level[l].size) {
        *error = "sparse tensor: a dense dimension's size differs from the shape";
        return false;
      }
    } else if (!IndexValues(m->array_segments_type(), m->array_segments(), &level[l].segments) ||
               !IndexValues(m->array_indices_type(), m->array_indices(), &level[l].indices)) {
      *error = "sparse tensor: a compressed dimension lacks its segments or indices";
      return false;
    }
  }
  const int64_t count = ElementCount(shape);
  // Elements that the sparse data does not mention stay at this zero.
  dense->assign(static_cast<size_t>(count), 0.0f);
  std::vector<int64_t> coord(levels, 0);
  bool ok = true;
  // Descends one level per call, carrying the position reached in that level's storage; after the
  // last level it is the index of the stored value. The recursion needs a std::function because a
  // lambda cannot name itself. Once `ok` is false the loops and the remaining calls stop without
  // writing more.
  std::function<void(size_t, int64_t)> walk = [&](size_t l, int64_t position) {
    if (!ok) return;
    if (l == levels) {
      if (position < 0 || static_cast<size_t>(position) >= stored.size()) {
        ok = false;
        return;
      }
      // Turns block coordinates back into a row-major index. With blocks of 4, block 1 and inner
      // position 2 give coordinate 1 * 4 + 2 = 6; a dimension without a block uses its coordinate
      // as it is.
      int64_t index = 0;
      for (size_t d = 0; d < rank; ++d) {
        int64_t c = coord[d] * block_size[d];
        if (block_dim[d] >= 0) c += coord[block_dim[d]];
        index = index * shape[d] + c;
      }
      (*dense)[static_cast<size_t>(index)] = stored[static_cast<size_t>(position)];
      return;
    }
    const Level& lv = level[l];
    const int d = order[l];
    // A dense level stores all its children for each parent, so child i of parent position p sits
    // at p * size + i.
    if (lv.dense) {
      for (int64_t i = 0; i < lv.size && ok; ++i) {
        coord[d] = i;
        walk(l + 1, position * lv.size + i);
      }
      return;
    }
    // The segment list needs an entry at position + 1 as well, since that entry ends the range.
    if (position < 0 || static_cast<size_t>(position) + 1 >= lv.segments.size()) {
      ok = false;
      return;
    }
    // For a 2x3 matrix with dense rows and compressed columns, segments [0,1,3] and indices
    // [2,0,1], row 1 covers entries 1 and 2: stored values 1 and 2 go to columns 0 and 1.
    const int64_t begin = lv.segments[position];
    const int64_t end = lv.segments[position + 1];
    if (begin < 0 || end < begin || static_cast<size_t>(end) > lv.indices.size()) {
      ok = false;
      return;
    }
    for (int64_t j = begin; j < end && ok; ++j) {
      const int64_t i = lv.indices[j];
      if (i < 0 || i >= lv.size) {
        ok = false;
        return;
      }
      coord[d] = i;
      // The entry number, not the column index, is the position in the next level.
      walk(l + 1, j);
    }
  };
  walk(0, 0);
  if (!ok) *error = "sparse tensor: segments, indices or values out of range";
  return ok;
}

// One layer to be launched, as lowering creates it and the fusion passes rewrite it. Tensor fields
// hold model tensor indices, and -1 means absent. Which fields count depends on `kind`; the others
// keep their defaults. Weights are kept in the model's layout until emission.
struct Node {
  enum Kind {
    kConv,
    kDepthwise,
    kTransposeConv,
    kPool,
    kMean,
    kBinary,
    kActivation,
    kPad,
    kResize,
    kDepthToSpace,
    kConcat,
    kDepthwiseConv,  // a depthwise layer straight into a 1x1 convolution
    kGate,           // a mean over the pixels into one or two 1x1 convolutions of one pixel
  };
  Kind kind;
  int op = 0;  // model operator index
  std::string name;
  std::vector<int> inputs;  // computed tensors
  int output = -1;
  std::vector<float> weights, bias, operand;  // operand: a constant second operand
  std::vector<float> dw_weights, dw_bias;       // the depthwise part of kDepthwiseConv
  // Applied between the depthwise part and the 1x1 part, while `act` applies to the final result.
  int dw_act = net::kNone;
  std::vector<float> weights2, bias2;           // kGate's second layer
  int act2 = net::kNone;
  int layers = 0;
  // Channels between the gate's two layers, or the gate's output channels when it has one layer.
  int64_t hidden = 0;
  int scale = -1;  // kConv: a per-input-channel gate multiplied in first
  int kh = 1, kw = 1, sh = 1, sw = 1, dh = 1, dw = 1, pad_top = 0, pad_left = 0;
  int act = net::kNone;
  // A tensor added to the layer's result before `act`. It may have fewer channels than the output
  // when a trailing channel padding was folded away, so its own channel count is kept.
  int residual = -1, residual_channels = 0;
  int pool_mode = 0;  // 0 max, 1 average
  int binary_op = 0;  // 0 add, 1 multiply
  // Elements in the second operand of kBinary: the full element count for an elementwise
  // operation, or the channel count for a per-channel one.
  int64_t b_count = 0;
  // Zero channels put before the input's channels by kPad; padding at the end follows from the
  // output shape.
  int pad_front = 0;
  float scale_y = 1, scale_x = 1;
  int half_pixel = 0;
  int axis = 0;
  int block = 1;
  // Fusion clears this flag instead of erasing the node, so indices into the node list stay valid
  // during the passes.
  bool alive = true;
};

class Converter {
 public:
  Converter(const Model& model, const ConverterOptions& options, ConvertedGraph* graph,
            std::string* error)
      : m_(model), options_(options), graph_(graph), error_(error) {}

  // The steps depend on each other: lowering needs the constants, and fusion needs complete reader
  // counts and the full node list.
  bool Run() {
    const size_t n = m_.tensors.size();
    floats_.resize(n);
    ints_.resize(n);
    root_.resize(n);
    consumers_.assign(n, 0);
    // Each tensor starts out as the owner of its own memory; reshapes redirect this later.
    for (size_t t = 0; t < n; ++t) root_[t] = static_cast<int>(t);
    if (m_.inputs.size() != 1) {
      return Fail(fmt::format("the model has {} inputs; one picture input is supported",
                              m_.inputs.size()));
    }
    if (!ReadConstants()) return false;
    // Counts uses, not distinct readers: an operator that takes the same tensor twice counts two.
    // Negative inputs are absent optional ones. A graph output counts as one more use.
    for (const ModelOperator& op : m_.operators) {
      for (int t : op.inputs) {
        if (t >= 0) ++consumers_[t];
      }
    }
    for (int t : m_.outputs) ++consumers_[t];
    for (const ModelOperator& op : m_.operators) {
      if (!Lower(op)) return false;
    }
    // Fuse comes first so that activations and additions are already inside their layers.
    // Depthwise pairs are merged before gates, and scales last, when only the convolutions that
    // remain plain kConv nodes can take one.
    Fuse();
    FuseDepthwisePointwise();
    FuseGates();
    FuseChannelScales();
    return Emit();
  }

 private:
  // Returns false so that callers can report and leave in one statement.
  bool Fail(std::string message) {
    *error_ = std::move(message);
    return false;
  }
  bool FailOp(const ModelOperator& op, const std::string& message) {
    return Fail(fmt::format("operator {} ({}): {}", op.index, op.name, message));
  }

  const Shape& ShapeOf(int t) const { return m_.tensors[t].shape; }
  // A sparse constant is not reported here; its DENSIFY output is, once that operator has been
  // folded.
  bool IsConstant(int t) const {
    return floats_[t].has_value() || ints_[t].has_value() || other_constants_.count(t) != 0;
  }

  // Decodes every tensor that carries data into one of three stores: floats, integers widened to
  // 64 bits, or just a mark that the tensor is constant. A type without a decoder is not an error
  // at this point.
  bool ReadConstants() {
    for (size_t t = 0; t < m_.tensors.size(); ++t) {
      const ModelTensor& tensor = m_.tensors[t];
      if (tensor.data.empty()) continue;
      if (tensor.type == kInt32 && tensor.sparsity == nullptr) {
        std::vector<int64_t> v(tensor.data.size() / 4);
        for (size_t i = 0; i < v.size(); ++i) {
          int32_t x;
          // Copies byte by byte into a local, since the tensor data has no promised alignment.
          std::memcpy(&x, tensor.data.data() + 4 * i, 4);
          v[i] = x;
        }
        ints_[t] = std::move(v);
        continue;
      }
      if (tensor.type == kInt64 && tensor.sparsity == nullptr) {
        std::vector<int64_t> v(tensor.data.size() / 8);
        std::memcpy(v.data(), tensor.data.data(), v.size() * 8);
        ints_[t] = std::move(v);
        continue;
      }
      // Sparse constants are read when their DENSIFY is met.
      if (tensor.sparsity != nullptr) continue;
      if (tensor.type != kFloat32 && tensor.type != kFloat16) {
        // Remembering the index still lets the layers that check for constants refuse it as a
        // computed input.
        other_constants_.insert(static_cast<int>(t));
        continue;
      }
      std::vector<float> values;
      std::string why;
      if (!ConstantFloats(tensor, &values, &why)) {
        return Fail(fmt::format("tensor {} ({}): {}", t, tensor.name, why));
      }
      floats_[t] = std::move(values);
    }
    return true;
  }

  // The float constant feeding input i of op; null when the input is not a float constant.
  const std::vector<float>* Constant(const ModelOperator& op, size_t i) const {
    // The pointer refers to the converter's own store, so it holds as long as that entry is not
    // replaced. Lowering a layer copies the values into its node.
    if (i >= op.inputs.size() || op.inputs[i] < 0) return nullptr;
    const auto& v = floats_[op.inputs[i]];
    return v.has_value() ? &*v : nullptr;
  }

  // Also demands exactly one output, which later code relies on when it reads outputs[0]. Inputs
  // from `min_count` up to `max_count` may be missing or negative, as an optional bias is.
  bool RequireInputs(const ModelOperator& op, size_t min_count, size_t max_count) {
    if (op.inputs.size() < min_count || op.inputs.size() > max_count || op.outputs.size() != 1) {
      return FailOp(op, fmt::format("has {} inputs and {} outputs", op.inputs.size(),
                                    op.outputs.size()));
    }
    for (size_t i = 0; i < min_count; ++i) {
      if (op.inputs[i] < 0) return FailOp(op, fmt::format("input {} is absent", i));
    }
    return true;
  }

  // A computed picture tensor [1, H, W, C].
  bool RequireImage(const ModelOperator& op, int t, std::string_view what) {
    // Tests the index before it is used to look up constants and shape.
    if (t < 0 || IsConstant(t)) return FailOp(op, fmt::format("the {} is a constant", what));
    const Shape& s = ShapeOf(t);
    if (s.size() != 4 || s[0] != 1 || s[1] <= 0 || s[2] <= 0 || s[3] <= 0) {
      return FailOp(op, fmt::format("the {} has shape {}; [1,H,W,C] is supported", what,
                                    ShapeText(s)));
    }
    return true;
  }

  // Compares the shape the model declares with the one computed from the inputs. Later stages size
  // buffers and launches from declared shapes, so a mismatch has to end the conversion here.
  bool CheckOutput(const ModelOperator& op, const Shape& expected) {
    const Shape& declared = ShapeOf(op.outputs[0]);
    if (declared != expected) {
      return FailOp(op, fmt::format("output shape {} does not follow from its inputs (expected {})",
                                    ShapeText(declared), ShapeText(expected)));
    }
    return true;
  }

  // Translates the model's fused activation code to the kernels' code. The two number sets are
  // separate, so a new activation needs an entry here.
  bool Activation(const ModelOperator& op, int code, int* act) {
    switch (code) {
      case 0:
        *act = net::kNone;
        return true;
      case 1:
        *act = net::kRelu;
        return true;
      case 2:
        *act = net::kReluN1To1;
        return true;
      case 3:
        *act = net::kRelu6;
        return true;
      case 4:
        *act = net::kTanh;
        return true;
      default:
        return FailOp(op, fmt::format("fused activation {} is not supported", code));
    }
  }

  // Output size and leading padding of one spatial axis.
  bool Window(const ModelOperator& op, int padding, int64_t in, int k, int stride, int dilation,
              int64_t* out, int* pad_before) {
    if (stride < 1 || dilation < 1 || k < 1) {
      return FailOp(op, fmt::format("stride {}, dilation {} or window {} below 1", stride,
                                    dilation, k));
    }
    // The span of a dilated window: 3 taps with dilation 2 cover (3 - 1) * 2 + 1 = 5 pixels.
    const int64_t effective = static_cast<int64_t>(k - 1) * dilation + 1;
    if (padding == 0) {
      *out = (in + stride - 1) / stride;
      // For 224 pixels, a window of 3 and stride 2, the output is 112 and the total padding 111 *
      // 2 + 3 - 224 = 1, so 0 goes before the input and 1 after. With padding 1 there is none: 7
      // pixels give (7 - 3) / 2 + 1 = 3 outputs.
      const int64_t total = std::max<int64_t>((*out - 1) * stride + effective - in, 0);
      // The odd pixel of SAME padding goes after the input.
      *pad_before = static_cast<int>(total / 2);
    } else if (padding == 1) {
      *out = in >= effective ? (in - effective) / stride + 1 : 0;
      *pad_before = 0;
    } else {
      return FailOp(op, fmt::format("padding {} is not supported", padding));
    }
    if (*out <= 0) return FailOp(op, "the window is larger than the input");
    return true;
  }

  // Reads outputs[0], so the operator's output count must have been checked first.
  Node NewNode(const ModelOperator& op, Node::Kind kind) {
    Node n;
    n.kind = kind;
    n.op = op.index;
    n.name = op.name;
    n.output = op.outputs[0];
    return n;
  }

  // Dispatches on the operator code. Constant folding and reshapes add no node, while the other
  // supported operators append one each. Operators must arrive in execution order, because each
  // one relies on the constants and memory roots its predecessors have settled.
  bool Lower(const ModelOperator& op) {
    switch (op.code) {
      case kDequantize:
      case kDensify:
        return Fold(op);
      case kReshape:
        return Reshape(op);
      case kConv2D:
        return Conv(op);
      case kDepthwiseConv2D:
        return Depthwise(op);
      case kCustom:
        // Custom operators share one code and are told apart by name.
        if (op.name == kTransposeConvBias) return TransposeConv(op);
        return FailOp(op, "unsupported operator");
      case kMaxPool2D:
      case kAveragePool2D:
        return Pool(op);
      case kMean:
        return Mean(op);
      case kAdd:
      case kMul:
        return Binary(op);
      case kRelu:
      case kRelu6:
      case kReluN1To1:
      case kTanh:
      case kLogistic:
      case kHardSwish:
        return ActivationOp(op);
      case kPad:
        return Pad(op);
      case kResizeBilinear:
        return Resize(op);
      case kDepthToSpace:
        return DepthToSpace(op);
      case kConcatenation:
        return Concat(op);
      default:
        return FailOp(op, "unsupported operator");
    }
  }

  // Makes the output a float constant, so that the layers reading it find their weights as if they
  // had been stored plainly. Half floats were already widened when constants were read, which
  // leaves DEQUANTIZE with a copy.
  bool Fold(const ModelOperator& op) {
    if (!RequireInputs(op, 1, 1)) return false;
    const int in = op.inputs[0];
    const int out = op.outputs[0];
    const ModelTensor& tensor = m_.tensors[in];
    if (!CheckOutput(op, ShapeOf(in))) return false;
    if (op.code == kDensify) {
      if (tensor.data.empty() || tensor.sparsity == nullptr) {
        return FailOp(op, "the input is not a sparse constant");
      }
      if (tensor.type != kFloat32 && tensor.type != kFloat16) {
        return FailOp(op, fmt::format("sparse values of type {} are not supported", tensor.type));
      }
      std::vector<float> stored;
      const int size = TypeSize(tensor.type);
      // Reads whole elements and leaves an incomplete tail out. The size is 4 or 2 here because of
      // the type check above.
      for (size_t i = 0; i + size <= tensor.data.size(); i += size) {
        if (size == 4) {
          float f;
          std::memcpy(&f, tensor.data.data() + i, 4);
          stored.push_back(f);
        } else {
          uint16_t h;
          std::memcpy(&h, tensor.data.data() + i, 2);
          stored.push_back(HalfToFloat(h));
        }
      }
      std::vector<float> dense;
      std::string why;
      if (!Densify(*tensor.sparsity, ShapeOf(out), stored, &dense, &why)) return FailOp(op, why);
      floats_[out] = std::move(dense);
      return true;
    }
    if (!floats_[in].has_value()) return FailOp(op, "the input is not a float constant");
    floats_[out] = floats_[in];
    return true;
  }

  // Produces no launch. A constant is copied under the new shape; a computed tensor shares its
  // input's memory, which works because only the grouping of the elements changes, not their order
  // or count.
  bool Reshape(const ModelOperator& op) {
    if (!RequireInputs(op, 1, 2)) return false;
    const int in = op.inputs[0];
    const int out = op.outputs[0];
    if (ElementCount(ShapeOf(in)) != ElementCount(ShapeOf(out))) {
      return FailOp(op, fmt::format("output shape {} does not follow from its inputs ({} elements "
                                    "in {})",
                                    ShapeText(ShapeOf(out)), ElementCount(ShapeOf(in)),
                                    ShapeText(ShapeOf(in))));
    }
    if (floats_[in].has_value()) {
      floats_[out] = floats_[in];
      return true;
    }
    // The same values in the same order: the output is the input's memory.
    root_[out] = root_[in];
    return true;
  }

  // Checks weights, window, activation and output shape before filling the node. The weights are
  // [O,KH,KW,I], so their first dimension sets the output channels and their last must equal the
  // input's.
  bool Conv(const ModelOperator& op) {
    if (!RequireInputs(op, 2, 3) || !RequireImage(op, op.inputs[0], "input")) return false;
    const Shape& in = ShapeOf(op.inputs[0]);
    const std::vector<float>* w = Constant(op, 1);
    const Shape& ws = ShapeOf(op.inputs[1]);
    if (w == nullptr || ws.size() != 4 || ws[3] != in[3]) {
      return FailOp(op, fmt::format("weights {} are not constant [O,KH,KW,{}]", ShapeText(ws), in[3]));
    }
    Node n = NewNode(op, Node::kConv);
    const OperatorOptions& o = op.options;
    int64_t oh, ow;
    // The conditions run left to right and stop at the first failure, so `oh` and `ow` are set by
    // the time the output shape is compared.
    if (!Window(op, o.padding, in[1], static_cast<int>(ws[1]), o.stride_h, o.dilation_h, &oh, &n.pad_top) ||
        !Window(op, o.padding, in[2], static_cast<int>(ws[2]), o.stride_w, o.dilation_w, &ow, &n.pad_left) ||
        !Activation(op, o.activation, &n.act) || !CheckOutput(op, {1, oh, ow, ws[0]})) {
      return false;
    }
    if (!Bias(op, ws[0], &n.bias)) return false;
    n.kh = static_cast<int>(ws[1]);
    n.kw = static_cast<int>(ws[2]);
    n.sh = o.stride_h;
    n.sw = o.stride_w;
    n.dh = o.dilation_h;
    n.dw = o.dilation_w;
    n.weights = *w;
    n.inputs = {op.inputs[0]};
    nodes_.push_back(std::move(n));
    return true;
  }

  // A missing bias becomes zeros, which lets the kernels take a bias in every case. A present one
  // must be constant with one value per output channel.
  bool Bias(const ModelOperator& op, int64_t channels, std::vector<float>* bias) {
    if (op.inputs.size() < 3 || op.inputs[2] < 0) {
      bias->assign(static_cast<size_t>(channels), 0.0f);
      return true;
    }
    const std::vector<float>* b = Constant(op, 2);
    if (b == nullptr || static_cast<int64_t>(b->size()) != channels) {
      return FailOp(op, fmt::format("the bias is not a constant of {} values", channels));
    }
    *bias = *b;
    return true;
  }

  // One filter per channel: the weights are [1,KH,KW,C], and the output keeps the input's
  // channels. Anything with more outputs per input channel fails the weight check.
  bool Depthwise(const ModelOperator& op) {
    if (!RequireInputs(op, 2, 3) || !RequireImage(op, op.inputs[0], "input")) return false;
    const Shape& in = ShapeOf(op.inputs[0]);
    const std::vector<float>* w = Constant(op, 1);
    const Shape& ws = ShapeOf(op.inputs[1]);
    if (w == nullptr || ws.size() != 4 || ws[0] != 1 || ws[3] != in[3]) {
      return FailOp(op, fmt::format("weights {} are not constant [1,KH,KW,{}] (depth multiplier 1)",
                                    ShapeText(ws), in[3]));
    }
    Node n = NewNode(op, Node::kDepthwise);
    const OperatorOptions& o = op.options;
    int64_t oh, ow;
    if (!Window(op, o.padding, in[1], static_cast<int>(ws[1]), o.stride_h, o.dilation_h, &oh, &n.pad_top) ||
        !Window(op, o.padding, in[2], static_cast<int>(ws[2]), o.stride_w, o.dilation_w, &ow, &n.pad_left) ||
        !Activation(op, o.activation, &n.act) || !CheckOutput(op, {1, oh, ow, in[3]}) ||
        !Bias(op, in[3], &n.bias)) {
      return false;
    }
    n.kh = static_cast<int>(ws[1]);
    n.kw = static_cast<int>(ws[2]);
    n.sh = o.stride_h;
    n.sw = o.stride_w;
    n.dh = o.dilation_h;
    n.dw = o.dilation_w;
    n.weights = *w;
    n.inputs = {op.inputs[0]};
    nodes_.push_back(std::move(n));
    return true;
  }

  // The bias is mandatory here, as the third of exactly three inputs. Of the custom options only
  // the length is checked in this method; the padding and strides come from the operator's parsed
  // options. No fused activation is read, so one can arrive only through Fuse.
  bool TransposeConv(const ModelOperator& op) {
    if (!RequireInputs(op, 3, 3) || !RequireImage(op, op.inputs[0], "input")) return false;
    if (op.custom_options.size() < 12) return FailOp(op, "the options are not three integers");
    const Shape& in = ShapeOf(op.inputs[0]);
    const std::vector<float>* w = Constant(op, 1);
    const Shape& ws = ShapeOf(op.inputs[1]);
    if (w == nullptr || ws.size() != 4 || ws[3] != in[3]) {
      return FailOp(op, fmt::format("weights {} are not constant [O,KH,KW,{}]", ShapeText(ws), in[3]));
    }
    const OperatorOptions& o = op.options;
    if (o.stride_h < 1 || o.stride_w < 1 || o.padding < 0) {
      return FailOp(op, "padding or strides are not supported");
    }
    Node n = NewNode(op, Node::kTransposeConv);
    n.kh = static_cast<int>(ws[1]);
    n.kw = static_cast<int>(ws[2]);
    n.sh = o.stride_h;
    n.sw = o.stride_w;
    // Padding 0 makes the output size * s, and half of the overhang is cut at the front: 8 pixels,
    // window 4 and stride 2 give 16 outputs, the full extent is 7 * 2 + 4 = 18, and the pad is 1.
    // The other branch keeps the full extent, 18, with no pad.
    auto axis = [&](int64_t size, int k, int s, int64_t* out, int* pad) {
      if (o.padding == 0) {
        *out = size * s;
        *pad = static_cast<int>(std::max<int64_t>((size - 1) * s + k - *out, 0) / 2);
      } else {
        *out = (size - 1) * s + k;
        *pad = 0;
      }
    };
    int64_t oh, ow;
    axis(in[1], n.kh, n.sh, &oh, &n.pad_top);
    axis(in[2], n.kw, n.sw, &ow, &n.pad_left);
    if (!CheckOutput(op, {1, oh, ow, ws[0]}) || !Bias(op, ws[0], &n.bias)) return false;
    n.weights = *w;
    n.inputs = {op.inputs[0]};
    nodes_.push_back(std::move(n));
    return true;
  }

  // Shares Window with the convolutions, with dilation fixed at 1. The channels pass through
  // unchanged.
  bool Pool(const ModelOperator& op) {
    if (!RequireInputs(op, 1, 1) || !RequireImage(op, op.inputs[0], "input")) return false;
    const Shape& in = ShapeOf(op.inputs[0]);
    const OperatorOptions& o = op.options;
    Node n = NewNode(op, Node::kPool);
    int64_t oh, ow;
    if (!Window(op, o.padding, in[1], o.filter_h, o.stride_h, 1, &oh, &n.pad_top) ||
        !Window(op, o.padding, in[2], o.filter_w, o.stride_w, 1, &ow, &n.pad_left) ||
        !Activation(op, o.activation, &n.act) || !CheckOutput(op, {1, oh, ow, in[3]})) {
      return false;
    }
    n.kh = o.filter_h;
    n.kw = o.filter_w;
    n.sh = o.stride_h;
    n.sw = o.stride_w;
    n.pool_mode = op.code == kMaxPool2D ? 0 : 1;
    n.inputs = {op.inputs[0]};
    nodes_.push_back(std::move(n));
    return true;
  }

  bool Mean(const ModelOperator& op) {
    if (!RequireInputs(op, 2, 2) || !RequireImage(op, op.inputs[0], "input")) return false;
    // Axes that are not an integer constant leave the list empty, which then fails the comparison
    // below.
    const auto& axes = ints_[op.inputs[1]];
    std::vector<int64_t> a = axes.has_value() ? *axes : std::vector<int64_t>();
    // Negative axes count from the end of the four dimensions: [-3,-2] becomes [1,2]. Sorting
    // afterwards accepts either order.
    for (int64_t& x : a) x = x < 0 ? x + 4 : x;
    std::sort(a.begin(), a.end());
    if (a != std::vector<int64_t>{1, 2}) {
      return FailOp(op, "only the mean over height and width (axes 1 and 2) is supported");
    }
    const Shape& in = ShapeOf(op.inputs[0]);
    // The shape matters beyond the check: only the four-dimensional form can later become part of
    // a gate.
    const Shape expected = op.options.keep_dims ? Shape{1, 1, 1, in[3]} : Shape{1, in[3]};
    if (!CheckOutput(op, expected)) return false;
    Node n = NewNode(op, Node::kMean);
    n.inputs = {op.inputs[0]};
    nodes_.push_back(std::move(n));
    return true;
  }

  // Accepts two operands of equal shape, or a second operand with one value per channel of the
  // first, such as [1,1,1,C] against [1,H,W,C]. The first operand is always a computed tensor, and
  // its shape is the output's.
  bool Binary(const ModelOperator& op) {
    if (!RequireInputs(op, 2, 2)) return false;
    int a = op.inputs[0];
    int b = op.inputs[1];
    if (IsConstant(a) && IsConstant(b)) return FailOp(op, "both inputs are constants");
    // Both operations commute: the computed, larger operand goes first.
    if (IsConstant(a) || (!IsConstant(b) && ElementCount(ShapeOf(a)) < ElementCount(ShapeOf(b)))) {
      std::swap(a, b);
    }
    const Shape& sa = ShapeOf(a);
    const Shape& sb = ShapeOf(b);
    Node n = NewNode(op, Node::kBinary);
    n.binary_op = op.code == kAdd ? 0 : 1;
    if (!Activation(op, op.options.activation, &n.act)) return false;
    const int64_t count_b = ElementCount(sb);
    const bool same = sa == sb;
    // The last dimension has to be the channel count itself; a [C,1] operand has the right number
    // of elements but would broadcast along another axis. The emptiness test protects back().
    const bool channel = !sa.empty() && count_b == sa.back() &&
                         std::all_of(sb.begin(), sb.end(), [&](int64_t d) { return d == 1 || d == sa.back(); }) &&
                         (sb.empty() || sb.back() == sa.back());
    if (!same && !channel) {
      return FailOp(op, fmt::format("broadcast of {} with {} is not supported", ShapeText(sa),
                                    ShapeText(sb)));
    }
    if (!CheckOutput(op, sa)) return false;
    n.b_count = count_b;
    n.inputs = {a};
    if (floats_[b].has_value()) {
      // A constant operand is stored in the node and leaves it with one input; emission and the
      // fusion passes use the input count to tell the two cases apart.
      n.operand = *floats_[b];
    } else if (ints_[b].has_value()) {
      return FailOp(op, "an integer operand is not supported");
    } else {
      n.inputs.push_back(b);
    }
    nodes_.push_back(std::move(n));
    return true;
  }

  bool ActivationOp(const ModelOperator& op) {
    if (!RequireInputs(op, 1, 1)) return false;
    if (IsConstant(op.inputs[0])) return FailOp(op, "the input is a constant");
    if (!CheckOutput(op, ShapeOf(op.inputs[0]))) return false;
    Node n = NewNode(op, Node::kActivation);
    switch (op.code) {
      case kRelu:
        n.act = net::kRelu;
        break;
      case kRelu6:
        n.act = net::kRelu6;
        break;
      case kReluN1To1:
        n.act = net::kReluN1To1;
        break;
      case kTanh:
        n.act = net::kTanh;
        break;
      case kLogistic:
        n.act = net::kLogistic;
        break;
      // Lower sends six codes here, and the five others have their own case, so this one stands
      // for hard swish.
      default:
        n.act = net::kHardSwish;
        break;
    }
    n.inputs = {op.inputs[0]};
    nodes_.push_back(std::move(n));
    return true;
  }

  // The eight values are before and after pairs for batch, height, width and channels. Only the
  // leading amounts are stored; the trailing ones are implied by the checked output shape.
  bool Pad(const ModelOperator& op) {
    if (!RequireInputs(op, 2, 2) || !RequireImage(op, op.inputs[0], "input")) return false;
    const auto& pads = ints_[op.inputs[1]];
    if (!pads.has_value() || pads->size() != 8) return FailOp(op, "the paddings are not a constant [4,2]");
    const std::vector<int64_t>& p = *pads;
    // The upper bound keeps each padding well inside an int for the casts below.
    if (std::any_of(p.begin(), p.end(), [](int64_t v) { return v < 0 || v > (1 << 20); }) ||
        p[0] != 0 || p[1] != 0) {
      return FailOp(op, "negative, oversized or batch paddings are not supported");
    }
    const Shape& in = ShapeOf(op.inputs[0]);
    if (!CheckOutput(op, {1, in[1] + p[2] + p[3], in[2] + p[4] + p[5], in[3] + p[6] + p[7]})) return false;
    Node n = NewNode(op, Node::kPad);
    n.pad_top = static_cast<int>(p[2]);
    n.pad_left = static_cast<int>(p[4]);
    n.pad_front = static_cast<int>(p[6]);
    n.inputs = {op.inputs[0]};
    nodes_.push_back(std::move(n));
    return true;
  }

  bool Resize(const ModelOperator& op) {
    if (!RequireInputs(op, 2, 2) || !RequireImage(op, op.inputs[0], "input")) return false;
    const auto& size = ints_[op.inputs[1]];
    if (!size.has_value() || size->size() != 2 || (*size)[0] <= 0 || (*size)[1] <= 0) {
      return FailOp(op, "the size is not a constant pair of positive integers");
    }
    const Shape& in = ShapeOf(op.inputs[0]);
    const int64_t oh = (*size)[0];
    const int64_t ow = (*size)[1];
    if (!CheckOutput(op, {1, oh, ow, in[3]})) return false;
    Node n = NewNode(op, Node::kResize);
    const bool align = op.options.align_corners;
    // Input pixels per output pixel. From 4 to 8 pixels this is 4 / 8 = 0.5, or with aligned
    // corners (4 - 1) / (8 - 1), so that the last output falls on the last input. A single output
    // has no second corner and would divide by zero, so it takes the plain ratio.
    auto scale = [&](int64_t i, int64_t o) {
      return align && o > 1 ? static_cast<float>(i - 1) / static_cast<float>(o - 1)
                            : static_cast<float>(i) / static_cast<float>(o);
    };
    n.scale_y = scale(in[1], oh);
    n.scale_x = scale(in[2], ow);
    // Aligned corners win over half-pixel centres when both are set.
    n.half_pixel = op.options.half_pixel_centers && !align ? 1 : 0;
    n.inputs = {op.inputs[0]};
    nodes_.push_back(std::move(n));
    return true;
  }

  // Each group of b * b channels becomes a b by b square of pixels: [1,4,4,12] with block 2 turns
  // into [1,8,8,3].
  bool DepthToSpace(const ModelOperator& op) {
    if (!RequireInputs(op, 1, 1) || !RequireImage(op, op.inputs[0], "input")) return false;
    const Shape& in = ShapeOf(op.inputs[0]);
    const int b = op.options.block_size;
    if (b < 1 || in[3] % (static_cast<int64_t>(b) * b) != 0) {
      return FailOp(op, fmt::format("block size {} does not divide {} channels", b, in[3]));
    }
    if (!CheckOutput(op, {1, in[1] * b, in[2] * b, in[3] / (b * b)})) return false;
    Node n = NewNode(op, Node::kDepthToSpace);
    n.block = b;
    n.inputs = {op.inputs[0]};
    nodes_.push_back(std::move(n));
    return true;
  }

  // Starts from the first shape with the joined axis at zero and adds each input's extent, so the
  // expected output is exact for any number of inputs. Duplicate inputs are fine; each one is
  // copied to its own place.
  bool Concat(const ModelOperator& op) {
    if (op.inputs.empty() || op.outputs.size() != 1) return FailOp(op, "has no inputs");
    if (op.options.activation != 0) return FailOp(op, "a fused activation is not supported");
    const Shape& first = ShapeOf(op.inputs[0]);
    const int rank = static_cast<int>(first.size());
    int axis = op.options.axis < 0 ? op.options.axis + rank : op.options.axis;
    if (axis < 0 || axis >= rank) return FailOp(op, fmt::format("axis {} is out of range", op.options.axis));
    Shape out = first;
    out[axis] = 0;
    for (int t : op.inputs) {
      if (t < 0 || IsConstant(t)) return FailOp(op, "constant inputs are not supported");
      const Shape& s = ShapeOf(t);
      for (int d = 0; d < rank; ++d) {
        // The rank is tested before s[d] is read, and passing it also makes the sum below valid.
        if (static_cast<int>(s.size()) != rank || (d != axis && s[d] != first[d])) {
          return FailOp(op, fmt::format("input shapes {} and {} do not join on axis {}",
                                        ShapeText(first), ShapeText(s), axis));
        }
      }
      out[axis] += s[axis];
    }
    if (!CheckOutput(op, out)) return false;
    Node n = NewNode(op, Node::kConcat);
    n.axis = axis;
    n.inputs = op.inputs;
    nodes_.push_back(std::move(n));
    return true;
  }

  // Index of the live node writing tensor t, or -1.
  int Producer(int t) const {
    // Compares tensor indices, not memory roots, so a reshape between two layers hides the first
    // from the second and keeps them from being fused.
    for (int i = static_cast<int>(nodes_.size()) - 1; i >= 0; --i) {
      if (nodes_[i].alive && nodes_[i].output == t) return i;
    }
    return -1;
  }

  bool IsGraphOutput(int t) const {
    return std::find(m_.outputs.begin(), m_.outputs.end(), t) != m_.outputs.end();
  }

  // A layer whose result only the node at `user` reads, and which takes an activation.
  bool Fusable(int producer, bool residual) const {
    // The single use guarantees that nobody misses the intermediate result once the layer stops
    // writing it. The existing activation must be none, since the new one would have to run after
    // it. Only convolutions and depthwise layers can take an addition, and only one; the other
    // listed kinds can take just an activation.
    if (producer < 0) return false;
    const Node& p = nodes_[producer];
    const bool layer = p.kind == Node::kConv || p.kind == Node::kDepthwise ||
                       (!residual && (p.kind == Node::kTransposeConv || p.kind == Node::kBinary ||
                                      p.kind == Node::kPool));
    return layer && p.act == net::kNone && (!residual || p.residual < 0) &&
           consumers_[p.output] == 1 &&
           !IsGraphOutput(p.output);
  }

  // Folds activations into the layer before them and additions into one of their operands. In
  // conv, add, relu, the convolution first moves into the addition's node, and the relu then finds
  // it there and sets its activation, because nodes are visited in order.
  void Fuse() {
    for (size_t i = 0; i < nodes_.size(); ++i) {
      Node& n = nodes_[i];
      if (!n.alive) continue;
      if (n.kind == Node::kActivation) {
        const int p = Producer(n.inputs[0]);
        if (!Fusable(p, false)) continue;
        nodes_[p].act = n.act;
        // The layer now writes the activation's output directly, so the uses counted for that
        // tensor apply to it from here on.
        nodes_[p].output = n.output;
        n.alive = false;
        continue;
      }
      // Only additions of two computed tensors with equal element counts qualify; per-channel and
      // constant operands keep their own launch.
      if (n.kind != Node::kBinary || n.binary_op != 0 || n.inputs.size() != 2 ||
          n.b_count != ElementCount(ShapeOf(n.inputs[0]))) {
        continue;
      }
      // Tries the first operand as the layer and then the second. In x + x the tensor has two
      // uses, so neither side passes.
      for (int side = 0; side < 2; ++side) {
        const int layer_input = n.inputs[side];
        int other = n.inputs[1 - side];
        const int p = Producer(layer_input);
        if (!Fusable(p, true)) continue;
        int residual_channels = static_cast<int>(ShapeOf(other).back());
        // A padding of the other operand's channels at their end only adds zeros: the layer
        // reads the unpadded tensor.
        const int pad = Producer(other);
        // With no leading pads and unchanged height and width, any padding left is channels at the
        // end. The padded tensor must have no other reader, as its node disappears.
        if (pad >= 0 && nodes_[pad].kind == Node::kPad && nodes_[pad].pad_top == 0 &&
            nodes_[pad].pad_left == 0 && nodes_[pad].pad_front == 0 &&
            ShapeOf(nodes_[pad].inputs[0])[1] == ShapeOf(other)[1] &&
            ShapeOf(nodes_[pad].inputs[0])[2] == ShapeOf(other)[2] && consumers_[other] == 1 &&
            !IsGraphOutput(other)) {
          nodes_[pad].alive = false;
          other = nodes_[pad].inputs[0];
          residual_channels = static_cast<int>(ShapeOf(other).back());
        }
        // The layer moves to the addition's place, where both operands exist.
        Node fused = nodes_[p];
        nodes_[p].alive = false;
        fused.residual = other;
        fused.residual_channels = residual_channels;
        fused.act = n.act;
        fused.output = n.output;
        fused.name += "+" + n.name;
        nodes_[i] = std::move(fused);
        break;
      }
    }
  }

  // A 1x1 convolution whose input only a depthwise layer (no residual) writes takes that layer
  // in; the convolution keeps its place, its residual and its activation.
  void FuseDepthwisePointwise() {
    for (Node& n : nodes_) {
      if (!n.alive || n.kind != Node::kConv || n.kh != 1 || n.kw != 1 || n.sh != 1 || n.sw != 1) {
        continue;
      }
      // Runs after Fuse, so an activation that followed the depthwise layer is already in `act`
      // and becomes the activation between the two parts.
      const int t = n.inputs[0];
      const int p = Producer(t);
      if (p < 0 || nodes_[p].kind != Node::kDepthwise || nodes_[p].residual >= 0 ||
          consumers_[t] != 1 || IsGraphOutput(t)) {
        continue;
      }
      Node& d = nodes_[p];
      n.kind = Node::kDepthwiseConv;
      n.dw_weights = std::move(d.weights);
      n.dw_bias = std::move(d.bias);
      n.dw_act = d.act;
      // A 1x1 convolution with stride 1 has no geometry of its own worth keeping, so the window,
      // strides, dilation and padding fields now describe the depthwise part.
      n.kh = d.kh;
      n.kw = d.kw;
      n.sh = d.sh;
      n.sw = d.sw;
      n.dh = d.dh;
      n.dw = d.dw;
      n.pad_top = d.pad_top;
      n.pad_left = d.pad_left;
      n.inputs = d.inputs;
      n.name = d.name + "+" + n.name;
      d.alive = false;
    }
  }

  // The live 1x1 convolution of one pixel that alone reads tensor t, or -1.
  int PixelConvReading(int t) const {
    // Besides having one use, the tensor must be the convolution's picture input; a convolution
    // that reads it as its residual does not match.
    if (consumers_[t] != 1 || IsGraphOutput(t)) return -1;
    for (size_t i = 0; i < nodes_.size(); ++i) {
      const Node& n = nodes_[i];
      if (n.alive && n.kind == Node::kConv && n.inputs[0] == t && n.residual < 0 && n.kh == 1 &&
          n.kw == 1 && ShapeOf(t).size() == 4 && ShapeOf(t)[1] == 1 && ShapeOf(t)[2] == 1) {
        return static_cast<int>(i);
      }
    }
    return -1;
  }

  // A mean over the pixels (kept as [1,1,1,C]) and the one or two 1x1 convolutions after it
  // become one gate, at the place of its last convolution.
  void FuseGates() {
    for (Node& m : nodes_) {
      if (!m.alive || ShapeOf(m.output).size() != 4) continue;
      const Shape& in = ShapeOf(m.inputs[0]);
      // An average pool of one window over the whole picture is the mean too.
      const bool whole_pool = m.kind == Node::kPool && m.pool_mode == 1 && m.act == net::kNone &&
                              m.kh == in[1] && m.kw == in[2] && m.pad_top == 0 && m.pad_left == 0;
      if (m.kind != Node::kMean && !whole_pool) continue;
      const int c1 = PixelConvReading(m.output);
      if (c1 < 0) continue;
      // The second layer is optional: the search repeats on the first layer's output and gives -1
      // when something else follows.
      const int c2 = PixelConvReading(nodes_[c1].output);
      Node& last = nodes_[c2 >= 0 ? c2 : c1];
      // Copying the last convolution keeps its output tensor and operator index; the fields that
      // describe the layers are then replaced.
      Node gate = last;
      gate.kind = Node::kGate;
      gate.inputs = m.inputs;
      gate.weights = nodes_[c1].weights;
      gate.bias = nodes_[c1].bias;
      gate.hidden = ShapeOf(nodes_[c1].output)[3];
      gate.act = nodes_[c1].act;
      gate.layers = c2 >= 0 ? 2 : 1;
      if (c2 >= 0) {
        gate.weights2 = nodes_[c2].weights;
        gate.bias2 = nodes_[c2].bias;
        gate.act2 = nodes_[c2].act;
      }
      gate.name = m.name + "+" + nodes_[c1].name + (c2 >= 0 ? "+" + nodes_[c2].name : "");
      // With one layer, `last` is the same node as c1, so it is marked dead first and then
      // replaced by the live gate.
      m.alive = false;
      nodes_[c1].alive = false;
      last = std::move(gate);
      last.alive = true;
    }
  }

  // A multiply by a per-channel gate whose product only a convolution reads is folded into
  // that convolution, which scales its input channels.
  void FuseChannelScales() {
    for (Node& n : nodes_) {
      if (!n.alive || n.kind != Node::kConv || n.scale >= 0) continue;
      const int t = n.inputs[0];
      const int p = Producer(t);
      if (p < 0 || consumers_[t] != 1 || IsGraphOutput(t)) continue;
      const Node& m = nodes_[p];
      // The product must be a plain multiply by a computed operand of one value per channel. A
      // constant operand leaves a single input and fails the size test.
      if (m.kind != Node::kBinary || m.binary_op != 1 || m.act != net::kNone || m.inputs.size() != 2 ||
          m.b_count != ShapeOf(t).back()) {
        continue;
      }
      // The convolution reads the unscaled picture and receives the factors as an extra input. It
      // may hold a residual as well.
      n.inputs[0] = m.inputs[0];
      n.scale = m.inputs[1];
      n.name = m.name + "+" + n.name;
      nodes_[p].alive = false;
    }
  }

  // Blob and description building.
  uint64_t AddConstant(const std::vector<float>& values) {
    // Rounds the end of the blob up to a multiple of 64: a blob of 100 bytes puts the next
    // constant at 128. The gap is filled with zeros.
    size_t offset = (graph_->blob.size() + kBlobAlignment - 1) / kBlobAlignment * kBlobAlignment;
    // An empty constant still gets one float, so no buffer has size zero.
    graph_->blob.resize(offset + std::max<size_t>(values.size(), 1) * sizeof(float), 0);
    if (!values.empty()) std::memcpy(graph_->blob.data() + offset, values.data(), values.size() * sizeof(float));
    const uint64_t id = kFirstConstantId + constants_.size();
    Json::Value c;
    c["id"] = Json::UInt64(id);
    c["size"] = Json::UInt64(std::max<size_t>(values.size(), 1) * sizeof(float));
    c["offset"] = Json::UInt64(offset);
    constants_.append(c);
    return id;
  }

  // Tensors whose lives (first to last launch that names them) do not overlap share one
  // buffer, the largest free one that fits or else the largest free one, grown; a launch never
  // gets a buffer that one of its own tensors holds. Rewrites the kernels' ids; returns the
  // shared buffers.
  Json::Value ShareMutants(const Json::Value& mutants) {
    // Works from the finished launch list, so it must run after the last launch is recorded and
    // before the kernels are copied into the description.
    std::map<uint64_t, uint64_t> size;
    for (const Json::Value& mu : mutants) size[mu["id"].asUInt64()] = mu["size"].asUInt64();
    std::map<uint64_t, std::pair<Json::ArrayIndex, Json::ArrayIndex>> life;
    for (Json::ArrayIndex k = 0; k < kernels_.size(); ++k) {
      for (const Json::Value& a : kernels_[k]["arguments"]) {
        if (a["type"].asString() != "BUFFER" || size.count(a["mem_id"].asUInt64()) == 0) continue;
        const uint64_t id = a["mem_id"].asUInt64();
        // The first launch that names a tensor opens its life, and each later one extends it. A
        // concatenation output written by several copies is therefore held from the first copy on.
        auto [it, fresh] = life.emplace(id, std::make_pair(k, k));
        if (!fresh) it->second.second = k;
      }
    }
    struct Slot {
      uint64_t size;
      Json::ArrayIndex free_after;  // the last launch of its current tensor
    };
    std::vector<Slot> slots;
    std::map<uint64_t, size_t> slot_of;
    for (Json::ArrayIndex k = 0; k < kernels_.size(); ++k) {
      for (const auto& [id, span] : life) {
        if (span.first != k) continue;
        int best = -1;
        for (size_t i = 0; i < slots.size(); ++i) {
          // A tensor last read by launch k still holds its buffer during k, so its slot becomes
          // available at k + 1.
          if (slots[i].free_after >= k) continue;
          const bool fits = slots[i].size >= size[id];
          const bool best_fits = best >= 0 && slots[best].size >= size[id];
          // With free slots of 100 and 300 bytes, a request for 50 takes the 100, one for 200
          // takes the 300, and one for 400 takes the 300 and grows it to 400. Growing the largest
          // adds the fewest bytes.
          if (best < 0 || (fits && (!best_fits || slots[i].size < slots[best].size)) ||
              (!fits && !best_fits && slots[i].size > slots[best].size)) {
            best = static_cast<int>(i);
          }
        }
        if (best < 0) {
          slots.push_back({size[id], span.second});
          best = static_cast<int>(slots.size() - 1);
        }
        slots[best].size = std::max(slots[best].size, size[id]);
        slots[best].free_after = span.second;
        slot_of[id] = static_cast<size_t>(best);
      }
    }
    for (Json::Value& kernel : kernels_) {
      for (Json::Value& a : kernel["arguments"]) {
        if (a["type"].asString() == "BUFFER" && slot_of.count(a["mem_id"].asUInt64()) != 0) {
          // The new ids reuse the range of the old ones, so each argument is rewritten once; a
          // second pass could take a new id for an old one.
          a["mem_id"] = Json::UInt64(kFirstMutantId + slot_of[a["mem_id"].asUInt64()]);
        }
      }
    }
    Json::Value shared(Json::arrayValue);
    for (size_t i = 0; i < slots.size(); ++i) {
      Json::Value mu;
      mu["id"] = Json::UInt64(kFirstMutantId + i);
      mu["size"] = Json::UInt64(slots[i].size);
      shared.append(mu);
    }
    return shared;
  }

  // A scratch buffer of `floats` floats, not initialised.
  uint64_t AddScratch(uint64_t floats) {
    const uint64_t id = kFirstScratchId + scratch_.size();
    Json::Value mu;
    mu["id"] = Json::UInt64(id);
    mu["size"] = Json::UInt64(std::max<uint64_t>(floats, 1) * 4);
    scratch_.append(mu);
    return id;
  }

  // One kernel argument: a buffer with its id, or a scalar. `tensor` is set for model tensors so
  // that Launch can note their memory as used. Integers also travel in the double, which
  // represents every 32-bit value exactly.
  struct Arg {
    bool buffer;
    uint64_t id = 0;
    int tensor = -1;
    bool is_float = false;
    double value = 0;
  };
  static Arg I(int64_t v) { return Arg{false, 0, -1, false, static_cast<double>(v)}; }
  static Arg F(float v) { return Arg{false, 0, -1, true, v}; }
  // Resolves the id at once, so output bindings must be registered before any launch that names
  // the tensor.
  Arg T(int tensor) const { return Arg{true, IdOf(tensor), tensor, false, 0}; }
  static Arg C(uint64_t id) { return Arg{true, id, -1, false, 0}; }

  // A tensor bound to a graph output uses that binding's id; any other gets one derived from its
  // root, so reshaped tensors name the same buffer.
  uint64_t IdOf(int tensor) const {
    const int r = root_[tensor];
    auto it = bound_.find(r);
    if (it != bound_.end()) return it->second;
    return kFirstMutantId + static_cast<uint64_t>(r);
  }

  // Appends one dispatch. The argument order is the kernel's parameter order, and g values are
  // work-group counts. The running number makes the unique id distinct when the same entry is
  // launched again, as in n003_Conv and n007_Conv.
  void Launch(const std::string& entry, std::vector<Arg> args, uint64_t gx, uint64_t gy, uint64_t gz) {
    Json::Value k;
    const std::string uid = fmt::format("n{:03}_{}", kernels_.size(), entry);
    k["unique_id"] = uid;
    k["entry"] = entry;
    for (int i = 0; i < 3; ++i) k["local_size"].append(1);
    k["group_size"].append(Json::UInt64(gx));
    k["group_size"].append(Json::UInt64(gy));
    k["group_size"].append(Json::UInt64(gz));
    // Every launch after the first carries a barrier, since it may read what earlier launches
    // wrote.
    if (!kernels_.empty()) k["barrier"] = true;
    for (size_t i = 0; i < args.size(); ++i) {
      const Arg& a = args[i];
      Json::Value j;
      if (a.buffer) {
        j["type"] = "BUFFER";
        j["mem_id"] = Json::UInt64(a.id);
        if (a.tensor >= 0) used_.insert(root_[a.tensor]);
        // Ids below the tensor range are the call's own memories. Each use is recorded with its
        // kernel and argument index, so an output that is also read later has several entries. The
        // binding's shape must already be registered, or at() throws.
        if (a.id < kFirstMutantId) {
          Json::Value b;
          b["id"] = Json::UInt64(a.id);
          b["arg_index"] = static_cast<Json::UInt>(i);
          b["kernel"] = uid;
          for (int64_t d : binding_shapes_.at(a.id)) b["shape"].append(Json::Int64(d));
          (a.id == kInputId ? inputs_ : outputs_).append(b);
        }
      } else {
        j["type"] = "SCALAR";
        j["type_size"] = 4;
        j["dtype"] = a.is_float ? "float" : "int32";
        if (a.is_float) {
          j["data"] = a.value;
        } else {
          j["data"] = static_cast<Json::Int>(a.value);
        }
      }
      k["arguments"].append(j);
    }
    kernels_.append(k);
    graph_->launches.push_back(entry);
  }

  // Rounds up, so a partial group still gets launched: 65 items at 64 per group need 2.
  static uint64_t Groups(int64_t n, int64_t per) { return static_cast<uint64_t>((n + per - 1) / per); }

  // Weights [O][KH][KW][I] in blocks of kConvBlock output channels.
  static std::vector<float> ConvLayout(const std::vector<float>& w, int o, int kh, int kw, int ci) {
    // The result is indexed [block][y][x][input channel][lane]. With a block of 4, for example,
    // output channel 6 would land in block 6 / 4 = 1, lane 2. Lanes past the last output channel
    // stay zero.
    const int blocks = (o + net::kConvBlock - 1) / net::kConvBlock;
    std::vector<float> out(static_cast<size_t>(blocks) * kh * kw * ci * net::kConvBlock, 0.0f);
    for (int oc = 0; oc < o; ++oc) {
      const int b = oc / net::kConvBlock;
      const int j = oc % net::kConvBlock;
      for (int y = 0; y < kh; ++y) {
        for (int x = 0; x < kw; ++x) {
          for (int i = 0; i < ci; ++i) {
            out[((((static_cast<size_t>(b) * kh + y) * kw + x) * ci + i) * net::kConvBlock) + j] =
                w[((static_cast<size_t>(oc) * kh + y) * kw + x) * ci + i];
          }
        }
      }
    }
    return out;
  }

  // Arguments are appended in a fixed order per kernel: buffers first, optional ones between the
  // fixed ones, then the scalars. Changing the order here means changing the kernel too. Constants
  // are added as the arguments are built, so their ids follow the same order.
  bool EmitNode(const Node& n) {
    const Shape& out = ShapeOf(n.output);
    switch (n.kind) {
      case Node::kConv: {
        const Shape& in = ShapeOf(n.inputs[0]);
        const int cin = static_cast<int>(in[3]);
        const int cout = static_cast<int>(out[3]);
        const int blocks = (cout + net::kConvBlock - 1) / net::kConvBlock;
        // The bias is padded to whole blocks, matching the zero lanes of the weights.
        std::vector<float> bias(static_cast<size_t>(blocks) * net::kConvBlock, 0.0f);
        std::copy(n.bias.begin(), n.bias.end(), bias.begin());
        const uint64_t w = AddConstant(ConvLayout(n.weights, cout, n.kh, n.kw, cin));
        const uint64_t b = AddConstant(bias);
        max_cin_ = std::max(max_cin_, cin);
        std::vector<Arg> args = {T(n.inputs[0]), C(w), C(b), C(kZerosPlaceholder)};
        if (n.scale >= 0) args.push_back(T(n.scale));
        if (n.residual >= 0) args.push_back(T(n.residual));
        args.push_back(T(n.output));
        for (int64_t v : {in[1], in[2], in[3], out[1], out[2], out[3]}) args.push_back(I(v));
        for (int v : {n.kh, n.kw, n.sh, n.sw, n.pad_top, n.pad_left, n.dh, n.dw, n.act}) args.push_back(I(v));
        if (n.residual >= 0) args.push_back(I(n.residual_channels));
        // Counts one multiply-add per output element, window position and input channel.
        graph_->multiply_adds += static_cast<uint64_t>(out[1] * out[2] * out[3]) * n.kh * n.kw * cin;
        // The optional inputs select one of four entries: Conv, ConvAdd, ConvScaled or
        // ConvScaledAdd.
        const std::string entry = std::string(n.scale >= 0 ? "ConvScaled" : "Conv") + (n.residual >= 0 ? "Add" : "");
        Launch(entry, std::move(args), Groups(out[2], net::kConvPixels),
               static_cast<uint64_t>(out[1]), static_cast<uint64_t>(blocks));
        return true;
      }
      case Node::kDepthwiseConv: {
        const Shape& in = ShapeOf(n.inputs[0]);
        const int c = static_cast<int>(in[3]);
        const int cout = static_cast<int>(out[3]);
        const int blocks = (cout + net::kConvBlock - 1) / net::kConvBlock;
        std::vector<float> bias(static_cast<size_t>(blocks) * net::kConvBlock, 0.0f);
        std::copy(n.bias.begin(), n.bias.end(), bias.begin());
        max_cin_ = std::max(max_cin_, c);
        // Each work-group's depthwise outputs: kConvPixels x c floats.
        std::vector<Arg> args = {T(n.inputs[0]), C(AddConstant(n.dw_weights)), C(AddConstant(n.dw_bias)),
                                 C(AddConstant(ConvLayout(n.weights, cout, 1, 1, c))), C(AddConstant(bias)),
                                 C(kZerosPlaceholder),
                                 C(AddScratch(static_cast<uint64_t>(out[1]) * Groups(out[2], net::kConvPixels) *
                                              net::kConvPixels * c))};
        if (n.residual >= 0) args.push_back(T(n.residual));
        args.push_back(T(n.output));
        for (int64_t v : {in[1], in[2], in[3], out[1], out[2]}) args.push_back(I(v));
        for (int v : {n.kh, n.kw, n.sh, n.sw, n.pad_top, n.pad_left, n.dh, n.dw, n.dw_act, cout, n.act}) {
          args.push_back(I(v));
        }
        if (n.residual >= 0) args.push_back(I(n.residual_channels));
        graph_->multiply_adds += static_cast<uint64_t>(out[1] * out[2] * c) * (n.kh * n.kw + cout);
        // The group count in z is 1, so unlike the plain convolution, one group covers all output
        // channels of its pixels.
        Launch(n.residual >= 0 ? "DepthwiseConvAdd" : "DepthwiseConv", std::move(args),
               Groups(out[2], net::kConvPixels), static_cast<uint64_t>(out[1]), 1);
        return true;
      }
      case Node::kGate: {
        const Shape& in = ShapeOf(n.inputs[0]);
        const uint64_t w1 = AddConstant(n.weights), b1 = AddConstant(n.bias);
        // With a single layer the second pair of buffers repeats the first, which keeps the
        // argument list the same; `layers` tells the kernel which case it has.
        const uint64_t w2 = n.layers == 2 ? AddConstant(n.weights2) : w1;
        const uint64_t b2 = n.layers == 2 ? AddConstant(n.bias2) : b1;
        const int64_t cout = out[3];
        graph_->multiply_adds += static_cast<uint64_t>(in[3] * n.hidden + (n.layers == 2 ? n.hidden * cout : 0));
        // The scratch has room for the input channels' means plus the first layer's outputs.
        // Everything runs in one work-group.
        Launch("Gate", {T(n.inputs[0]), C(w1), C(b1), C(w2), C(b2),
                        C(AddScratch(static_cast<uint64_t>(in[3] + n.hidden))), T(n.output),
                        I(in[1] * in[2]), I(in[3]), I(n.hidden), I(cout), I(n.act), I(n.act2), I(n.layers)},
               1, 1, 1);
        return true;
      }
      case Node::kDepthwise: {
        const Shape& in = ShapeOf(n.inputs[0]);
        std::vector<Arg> args = {T(n.inputs[0]), C(AddConstant(n.weights)), C(AddConstant(n.bias))};
        if (n.residual >= 0) args.push_back(T(n.residual));
        args.push_back(T(n.output));
        for (int64_t v : {in[1], in[2], in[3], out[1], out[2]}) args.push_back(I(v));
        for (int v : {n.kh, n.kw, n.sh, n.sw, n.pad_top, n.pad_left, n.dh, n.dw, n.act}) args.push_back(I(v));
        if (n.residual >= 0) args.push_back(I(n.residual_channels));
        graph_->multiply_adds += static_cast<uint64_t>(out[1] * out[2] * out[3]) * n.kh * n.kw;
        Launch(n.residual >= 0 ? "DepthwiseAdd" : "Depthwise", std::move(args), 1,
               static_cast<uint64_t>(out[1]), 1);
        return true;
      }
      case Node::kTransposeConv: {
        const Shape& in = ShapeOf(n.inputs[0]);
        const int cin = static_cast<int>(in[3]);
        const int cout = static_cast<int>(out[3]);
        // [O][KH][KW][I] to [KH][KW][O][I].
        std::vector<float> w(n.weights.size());
        // Moves the window position outermost, so the weights that join all inputs to all outputs
        // at one position lie together.
        for (int o = 0; o < cout; ++o)
          for (int y = 0; y < n.kh; ++y)
            for (int x = 0; x < n.kw; ++x)
              for (int i = 0; i < cin; ++i)
                w[((static_cast<size_t>(y) * n.kw + x) * cout + o) * cin + i] =
                    n.weights[((static_cast<size_t>(o) * n.kh + y) * n.kw + x) * cin + i];
        std::vector<Arg> args = {T(n.inputs[0]), C(AddConstant(w)), C(AddConstant(n.bias)), T(n.output)};
        for (int64_t v : {in[1], in[2], in[3], out[1], out[2], out[3]}) args.push_back(I(v));
        for (int v : {n.kh, n.kw, n.sh, n.sw, n.pad_top, n.pad_left, n.act}) args.push_back(I(v));
        // A transposed convolution spreads each input pixel over the window, so the count starts
        // from input elements.
        graph_->multiply_adds += static_cast<uint64_t>(in[1] * in[2] * cin) * cout * n.kh * n.kw;
        Launch("TransposeConv", std::move(args), 1, static_cast<uint64_t>(out[1]), 1);
        return true;
      }
      case Node::kPool: {
        const Shape& in = ShapeOf(n.inputs[0]);
        std::vector<Arg> args = {T(n.inputs[0]), T(n.output)};
        for (int64_t v : {in[1], in[2], in[3], out[1], out[2]}) args.push_back(I(v));
        for (int v : {n.kh, n.kw, n.sh, n.sw, n.pad_top, n.pad_left, n.pool_mode, n.act}) args.push_back(I(v));
        Launch("Pool", std::move(args), 1, static_cast<uint64_t>(out[1]), 1);
        return true;
      }
      case Node::kMean: {
        const Shape& in = ShapeOf(n.inputs[0]);
        Launch("Mean", {T(n.inputs[0]), T(n.output), I(in[1] * in[2]), I(in[3])}, Groups(in[3], 64), 1, 1);
        return true;
      }
      case Node::kBinary: {
        const int64_t count = ElementCount(out);
        // One input means that the second operand was constant and still has to be placed in the
        // blob.
        const Arg b = n.inputs.size() == 2 ? T(n.inputs[1]) : C(AddConstant(n.operand));
        Launch("Binary", {T(n.inputs[0]), b, T(n.output), I(count), I(n.b_count), I(n.binary_op), I(n.act)},
               Groups(count, net::kElementsPerGroup), 1, 1);
        return true;
      }
      case Node::kActivation: {
        const int64_t count = ElementCount(out);
        Launch("Activation", {T(n.inputs[0]), T(n.output), I(count), I(n.act)},
               Groups(count, net::kElementsPerGroup), 1, 1);
        return true;
      }
      case Node::kPad: {
        const Shape& in = ShapeOf(n.inputs[0]);
        Launch("Pad", {T(n.inputs[0]), T(n.output), I(in[1]), I(in[2]), I(in[3]), I(out[2]), I(out[3]),
                       I(n.pad_top), I(n.pad_left), I(n.pad_front)},
               1, static_cast<uint64_t>(out[1]), 1);
        return true;
      }
      case Node::kResize: {
        const Shape& in = ShapeOf(n.inputs[0]);
        Launch("Resize", {T(n.inputs[0]), T(n.output), I(in[1]), I(in[2]), I(in[3]), I(out[2]),
                          F(n.scale_y), F(n.scale_x), I(n.half_pixel)},
               1, static_cast<uint64_t>(out[1]), 1);
        return true;
      }
      case Node::kDepthToSpace: {
        const Shape& in = ShapeOf(n.inputs[0]);
        Launch("DepthToSpace", {T(n.inputs[0]), T(n.output), I(in[2]), I(in[3]), I(n.block)}, 1,
               static_cast<uint64_t>(out[1]), 1);
        return true;
      }
      case Node::kConcat: {
        // Treats every tensor as `outer` rows: joining [1,8,8,16] and [1,8,8,32] on axis 3 gives
        // 64 rows of 48 values, filled by a copy of 16 at offset 0 and a copy of 32 at offset 16.
        int64_t outer = 1;
        for (int d = 0; d < n.axis; ++d) outer *= out[d];
        int64_t out_inner = 1;
        for (size_t d = n.axis; d < out.size(); ++d) out_inner *= out[d];
        int64_t offset = 0;
        for (int t : n.inputs) {
          const int64_t inner = ElementCount(ShapeOf(t)) / std::max<int64_t>(outer, 1);
          if (outer > 0 && inner > 0) {
            Launch("CopyRows", {T(t), T(n.output), I(inner), I(out_inner), I(offset)}, 1,
                   static_cast<uint64_t>(outer), 1);
          }
          // The copies write separate parts of each row, and the offset moves on even when an
          // empty input launches nothing.
          offset += inner;
        }
        return true;
      }
    }
    return true;
  }

  // Anchor centres (x, y) of the detector, cells row-major, the anchors of a cell together.
  bool Anchors(int64_t height, int64_t width, std::vector<float>* centres) {
    // Neighbouring equal strides form one grid with two anchors per cell for each of them. For a
    // 128x128 input, strides 8,16,16,16 give 16 * 16 * 2 = 512 anchors and then 8 * 8 * 6 = 384,
    // together 896.
    const std::vector<int>& strides = options_.anchor_strides;
    for (size_t i = 0; i < strides.size();) {
      const int stride = strides[i];
      if (stride < 1) return Fail(fmt::format("anchor stride {} is below 1", stride));
      size_t j = i;
      while (j < strides.size() && strides[j] == stride) ++j;
      const int per_cell = static_cast<int>(2 * (j - i));
      const int64_t rows = (height + stride - 1) / stride;
      const int64_t cols = (width + stride - 1) / stride;
      for (int64_t y = 0; y < rows; ++y) {
        for (int64_t x = 0; x < cols; ++x) {
          for (int a = 0; a < per_cell; ++a) {
            // Centres are fractions of the picture, so the first cell of a grid with 16 columns
            // lies at 0.5 / 16 = 0.03125.
            centres->push_back((static_cast<float>(x) + 0.5f) / static_cast<float>(cols));
            centres->push_back((static_cast<float>(y) + 0.5f) / static_cast<float>(rows));
          }
        }
      }
      i = j;
    }
    return true;
  }

  // The raw rows with the box replaced by the one of the keypoints at `centre` (x column) and
  // `centre` + 2, still as offsets from the anchor in input pixels, for DecodeBoxes. Two 1x1
  // convolutions over the rows as pixels: the first splits every value v into relu(v) and
  // relu(-v), so the second can take v and |v| as sums.
  Arg BoxFromKeypoints(int boxes, int64_t count, int coords, int centre) {
    // Two outputs per coordinate for its positive and negative halves, plus four for the two
    // signed distances along x and y.
    const int split = 2 * coords + 4;
    std::vector<float> w1(static_cast<size_t>(split) * coords, 0.0f);  // [cout][cin]
    auto at1 = [&](int o, int i) -> float& { return w1[static_cast<size_t>(o) * coords + i]; };
    for (int j = 0; j < coords; ++j) {
      at1(2 * j, j) = 1.0f;
      at1(2 * j + 1, j) = -1.0f;
    }
    // After relu, one of each pair is zero and the other is the absolute value. A centre at
    // (10,20) and an edge point at (13,16) give 6 and 0 for x, then 0 and 8 for y.
    for (int axis = 0; axis < 2; ++axis) {  // twice the edge point's distance along x, then y
      const int o = 2 * coords + 2 * axis;
      at1(o, centre + 2 + axis) = 2.0f;
      at1(o, centre + axis) = -2.0f;
      at1(o + 1, centre + 2 + axis) = -2.0f;
      at1(o + 1, centre + axis) = 2.0f;
    }
    std::vector<float> w2(static_cast<size_t>(coords) * split, 0.0f);
    auto at2 = [&](int o, int i) -> float& { return w2[static_cast<size_t>(o) * split + i]; };
    for (int j = 0; j < coords; ++j) {
      // The box centre is taken from the centre keypoint, and the keypoints themselves are copied,
      // each as relu(v) - relu(-v) = v.
      const int from = j < 2 ? centre + j : j;
      // Width and height both get the sum of the four distance terms, 6 + 8 = 14 in the example
      // above, so the box is square.
      if (j == 2 || j == 3) {
        for (int i = 2 * coords; i < split; ++i) at2(j, i) = 1.0f;
      } else {
        at2(j, 2 * from) = 1.0f;
        at2(j, 2 * from + 1) = -1.0f;
      }
    }
    const uint64_t halves = AddScratch(static_cast<uint64_t>(count) * split);
    const uint64_t rows = AddScratch(static_cast<uint64_t>(count) * coords);
    RowConv(T(boxes), halves, w1, coords, split, count, net::kRelu);
    RowConv(C(halves), rows, w2, split, coords, count, net::kNone);
    return C(rows);
  }

  // A 1x1 convolution of `count` rows of `cin` values into rows of `cout` (weights [cout][cin]).
  void RowConv(Arg in, uint64_t out, const std::vector<float>& weights, int cin, int cout, int64_t count, int act) {
    // Builds the same argument list as a plain kConv node, for a picture one row high and `count`
    // pixels wide with window 1, stride 1, no padding and dilation 1. A change to the Conv
    // arguments must be made in both places.
    const int blocks = (cout + net::kConvBlock - 1) / net::kConvBlock;
    std::vector<float> bias(static_cast<size_t>(blocks) * net::kConvBlock, 0.0f);
    max_cin_ = std::max(max_cin_, cin);
    std::vector<Arg> args = {in, C(AddConstant(ConvLayout(weights, cout, 1, 1, cin))), C(AddConstant(bias)),
                             C(kZerosPlaceholder), C(out)};
    for (int64_t v : {int64_t{1}, count, int64_t{cin}, int64_t{1}, count, int64_t{cout}}) args.push_back(I(v));
    for (int v : {1, 1, 1, 1, 0, 0, 1, 1, act}) args.push_back(I(v));
    graph_->multiply_adds += static_cast<uint64_t>(count) * cin * cout;
    Launch("Conv", std::move(args), Groups(count, net::kConvPixels), 1, static_cast<uint64_t>(blocks));
  }

  // Validates the model's ends, registers the bindings, records all launches and then resolves the
  // ids that had to wait. Bindings come first because tensor arguments look up their id as they
  // are made.
  bool Emit() {
    const int input = m_.inputs[0];
    const Shape& in = ShapeOf(input);
    if (in.size() != 4 || in[0] != 1 || in[3] != 3 || m_.tensors[input].type != kFloat32 ||
        IsConstant(input)) {
      return Fail(fmt::format("the input {} has shape {}; a float picture [1,H,W,3] is supported",
                              m_.tensors[input].name, ShapeText(in)));
    }
    // The caller's picture is planar, while the layers work on [1,H,W,3]; the NetInput launch
    // writes the latter.
    binding_shapes_[kInputId] = {1, 3, in[1], in[2]};
    const bool detector = !options_.anchor_strides.empty();
    int boxes = -1, scores = -1;
    if (detector) {
      if (m_.outputs.size() != 2) return Fail("a detector needs two outputs: boxes and scores");
      for (int t : m_.outputs) {
        const Shape& s = ShapeOf(t);
        if (s.size() != 3 || s[0] != 1) {
          return Fail(fmt::format("detector output {} has shape {}; [1,N,K] is supported",
                                  m_.tensors[t].name, ShapeText(s)));
        }
        (s[2] == 1 ? scores : boxes) = t;
      }
      if (boxes < 0 || scores < 0 || ShapeOf(boxes)[1] != ShapeOf(scores)[1] ||
          ShapeOf(boxes)[2] < 4 || ShapeOf(boxes)[2] % 2 != 0) {
        return Fail("the detector's outputs are not boxes [1,N,4+2k] and scores [1,N,1]");
      }
      // Box from keypoint k reads keypoints k and k + 1 after the four box values: k = 0 needs 4 +
      // 2 * 2 = 8 coordinates.
      const int64_t needed = 4 + 2 * (int64_t{options_.box_from_keypoints} + 2);
      if (options_.box_from_keypoints >= 0 && ShapeOf(boxes)[2] < needed) {
        return Fail(fmt::format("the box from keypoints {} and {} needs {} coordinates, the model has {}",
                                options_.box_from_keypoints, options_.box_from_keypoints + 1, needed,
                                ShapeOf(boxes)[2]));
      }
    }
    uint64_t next_output = kFirstOutputId;
    if (!detector) {
      for (int t : m_.outputs) {
        // An output is written in place by the launch that computes it, so each needs memory of
        // its own. Two outputs that are reshapes of one tensor share a root and are refused.
        const int r = root_[t];
        if (IsConstant(t) || r == root_[input] || bound_.count(r) != 0) {
          return Fail(fmt::format("output {} is a constant, the input or another output",
                                  m_.tensors[t].name));
        }
        const Shape& s = ShapeOf(t);
        // A picture output [1,H,W,1] is also planar [1,1,H,W].
        binding_shapes_[next_output] =
            s.size() == 4 && s[3] == 1 ? Shape{1, 1, s[1], s[2]} : s;
        bound_[r] = next_output++;
      }
    }
    // The kernel receives the width of the input range and its low end; for a range of -1 to 1
    // that is 2 and -1.
    const float scale = options_.input_high - options_.input_low;
    Launch("NetInput", {C(kInputId), T(input), I(in[1] * in[2]), F(scale), F(options_.input_low)},
           Groups(in[1] * in[2], net::kPixelsPerGroup), 1, 1);
    // Node order is execution order. Fusion keeps this valid by placing a merged layer where the
    // later of its parts stood.
    for (const Node& n : nodes_) {
      if (n.alive && !EmitNode(n)) return false;
    }
    if (detector) {
      std::vector<float> centres;
      if (!Anchors(in[1], in[2], &centres)) return false;
      const int64_t count = ShapeOf(boxes)[1];
      // Each anchor holds two numbers. Rows and anchors are matched by position, so their counts
      // have to agree.
      if (static_cast<int64_t>(centres.size()) != 2 * count) {
        return Fail(fmt::format("the anchor strides give {} anchors, the model has {}",
                                centres.size() / 2, count));
      }
      const int coords = static_cast<int>(ShapeOf(boxes)[2]);
      const int centre = 4 + 2 * options_.box_from_keypoints;
      // Detector outputs get their ids here, in the model's order. The raw tensors were never
      // bound, so they stay internal and the final launches write to the bindings.
      for (int t : m_.outputs) {
        binding_shapes_[next_output] = ShapeOf(t);
        const uint64_t id = next_output++;
        if (t == boxes) {
          // Building the box from keypoints records its two launches at this point, ahead of the
          // decoding that reads them.
          const Arg raw = options_.box_from_keypoints >= 0 ? BoxFromKeypoints(boxes, count, coords, centre) : T(boxes);
          Launch("DecodeBoxes", {raw, C(AddConstant(centres)), C(id), I(count), I(ShapeOf(boxes)[2]),
                                 F(1.0f / static_cast<float>(in[2])), F(1.0f / static_cast<float>(in[1]))},
                 Groups(count, net::kAnchorsPerGroup), 1, 1);
        } else {
          // Uses the arguments of an activation node, with the binding as the destination, to turn
          // raw scores into values between 0 and 1.
          Launch("Activation", {T(scores), C(id), I(count), I(net::kLogistic)},
                 Groups(count, net::kElementsPerGroup), 1, 1);
        }
      }
    }
    // The zero row of the convolutions.
    const uint64_t zeros = AddConstant(std::vector<float>(std::max(max_cin_, 16), 0.0f));
    for (Json::Value& k : kernels_) {
      for (Json::Value& a : k["arguments"]) {
        if (a["type"].asString() == "BUFFER" && a["mem_id"].asUInt64() == kZerosPlaceholder) {
          a["mem_id"] = Json::UInt64(zeros);
        }
      }
    }
    Json::Value mutants(Json::arrayValue);
    // Collects each memory root once, however many reshaped tensors named it. Roots bound to
    // outputs are skipped because the caller supplies their memory. Sizes are in bytes, four per
    // element and at least four.
    for (int r : used_) {
      if (bound_.count(r) != 0) continue;
      Json::Value mu;
      mu["id"] = Json::UInt64(kFirstMutantId + r);
      mu["size"] = Json::UInt64(std::max<int64_t>(ElementCount(ShapeOf(r)), 1) * 4);
      mutants.append(mu);
    }
    for (const Json::Value& mu : scratch_) mutants.append(mu);
    // This also rewrites the ids inside `kernels_`, so the kernels may be copied to the
    // description only afterwards.
    mutants = ShareMutants(mutants);
    Json::Value& d = graph_->description;
    d = Json::Value(Json::objectValue);
    d["kernels"] = kernels_;
    d["constants"] = constants_;
    d["mutants"] = mutants;
    d["bin"] = options_.bin;
    d["inputs"] = inputs_;
    // The runner hands the call's output memories out in the order in which the ids first
    // appear: sorted by id, that is the model's order of outputs.
    std::vector<Json::Value> bindings(outputs_.begin(), outputs_.end());
    // The sort is stable, so several uses of one output stay in launch order.
    std::stable_sort(bindings.begin(), bindings.end(), [](const Json::Value& a, const Json::Value& b) {
      return a["id"].asUInt64() < b["id"].asUInt64();
    });
    d["outputs"] = Json::Value(Json::arrayValue);
    for (Json::Value& b : bindings) d["outputs"].append(std::move(b));
    return true;
  }

  // The last id before the constants. It can be told from a real buffer as long as fewer than
  // 499999 scratch buffers are made.
  static constexpr uint64_t kZerosPlaceholder = kFirstConstantId - 1;

  const Model& m_;
  const ConverterOptions& options_;
  ConvertedGraph* graph_;
  std::string* error_;
  // Indexed by tensor; a value is present when the tensor is a known float constant, whether read
  // from the model or folded.
  std::vector<std::optional<std::vector<float>>> floats_;
  std::vector<std::optional<std::vector<int64_t>>> ints_;
  // For each tensor, the tensor whose memory it uses: itself, or the source of a reshape.
  std::vector<int> root_;
  // Filled once before lowering and not updated by fusion; the passes stay correct because a
  // merged layer takes over the output tensor, and with it that tensor's count.
  std::vector<int> consumers_;
  std::vector<Node> nodes_;
  std::map<int, uint64_t> bound_;  // root tensor to output binding id
  std::map<uint64_t, Shape> binding_shapes_;
  // Roots named by some launch. Tensors that fusion has bypassed never get here and so receive no
  // memory.
  std::set<int> used_;
  std::set<int> other_constants_;  // constants of types no layer reads as floats
  Json::Value kernels_{Json::arrayValue};
  Json::Value scratch_{Json::arrayValue};
  Json::Value constants_{Json::arrayValue};
  Json::Value inputs_{Json::arrayValue};
  Json::Value outputs_{Json::arrayValue};
  // The widest convolution input seen so far, which sets the length of the zero buffer.
  int max_cin_ = 0;
};

}  // namespace

// Decodes a dense float32 or float16 constant by its byte length, not its shape, and drops an
// incomplete last element. On failure `values` is left empty and `error` says why.
bool ConstantFloats(const ModelTensor& tensor, std::vector<float>* values, std::string* error) {
  values->clear();
  if (tensor.sparsity != nullptr) {
    *error = "a sparse constant is read through its DENSIFY";
    return false;
  }
  const size_t n = tensor.data.size();
  if (tensor.type == kFloat32) {
    values->resize(n / 4);
    std::memcpy(values->data(), tensor.data.data(), values->size() * 4);
    return true;
  }
  if (tensor.type == kFloat16) {
    values->resize(n / 2);
    for (size_t i = 0; i < values->size(); ++i) {
      uint16_t h;
      std::memcpy(&h, tensor.data.data() + 2 * i, 2);
      (*values)[i] = HalfToFloat(h);
    }
    return true;
  }
  *error = fmt::format("type {} is not a float type", tensor.type);
  return false;
}

// Clears the result first, because the converter appends to its blob, launch list and operation
// count. After a failure the graph may hold part of these; the description is filled only at the
// end of a successful run.
bool ConvertModel(const Model& model, const ConverterOptions& options, ConvertedGraph* graph,
                  std::string* error) {
  *graph = ConvertedGraph();
  Converter converter(model, options, graph, error);
  return converter.Run();
}

}  // namespace varkon::model_converter
