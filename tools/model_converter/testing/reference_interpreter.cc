/*
 * Computes a model file's outputs on the CPU with plain loops, as expected values to compare
 * against. RunReference verifies the file, seeds the value map with the input and runs the first
 * graph's operators in file order. Each operator fetches its inputs through Get, which takes an
 * earlier result or decodes a constant, and stores its result in the same map. Values are held as
 * float whatever their stored type, and images are laid out as batch, height, width, channels. The
 * first failure sets the error text and stops the run.
 */
#include "tools/model_converter/testing/reference_interpreter.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>

#include <flatbuffers/flatbuffers.h>

#include "model_generated.h"

namespace varkon::model_converter::testing {
namespace {

using Shape = std::vector<int64_t>;

// Number of elements; an empty shape counts as a scalar with 1 element, and a zero dimension gives
// 0.
int64_t Count(const Shape& s) {
  int64_t n = 1;
  for (int64_t d : s) n *= d;
  return n;
}

// Fused activation by its code in the operator's options. Code 0, like any code without a case
// here, leaves the value unchanged.
float Act(float x, int code) {
  switch (code) {
    case 1:
      return std::max(x, 0.0f);
    case 2:
      return std::min(std::max(x, -1.0f), 1.0f);
    case 3:
      return std::min(std::max(x, 0.0f), 6.0f);
    case 4:
      return std::tanh(x);
    default:
      return x;
  }
}

// Leading padding and output size of a window along one axis.
void Same(int64_t in, int64_t k, int64_t stride, int64_t dilation, bool same, int64_t* out,
          int64_t* before) {
  // Extent of the kernel with its dilation gaps: k = 3 with dilation 2 covers 5 cells.
  const int64_t span = (k - 1) * dilation + 1;
  // Without same padding the window must fit entirely inside the input: in = 5, span 3, stride 2
  // gives (5 - 3) / 2 + 1 = 2 positions.
  if (same) {
    *out = (in + stride - 1) / stride;
    // Padding needed for the last window to fit. With in = 4, span 3, stride 2 the output is 2 and
    // the total 1 * 2 + 3 - 4 = 1, so before is 0 and the odd cell goes to the end. The clamp
    // covers strides larger than the span, where the total would be negative.
    const int64_t total = std::max<int64_t>((*out - 1) * stride + span - in, 0);
    *before = total / 2;
  } else {
    *out = (in - span) / stride + 1;
    *before = 0;
  }
}

// State of one run. The pointers m and g refer into the caller's file bytes, which must outlive
// this object.
struct Interpreter {
  const model::Model* m;
  const model::SubGraph* g;
  // Keyed by tensor index: the graph input, finished operator results and constants already
  // decoded.
  std::map<int, RefTensor> values;
  std::string* error;

  // Returns false so that a caller can record the reason and leave in one statement.
  bool Fail(const std::string& why) {
    *error = why;
    return false;
  }

  Shape ShapeOf(int t) const {
    const auto* s = g->tensors()->Get(t)->shape();
    return s == nullptr ? Shape() : Shape(s->begin(), s->end());
  }

  // Constants straight from the file's buffers.
  bool Constant(int t, RefTensor* out) {
    const model::Tensor* tensor = g->tensors()->Get(t);
    const model::Buffer* buffer = m->buffers()->Get(tensor->buffer());
    // A tensor without data is not a constant. This returns false without an error text; Get
    // supplies the message.
    if (buffer->data() == nullptr || buffer->data()->size() == 0) return false;
    const uint8_t* data = buffer->data()->data();
    const size_t size = buffer->data()->size();
    out->shape = ShapeOf(t);
    out->values.clear();
    // Values in stored order, converted to float. For a dense tensor this is already the final
    // order; for a sparse one Dense still has to place them.
    std::vector<float> stored;
    switch (tensor->type()) {
      case 0:
        stored.resize(size / 4);
        std::memcpy(stored.data(), data, size);
        break;
      case 1:
        for (size_t i = 0; i + 1 < size; i += 2) {
          uint16_t h;
          // Copied through memcpy because the byte pointer gives no alignment promise for wider
          // types.
          std::memcpy(&h, data + i, 2);
          stored.push_back(ReferenceHalf(h));
        }
        break;
      case 2:
        for (size_t i = 0; i + 3 < size; i += 4) {
          int32_t v;
          std::memcpy(&v, data + i, 4);
          // Whole numbers are exact in a float up to 2^24, which is ample for paddings and axes.
          stored.push_back(static_cast<float>(v));
        }
        break;
      default:
        return false;
    }
    if (tensor->sparsity() == nullptr) {
      out->values = std::move(stored);
      return true;
    }
    return Dense(*tensor->sparsity(), stored, out);
  }

  // Walks the stored order of a sparse tensor: for each position of the traversal, the
  // coordinates of every expanded dimension, then the dense index from them.
  bool Dense(const model::SparsityParameters& sp, const std::vector<float>& stored,
             RefTensor* out) {
    const Shape shape = out->shape;
    const int rank = static_cast<int>(shape.size());
    // The levels may outnumber the tensor's dimensions: expanded dimensions from rank on are the
    // inner coordinates of blocks.
    const int levels = static_cast<int>(sp.traversal_order()->size());
    std::vector<int64_t> block(rank, 1);
    std::vector<int> block_of(rank, -1);
    for (int k = rank; k < levels; ++k) {
      // block_map names the tensor dimension that this block dimension subdivides. Dimensions
      // without a block keep size 1 and block_of -1.
      const int d = sp.block_map()->Get(k - rank);
      block[d] = sp.dim_metadata()->Get(k)->dense_size();
      block_of[d] = k;
    }
    // Positions that the sparse format does not list stay zero.
    out->values.assign(Count(shape), 0.0f);
    // Widens the three possible index vector types to int64. Any other type gives an empty list,
    // on which the at() calls below throw.
    auto indices = [](model::SparseIndexVector type, const void* v) {
      std::vector<int64_t> r;
      if (type == model::SparseIndexVector::Int32Vector) {
        for (int32_t x : *static_cast<const model::Int32Vector*>(v)->values()) r.push_back(x);
      } else if (type == model::SparseIndexVector::Uint16Vector) {
        for (uint16_t x : *static_cast<const model::Uint16Vector*>(v)->values()) r.push_back(x);
      } else if (type == model::SparseIndexVector::Uint8Vector) {
        for (uint8_t x : *static_cast<const model::Uint8Vector*>(v)->values()) r.push_back(x);
      }
      return r;
    };
    // Frontier of (position, coordinates) pairs, expanded level by level.
    struct Item {
      int64_t position;
      std::vector<int64_t> coord;
    };
    // Starts with a single item at position 0. Each level replaces an item by its children, so
    // after the last level the position indexes the stored values.
    std::vector<Item> items = {{0, std::vector<int64_t>(levels, 0)}};
    for (int l = 0; l < levels; ++l) {
      const int d = sp.traversal_order()->Get(l);
      const model::DimensionMetadata* meta = sp.dim_metadata()->Get(l);
      std::vector<Item> next;
      for (const Item& item : items) {
        if (meta->format() == 0) {
          for (int64_t i = 0; i < meta->dense_size(); ++i) {
            Item n = item;
            n.coord[d] = i;
            // A dense level stores every child, so positions advance in row-major fashion: parent
            // 2 with size 4 and i = 1 becomes 9.
            n.position = item.position * meta->dense_size() + i;
            next.push_back(std::move(n));
          }
        } else {
          const auto seg = indices(meta->array_segments_type(), meta->array_segments());
          const auto idx = indices(meta->array_indices_type(), meta->array_indices());
          // In a compressed level the children of parent p lie between segments p and p + 1. For a
          // 2x3 matrix with dense rows, segments {0, 1, 3} and indices {2, 0, 1}, row 1 takes j =
          // 1 and 2, that is columns 0 and 1. An empty row has two equal segments and drops out.
          for (int64_t j = seg.at(item.position); j < seg.at(item.position + 1); ++j) {
            Item n = item;
            n.coord[d] = idx.at(j);
            n.position = j;
            next.push_back(std::move(n));
          }
        }
      }
      items = std::move(next);
    }
    for (const Item& item : items) {
      int64_t index = 0;
      for (int d = 0; d < rank; ++d) {
        // Block number times block size plus the offset inside the block: block 2 of size 4 with
        // offset 1 is coordinate 9.
        const int64_t c = item.coord[d] * block[d] + (block_of[d] >= 0 ? item.coord[block_of[d]] : 0);
        // Builds the row-major index one dimension at a time: (1, 2) in a 2x3 tensor gives 1 * 3 +
        // 2 = 5.
        index = index * shape[d] + c;
      }
      out->values.at(index) = stored.at(item.position);
    }
    return true;
  }

  // Copies the tensor's value to out. The map is searched first, so a constant is decoded once and
  // then reused by later operators.
  bool Get(int t, RefTensor* out) {
    auto it = values.find(t);
    if (it != values.end()) {
      *out = it->second;
      return true;
    }
    if (Constant(t, out)) {
      values[t] = *out;
      return true;
    }
    // Reached when the tensor has no data of a supported type and no operator has produced it yet,
    // for example if operators are out of order.
    return Fail("tensor " + std::to_string(t) + " has no value");
  }

  // Reads an element of a rank 4 tensor. There is no batch argument, so the index falls in the
  // first batch.
  static float At(const RefTensor& t, int64_t y, int64_t x, int64_t c) {
    return t.values[(y * t.shape[2] + x) * t.shape[3] + c];
  }

  // Executes one operator and stores its first output under that tensor's index. Returns false
  // with the error set when an input has no value or the operator is not supported.
  bool Run(const model::Operator* op) {
    const model::OperatorCode* code = m->operator_codes()->Get(op->opcode_index());
    // The larger field is the real code under both conventions: an old file has 3 and 0, a newer
    // one 3 and 3, and code 130 is stored as 127 and 130.
    const int builtin = std::max<int>(code->deprecated_builtin_code(), code->builtin_code());
    std::vector<RefTensor> in;
    for (int t : *op->inputs()) {
      RefTensor v;
      // A negative index marks an omitted optional input. An empty tensor is still pushed, so the
      // inputs after it keep their positions.
      if (t >= 0 && !Get(t, &v)) return false;
      in.push_back(std::move(v));
    }
    const int out_index = op->outputs()->Get(0);
    RefTensor out;
    // The result takes its shape from the file, and the cases below fill a zeroed array of that
    // size.
    out.shape = ShapeOf(out_index);
    out.values.assign(Count(out.shape), 0.0f);
    // Untyped here; each case casts it to the options table belonging to its operator.
    const void* options = op->builtin_options();
    switch (builtin) {
      case 6:    // DEQUANTIZE
      case 22:   // RESHAPE
      case 124:  // DENSIFY
        // A plain copy is enough, as Constant has already turned halves into floats and expanded
        // sparse data, and a reshape keeps the element order.
        out.values = in[0].values;
        break;
      case 3: {  // CONV_2D
        const auto* o = static_cast<const model::Conv2DOptions*>(options);
        const RefTensor& x = in[0];
        // Weights are laid out as output channels, kernel height, kernel width, input channels.
        const RefTensor& w = in[1];
        int64_t oh, ow, pt, pl;
        // Padding code 0 selects same padding. The sizes computed here index the output, so they
        // must agree with the shape declared in the file.
        Same(x.shape[1], w.shape[1], o->stride_h(), o->dilation_h_factor(), o->padding() == 0, &oh, &pt);
        Same(x.shape[2], w.shape[2], o->stride_w(), o->dilation_w_factor(), o->padding() == 0, &ow, &pl);
        for (int64_t y = 0; y < oh; ++y)
          for (int64_t xx = 0; xx < ow; ++xx)
            for (int64_t oc = 0; oc < w.shape[0]; ++oc) {
              // The bias is optional, whether left off the list or omitted by a negative index.
              // Summing in double keeps rounding error low until the final cast.
              double sum = in.size() > 2 && !in[2].values.empty() ? in[2].values[oc] : 0.0;
              for (int64_t ky = 0; ky < w.shape[1]; ++ky)
                for (int64_t kx = 0; kx < w.shape[2]; ++kx) {
                  const int64_t iy = y * o->stride_h() - pt + ky * o->dilation_h_factor();
                  const int64_t ix = xx * o->stride_w() - pl + kx * o->dilation_w_factor();
                  // Cells in the padding count as zero, so they can be skipped.
                  if (iy < 0 || ix < 0 || iy >= x.shape[1] || ix >= x.shape[2]) continue;
                  for (int64_t ic = 0; ic < x.shape[3]; ++ic)
                    sum += double(At(x, iy, ix, ic)) *
                           w.values[((oc * w.shape[1] + ky) * w.shape[2] + kx) * w.shape[3] + ic];
                }
              out.values[(y * ow + xx) * w.shape[0] + oc] = Act(static_cast<float>(sum), o->fused_activation_function());
            }
        break;
      }
      case 4: {  // DEPTHWISE_CONV_2D
        const auto* o = static_cast<const model::DepthwiseConv2DOptions*>(options);
        const RefTensor& x = in[0];
        const RefTensor& w = in[1];
        // A multiplier left at 0 is treated as 1, since it divides the channel number below.
        const int64_t mult = std::max(o->depth_multiplier(), 1);
        int64_t oh, ow, pt, pl;
        Same(x.shape[1], w.shape[1], o->stride_h(), o->dilation_h_factor(), o->padding() == 0, &oh, &pt);
        Same(x.shape[2], w.shape[2], o->stride_w(), o->dilation_w_factor(), o->padding() == 0, &ow, &pl);
        // Here the last weight dimension is the output channel, unlike in the full convolution.
        const int64_t oc_count = w.shape[3];
        for (int64_t y = 0; y < oh; ++y)
          for (int64_t xx = 0; xx < ow; ++xx)
            for (int64_t oc = 0; oc < oc_count; ++oc) {
              // Each input channel feeds mult neighbouring outputs: with mult = 2, output channels
              // 4 and 5 both read input channel 2.
              const int64_t ic = oc / mult;
              double sum = in.size() > 2 && !in[2].values.empty() ? in[2].values[oc] : 0.0;
              for (int64_t ky = 0; ky < w.shape[1]; ++ky)
                for (int64_t kx = 0; kx < w.shape[2]; ++kx) {
                  const int64_t iy = y * o->stride_h() - pt + ky * o->dilation_h_factor();
                  const int64_t ix = xx * o->stride_w() - pl + kx * o->dilation_w_factor();
                  if (iy < 0 || ix < 0 || iy >= x.shape[1] || ix >= x.shape[2]) continue;
                  sum += double(At(x, iy, ix, ic)) * w.values[(ky * w.shape[2] + kx) * oc_count + oc];
                }
              out.values[(y * ow + xx) * oc_count + oc] = Act(static_cast<float>(sum), o->fused_activation_function());
            }
        break;
      }
      case 32: {  // CUSTOM: the transposed convolution with bias, scattered from each input
        if (code->custom_code() == nullptr || code->custom_code()->str() != "Convolution2DTransposeBias") {
          return Fail("custom operator not known");
        }
        int32_t raw[3];
        // The options are three 32-bit integers: padding mode, stride across the width, stride
        // down the height. At least 12 bytes must be present.
        std::memcpy(raw, op->custom_options()->data(), 12);
        const RefTensor& x = in[0];
        const RefTensor& w = in[1];
        const int64_t sh = raw[2], sw = raw[1];
        const int64_t oh = out.shape[1], ow = out.shape[2], oc_count = w.shape[0];
        // The output size comes from the declared shape, and the padding is worked back from it: 4
        // rows, stride 2, kernel 4 and 8 output rows give (3 * 2 + 4 - 8) / 2 = 1.
        const int64_t pt = raw[0] == 1 ? std::max<int64_t>((x.shape[1] - 1) * sh + w.shape[1] - oh, 0) / 2 : 0;
        const int64_t pl = raw[0] == 1 ? std::max<int64_t>((x.shape[2] - 1) * sw + w.shape[2] - ow, 0) / 2 : 0;
        // Neighbouring input cells overlap in the output, so sums accumulate here in double and
        // are rounded once at the end.
        std::vector<double> acc(out.values.size(), 0.0);
        // The bias goes in once per output element, before scattering; adding it inside the loops
        // below would repeat it for each contribution.
        for (int64_t i = 0; i < oh * ow; ++i)
          for (int64_t oc = 0; oc < oc_count; ++oc) acc[i * oc_count + oc] = in[2].values[oc];
        for (int64_t iy = 0; iy < x.shape[1]; ++iy)
          for (int64_t ix = 0; ix < x.shape[2]; ++ix)
            for (int64_t ky = 0; ky < w.shape[1]; ++ky)
              for (int64_t kx = 0; kx < w.shape[2]; ++kx) {
                const int64_t y = iy * sh + ky - pt;
                const int64_t xx = ix * sw + kx - pl;
                // Contributions that land in the cropped border are dropped.
                if (y < 0 || xx < 0 || y >= oh || xx >= ow) continue;
                for (int64_t oc = 0; oc < oc_count; ++oc)
                  for (int64_t ic = 0; ic < x.shape[3]; ++ic)
                    acc[(y * ow + xx) * oc_count + oc] +=
                        double(At(x, iy, ix, ic)) * w.values[((oc * w.shape[1] + ky) * w.shape[2] + kx) * w.shape[3] + ic];
              }
        for (size_t i = 0; i < acc.size(); ++i) out.values[i] = static_cast<float>(acc[i]);
        break;
      }
      // Both pools share one window walk that tracks sum and maximum together; the operator code
      // picks the result at the end.
      case 17:    // MAX_POOL_2D
      case 1: {   // AVERAGE_POOL_2D
        const auto* o = static_cast<const model::Pool2DOptions*>(options);
        const RefTensor& x = in[0];
        int64_t oh, ow, pt, pl;
        Same(x.shape[1], o->filter_height(), o->stride_h(), 1, o->padding() == 0, &oh, &pt);
        Same(x.shape[2], o->filter_width(), o->stride_w(), 1, o->padding() == 0, &ow, &pl);
        for (int64_t y = 0; y < oh; ++y)
          for (int64_t xx = 0; xx < ow; ++xx)
            for (int64_t c = 0; c < x.shape[3]; ++c) {
              double sum = 0;
              // Starting from minus infinity keeps the maximum right when all inputs are negative.
              float best = -INFINITY;
              int n = 0;
              for (int64_t ky = 0; ky < o->filter_height(); ++ky)
                for (int64_t kx = 0; kx < o->filter_width(); ++kx) {
                  const int64_t iy = y * o->stride_h() - pt + ky;
                  const int64_t ix = xx * o->stride_w() - pl + kx;
                  if (iy < 0 || ix < 0 || iy >= x.shape[1] || ix >= x.shape[2]) continue;
                  sum += At(x, iy, ix, c);
                  best = std::max(best, At(x, iy, ix, c));
                  // Counts cells inside the input, so the average leaves padding out: a 3x3 window
                  // centred on a corner divides by 4, not 9.
                  ++n;
                }
              const float v = builtin == 17 ? best : static_cast<float>(sum / n);
              out.values[(y * ow + xx) * x.shape[3] + c] = Act(v, o->fused_activation_function());
            }
        break;
      }
      // The axes input is not read; the reduction is fixed to dimensions 1 and 2, leaving one
      // value per channel.
      case 40: {  // MEAN over height and width
        const RefTensor& x = in[0];
        for (int64_t c = 0; c < x.shape[3]; ++c) {
          double sum = 0;
          for (int64_t y = 0; y < x.shape[1]; ++y)
            for (int64_t xx = 0; xx < x.shape[2]; ++xx) sum += At(x, y, xx, c);
          out.values[c] = static_cast<float>(sum / (x.shape[1] * x.shape[2]));
        }
        break;
      }
      case 0:     // ADD
      case 18: {  // MUL: broadcasting of trailing-aligned dimensions
        const auto* o = static_cast<const model::ActivationOptions*>(options);
        const int rank = static_cast<int>(out.shape.size());
        // For an output of shape [1, 2, 2, 3], flat index 7 has coordinates (0, 1, 0, 1). An
        // operand of shape [3] is read at 1, one of shape [1, 2, 2, 1] at 2.
        auto index = [&](const RefTensor& t, int64_t flat) {
          // Coordinates of the output element, mapped onto t's (size-1 dimensions repeat).
          int64_t r = 0, stride = 1;
          const int tr = static_cast<int>(t.shape.size());
          for (int d = rank - 1; d >= 0; --d) {
            const int64_t c = flat % out.shape[d];
            flat /= out.shape[d];
            const int td = d - (rank - tr);
            // The operand has no such leading dimension, so it repeats along it.
            if (td < 0) continue;
            r += (t.shape[td] == 1 ? 0 : c) * stride;
            stride *= t.shape[td];
          }
          return r;
        };
        for (int64_t i = 0; i < Count(out.shape); ++i) {
          const float a = in[0].values[index(in[0], i)];
          const float b = in[1].values[index(in[1], i)];
          // Missing options mean no fused activation.
          out.values[i] = Act(builtin == 0 ? a + b : a * b, o == nullptr ? 0 : o->fused_activation_function());
        }
        break;
      }
      case 19:
      case 21:
      case 20:
      case 28:
      case 14:
      case 117:
        // Elementwise, so the input needs as many values as the output shape declares.
        for (size_t i = 0; i < out.values.size(); ++i) {
          const float x = in[0].values[i];
          float v = x;
          if (builtin == 19) v = Act(x, 1);
          if (builtin == 20) v = Act(x, 2);
          if (builtin == 21) v = Act(x, 3);
          if (builtin == 28) v = std::tanh(x);
          if (builtin == 14) v = static_cast<float>(1.0 / (1.0 + std::exp(-double(x))));
          // Zero up to -3 and x itself from 3 on; between them x = 1 gives 1 * 4 / 6, about 0.667.
          if (builtin == 117) v = x * std::min(std::max(x + 3.0f, 0.0f), 6.0f) / 6.0f;
          out.values[i] = v;
        }
        break;
      case 34: {  // PAD with zeros
        const RefTensor& x = in[0];
        // Pairs of before and after amounts per dimension, so entries 2, 4 and 6 are the leading
        // pads of height, width and channels. Trailing pads need no handling: they are already in
        // the output shape, whose untouched elements stay zero.
        const std::vector<float>& p = in[1].values;
        for (int64_t y = 0; y < x.shape[1]; ++y)
          for (int64_t xx = 0; xx < x.shape[2]; ++xx)
            for (int64_t c = 0; c < x.shape[3]; ++c) {
              const int64_t oy = y + int64_t(p[2]), ox = xx + int64_t(p[4]), oc = c + int64_t(p[6]);
              out.values[(oy * out.shape[2] + ox) * out.shape[3] + oc] = At(x, y, xx, c);
            }
        break;
      }
      case 23: {  // RESIZE_BILINEAR
        const auto* o = static_cast<const model::ResizeBilinearOptions*>(options);
        const RefTensor& x = in[0];
        const bool align = o != nullptr && o->align_corners();
        const bool half = o != nullptr && o->half_pixel_centers();
        // Finds the two source cells around an output position and returns the weight of the upper
        // one.
        auto source = [&](int64_t i, int64_t in_size, int64_t out_size, int64_t* lo, int64_t* hi) {
          // Aligned corners map the last output cell exactly onto the last input cell: 3 to 5
          // cells gives scale 2 / 4 = 0.5 instead of 3 / 5. An output of size 1 uses the plain
          // ratio, which avoids dividing by zero.
          const double scale = align && out_size > 1 ? double(in_size - 1) / (out_size - 1)
                                                     : double(in_size) / out_size;
          // With half-pixel centres, going from 2 to 4 cells puts i = 1 at 0.25 and i = 0 at
          // -0.25. In the second case lo and hi are both 0, so the negative weight cancels out and
          // the edge value is repeated.
          const double s = half ? (i + 0.5) * scale - 0.5 : i * scale;
          *lo = std::max<int64_t>(static_cast<int64_t>(std::floor(s)), 0);
          *hi = std::min<int64_t>(static_cast<int64_t>(std::ceil(s)), in_size - 1);
          return s - *lo;
        };
        for (int64_t y = 0; y < out.shape[1]; ++y) {
          int64_t y0, y1;
          const double fy = source(y, x.shape[1], out.shape[1], &y0, &y1);
          for (int64_t xx = 0; xx < out.shape[2]; ++xx) {
            int64_t x0, x1;
            const double fx = source(xx, x.shape[2], out.shape[2], &x0, &x1);
            for (int64_t c = 0; c < x.shape[3]; ++c) {
              const double v = At(x, y0, x0, c) * (1 - fy) * (1 - fx) + At(x, y0, x1, c) * (1 - fy) * fx +
                               At(x, y1, x0, c) * fy * (1 - fx) + At(x, y1, x1, c) * fy * fx;
              out.values[(y * out.shape[2] + xx) * x.shape[3] + c] = static_cast<float>(v);
            }
          }
        }
        break;
      }
      case 5: {  // DEPTH_TO_SPACE
        const auto* o = static_cast<const model::DepthToSpaceOptions*>(options);
        const int64_t b = o->block_size();
        const RefTensor& x = in[0];
        // Walks the output and looks up its source. With b = 2, output (3, 2) reads input cell (1,
        // 1) and the channel group (3 % 2) * 2 + 0 = 2.
        for (int64_t y = 0; y < out.shape[1]; ++y)
          for (int64_t xx = 0; xx < out.shape[2]; ++xx)
            for (int64_t c = 0; c < out.shape[3]; ++c)
              out.values[(y * out.shape[2] + xx) * out.shape[3] + c] =
                  At(x, y / b, xx / b, ((y % b) * b + xx % b) * out.shape[3] + c);
        break;
      }
      case 2: {  // CONCATENATION
        const auto* o = static_cast<const model::ConcatenationOptions*>(options);
        const int rank = static_cast<int>(out.shape.size());
        // A negative axis counts from the end: -1 with rank 4 is axis 3.
        const int axis = o->axis() < 0 ? o->axis() + rank : o->axis();
        int64_t outer = 1;
        for (int d = 0; d < axis; ++d) outer *= out.shape[d];
        size_t k = 0;
        for (int64_t r = 0; r < outer; ++r)
          for (const RefTensor& t : in) {
            // Run length this tensor contributes per outer step. Joining [1, 1, 2, 1] and [1, 1,
            // 2, 2] on axis 3 gives outer = 2 and runs of 1 and 2, so the values interleave as a0
            // b0 b1 a1 b2 b3.
            const int64_t inner = Count(t.shape) / outer;
            for (int64_t i = 0; i < inner; ++i) out.values[k++] = t.values[r * inner + i];
          }
        break;
      }
      default:
        return Fail("operator code " + std::to_string(builtin) + " not known");
    }
    // Makes the result available to later operators through Get.
    values[out_index] = std::move(out);
    return true;
  }
};

}  // namespace

// Decodes an IEEE half: 1 sign bit, 5 exponent bits, 10 mantissa bits. For example 0x3C00 has
// exponent 15 and mantissa 0, giving 1.0, and 0xC000 gives -2.0.
float ReferenceHalf(uint16_t bits) {
  const int sign = bits >> 15 ? -1 : 1;
  const int e = (bits >> 10) & 31;
  const int mant = bits & 1023;
  if (e == 31) return mant == 0 ? sign * INFINITY : NAN;
  // Zero and subnormals have no implicit leading 1 and a fixed exponent of -14, so 0x0001 is
  // 2^-24. Multiplying by the sign also keeps negative zero.
  if (e == 0) return sign * std::ldexp(static_cast<float>(mant) / 1024.0f, -14);
  return sign * std::ldexp(1.0f + static_cast<float>(mant) / 1024.0f, e - 15);
}

// The input values must be in the order of the declared shape of the graph's first input. On
// failure outputs is left as it was.
bool RunReference(std::span<const uint8_t> file, const std::vector<float>& input,
                  std::vector<RefTensor>* outputs, std::string* error) {
  flatbuffers::Verifier verifier(file.data(), file.size());
  // Must come before any table access, because the generated accessors follow offsets without
  // checking them.
  if (!model::VerifyModelBuffer(verifier)) {
    *error = "not a model file";
    return false;
  }
  Interpreter it;
  it.m = model::GetModel(file.data());
  it.g = it.m->subgraphs()->Get(0);
  it.error = error;
  const int in = it.g->inputs()->Get(0);
  it.values[in] = RefTensor{it.ShapeOf(in), input};
  for (const model::Operator* op : *it.g->operators()) {
    if (!it.Run(op)) return false;
  }
  outputs->clear();
  for (int t : *it.g->outputs()) outputs->push_back(it.values[t]);
  return true;
}

}  // namespace varkon::model_converter::testing
