// Converted graphs of small models, one or a few operators each, run on the CPU driver against
// the reference interpreter: the traps of each operator (asymmetric SAME padding, channel
// padding folded into a residual, half-pixel resizing at the borders, the transposed weight
// order, per-channel broadcast, float16 and sparse weights) and the fusions of the converter.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "device/testing/graphics_test_env.h"
#include "tools/model_converter/converter.h"
#include "tools/model_converter/model_reader.h"
#include "tools/model_converter/operator_names.h"
#include "tools/model_converter/testing/model_builder.h"
#include "tools/model_converter/testing/network_harness.h"
#include "tools/model_converter/testing/reference_interpreter.h"

namespace varkon::model_converter::testing {
namespace {

// Builds its own generator from the seed, so equal arguments give equal values on each call and a
// failing case can be repeated. The upper bound is exclusive, as usual for a uniform real
// distribution.
std::vector<float> Random(size_t n, uint32_t seed, float lo = -1.0f, float hi = 1.0f) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> dist(lo, hi);
  std::vector<float> v(n);
  for (float& x : v) x = dist(rng);
  return v;
}

// Padding uses the format's codes, 0 for SAME and 1 for VALID, and act is the fused activation,
// with 0 none, 1 ReLU and 3 ReLU6. One stride and one dilation serve both axes. The returned
// offset belongs to the builder's own buffer, so it may only go into an operator of the same
// ModelBuilder.
flatbuffers::Offset<void> ConvOptions(ModelBuilder& b, int padding, int stride, int act = 0,
                                      int dilation = 1) {
  return model::CreateConv2DOptions(b.fbb(), static_cast<int8_t>(padding), stride, stride,
                                    static_cast<int8_t>(act), dilation, dilation)
      .Union();
}
// The literal 1 is the depth multiplier: a depthwise layer built here gives one output channel per
// input channel.
flatbuffers::Offset<void> DepthwiseOptions(ModelBuilder& b, int padding, int stride, int act = 0) {
  return model::CreateDepthwiseConv2DOptions(b.fbb(), static_cast<int8_t>(padding), stride, stride,
                                             1, static_cast<int8_t>(act))
      .Union();
}
// Stride and window are square. The case that pools over a picture that is not square has to
// create its options directly.
flatbuffers::Offset<void> PoolOptions(ModelBuilder& b, int padding, int stride, int size) {
  return model::CreatePool2DOptions(b.fbb(), static_cast<int8_t>(padding), stride, stride, size,
                                    size)
      .Union();
}
flatbuffers::Offset<void> ActOptions(ModelBuilder& b, int act) {
  return model::CreateActivationOptions(b.fbb(), static_cast<int8_t>(act)).Union();
}

// A convolution of random weights from `in` ([1,H,W,cin]) to a new tensor of `out` shape.
int AddConv(ModelBuilder& b, int in, int cin, const std::vector<int32_t>& out, int k, int padding,
            int stride, int act, uint32_t seed, int dilation = 1) {
  // The output shape is taken on trust from the caller, who must work it out from input size,
  // window, stride, padding and dilation. The channel count of the weights and of the bias comes
  // from its last entry.
  const int cout = out[3];
  // Weights are laid out [output, height, width, input]. They draw from seed and the bias from
  // seed + 1, which is why the cases step their seeds by two: with neighbouring seeds, one layer's
  // weights would begin with the same values as another's bias.
  const int w = b.Floats({cout, k, k, cin}, Random(static_cast<size_t>(cout) * k * k * cin, seed));
  const int bias = b.Floats({cout}, Random(cout, seed + 1));
  const int t = b.Tensor(out);
  b.Op(kConv2D, {in, w, bias}, {t}, ConvOptions(b, padding, stride, act, dilation));
  return t;
}

// The channel count is read from the output shape alone, so the input tensor must have the same
// number of channels. The weights are [1, k, k, channels], with the channels last rather than
// first as in a convolution.
int AddDepthwise(ModelBuilder& b, int in, const std::vector<int32_t>& out, int k, int padding,
                 int stride, int act, uint32_t seed) {
  const int c = out[3];
  const int w = b.Floats({1, k, k, c}, Random(static_cast<size_t>(k) * k * c, seed));
  const int bias = b.Floats({c}, Random(c, seed + 1));
  const int t = b.Tensor(out);
  b.Op(kDepthwiseConv2D, {in, w, bias}, {t}, DepthwiseOptions(b, padding, stride, act));
  return t;
}

// One row of the parameterised test. The file is held as a function, so its bytes are made only
// when the case runs. A non-empty anchor_strides does two things in the test: it sets the input
// range to start at -1, and it makes the test compare decoded boxes and scores instead of raw
// outputs.
struct OpCase {
  std::string name;
  std::function<std::vector<uint8_t>()> build;
  std::vector<int> anchor_strides = {};
  // Launches the converted graph must have (fusion), 0 for any.
  size_t launches = 0;
};

// GoogleTest finds this by argument-dependent lookup when it prints a parameter; without it the
// case would be shown as a dump of the object's bytes.
void PrintTo(const OpCase& c, std::ostream* os) { *os << c.name; }

// The expected launch counts run one above the layers left after fusion: a graph of a single
// convolution expects 2. To set a count for a new case, count the operators that stay on their own
// and add one. A case that leaves the count at 0 checks values only, so a lost fusion would go
// unnoticed there.
std::vector<OpCase> Cases() {
  std::vector<OpCase> cases;
  // SAME padding of a stride-2 window puts the odd pixel after the input: on an even size
  // nothing goes before it.
  for (int size : {8, 7}) {
    // Both sizes give 4 outputs. For size 8 the windows need (4 - 1) * 2 + 3 - 8 = 1 padded pixel,
    // which goes after the input; for size 7 they need 2, one on each side. A converter that
    // always pads evenly would pass at 7 and fail at 8.
    cases.push_back({"Conv3x3Stride2Same" + std::to_string(size), [size] {
                       ModelBuilder b;
                       const int in = b.Tensor({1, size, size, 3});
                       const int out = AddConv(b, in, 3, {1, 4, 4, 5}, 3, 0, 2, 1, 11);
                       return b.Finish({in}, {out});
                     }, {}, 2});
    // A window of 5 needs (4 - 1) * 2 + 5 - 8 = 3 padded pixels at size 8, 1 before and 2 after,
    // and 4 at size 7, 2 on each side. The odd one again goes to the end. Activation 3 also puts a
    // ReLU6 into the layer.
    cases.push_back({"Depthwise5x5Stride2Same" + std::to_string(size), [size] {
                       ModelBuilder b;
                       const int in = b.Tensor({1, size, size, 3});
                       const int out = AddDepthwise(b, in, {1, 4, 4, 3}, 5, 0, 2, 3, 21);
                       return b.Finish({in}, {out});
                     }, {}, 2});
  }
  cases.push_back({"DilatedValidConv", [] {
                     ModelBuilder b;
                     const int in = b.Tensor({1, 11, 10, 3});
                     // A window of 5 with dilation 2 spans (5 - 1) * 2 + 1 = 9 pixels, so without
                     // padding 11 rows leave 3 outputs and 10 columns leave 2. The unequal sides
                     // would show a swap of height and width.
                     const int out = AddConv(b, in, 3, {1, 3, 2, 7}, 5, 1, 1, 0, 31, 2);
                     return b.Finish({in}, {out});
                   }, {}, 2});
  // 40 output channels end inside a block; the addition and the activation fold into the
  // second convolution.
  cases.push_back({"PointwiseConvWithResidual", [] {
                     ModelBuilder b;
                     const int in = b.Tensor({1, 5, 6, 3});
                     const int a = AddConv(b, in, 3, {1, 5, 6, 40}, 1, 0, 1, 0, 41);
                     const int c = AddConv(b, a, 40, {1, 5, 6, 40}, 1, 0, 1, 0, 43);
                     const int sum = b.Tensor({1, 5, 6, 40});
                     // The shortcut is the first operand here and the second in the next case, so
                     // the folding must work for either order. The activation is an operator of
                     // its own here, while the next case fuses it into the addition.
                     b.Op(kAdd, {a, c}, {sum}, ActOptions(b, 0));
                     const int out = b.Tensor({1, 5, 6, 40});
                     b.Op(kRelu, {sum}, {out});
                     return b.Finish({in}, {out});
                   }, {}, 3});
  cases.push_back({"DepthwiseWithResidualAndRelu6", [] {
                     ModelBuilder b;
                     const int in = b.Tensor({1, 8, 8, 3});
                     const int a = AddConv(b, in, 3, {1, 8, 8, 24}, 1, 0, 1, 0, 51);
                     const int d = AddDepthwise(b, a, {1, 8, 8, 24}, 5, 0, 1, 0, 53);
                     const int sum = b.Tensor({1, 8, 8, 24});
                     b.Op(kAdd, {d, a}, {sum}, ActOptions(b, 3));
                     // A further layer reads the sum, so the folded result is an inner tensor of
                     // the graph and not one of its outputs. Three layers remain: the convolution,
                     // the depthwise layer with its addition and ReLU6, and this one.
                     const int out = AddDepthwise(b, sum, {1, 4, 4, 24}, 3, 0, 2, 0, 55);
                     return b.Finish({in}, {out});
                   }, {}, 4});
  // The residual block of the face detector: the shortcut is max-pooled and padded with zero
  // channels at its end, which the layer's addition reads unpadded.
  cases.push_back({"ChannelPadResidual", [] {
                     ModelBuilder b;
                     const int in = b.Tensor({1, 8, 8, 3});
                     const int x = AddConv(b, in, 3, {1, 8, 8, 4}, 1, 0, 1, 1, 61);
                     const int pooled = b.Tensor({1, 4, 4, 4});
                     b.Op(kMaxPool2D, {x}, {pooled}, PoolOptions(b, 1, 2, 2));
                     // One pair (before, after) per dimension in the order N, H, W, C. Only the
                     // last pair is set: 5 zero channels after the 4 pooled ones make the 9 that
                     // the addition needs.
                     const int pads = b.Ints({4, 2}, {0, 0, 0, 0, 0, 0, 0, 5});
                     const int padded = b.Tensor({1, 4, 4, 9});
                     b.Op(kPad, {pooled, pads}, {padded});
                     // The depthwise layer has no other reader than the pointwise convolution
                     // after it. The expected 4 launches hold only if those two run as one layer,
                     // together with the padding, the addition and the ReLU.
                     const int d = AddDepthwise(b, x, {1, 4, 4, 4}, 5, 0, 2, 0, 63);
                     const int c = AddConv(b, d, 4, {1, 4, 4, 9}, 1, 0, 1, 0, 65);
                     const int sum = b.Tensor({1, 4, 4, 9});
                     b.Op(kAdd, {c, padded}, {sum}, ActOptions(b, 0));
                     const int out = b.Tensor({1, 4, 4, 9});
                     b.Op(kRelu, {sum}, {out});
                     return b.Finish({in}, {out});
                   }, {}, 4});
  // A depthwise layer (with its activation) straight into a 1x1 convolution with a residual,
  // and one whose result another layer reads as well, which stays a layer of its own.
  cases.push_back({"DepthwiseIntoPointwise", [] {
                     ModelBuilder b;
                     const int in = b.Tensor({1, 7, 9, 3});
                     const int x = AddConv(b, in, 3, {1, 7, 9, 20}, 1, 0, 1, 0, 131);
                     const int d = AddDepthwise(b, x, {1, 4, 5, 20}, 3, 0, 2, 0, 133);
                     const int dr = b.Tensor({1, 4, 5, 20});
                     // The activation stands between the depthwise layer and the pointwise one as
                     // a separate operator, so it has to be taken into the depthwise part before
                     // the two can be joined.
                     b.Op(kRelu6, {d}, {dr});
                     const int c = AddConv(b, dr, 20, {1, 4, 5, 36}, 1, 0, 1, 0, 135);
                     const int shortcut = AddConv(b, in, 3, {1, 4, 5, 36}, 3, 0, 2, 0, 137);
                     const int sum = b.Tensor({1, 4, 5, 36});
                     b.Op(kAdd, {shortcut, c}, {sum}, ActOptions(b, 1));
                     const int d2 = AddDepthwise(b, sum, {1, 4, 5, 36}, 3, 0, 1, 0, 139);
                     const int c2 = AddConv(b, d2, 36, {1, 4, 5, 8}, 1, 0, 1, 0, 141);
                     const int both = b.Tensor({1, 4, 5, 36});
                     // The second reader of d2. If d2 were merged into the convolution that makes
                     // c2, its own values would no longer exist for this addition. Being a graph
                     // output as well, the sum also lets the test compare these values directly.
                     b.Op(kAdd, {d2, sum}, {both}, ActOptions(b, 0));
                     const int out = b.Tensor({1, 4, 5, 8});
                     b.Op(kMul, {c2, b.Floats({8}, Random(8, 143))}, {out}, ActOptions(b, 0));
                     return b.Finish({in}, {out, both});
                   }, {}, 8});
  // Channel padding at the front and spatial padding stay a layer of their own.
  cases.push_back({"SpatialAndFrontChannelPad", [] {
                     ModelBuilder b;
                     const int in = b.Tensor({1, 5, 4, 3});
                     // Pairs for N, H, W, C: 5 rows become 1 + 5 + 2 = 8, 4 columns become 0 + 4 +
                     // 1 = 5, and 3 channels become 2 + 3 + 1 = 6. All amounts before and after
                     // differ within a dimension, so swapped sides would show.
                     const int pads = b.Ints({4, 2}, {0, 0, 1, 2, 0, 1, 2, 1});
                     const int out = b.Tensor({1, 8, 5, 6});
                     b.Op(kPad, {in, pads}, {out});
                     return b.Finish({in}, {out});
                   }});
  for (bool half_pixel : {true, false}) {
    cases.push_back({std::string("ResizeBilinear") + (half_pixel ? "HalfPixel" : "AlignCorners"),
                     [half_pixel] {
                       ModelBuilder b;
                       const int in = b.Tensor({1, 3, 5, 3});
                       // The size is given as height, width. Rows grow from 3 to 7 while columns
                       // shrink from 5 to 4, so one case covers both directions. With half-pixel
                       // centres, output row 0 samples at 0.5 * 3 / 7 - 0.5, about -0.29, which
                       // must be clamped to the first row; with aligned corners, row y samples at
                       // y * 2 / 6, and the last row falls exactly on row 2.
                       const int size = b.Ints({2}, {7, 4});
                       const int out = b.Tensor({1, 7, 4, 3});
                       b.Op(kResizeBilinear, {in, size}, {out},
                            model::CreateResizeBilinearOptions(b.fbb(), !half_pixel, half_pixel).Union());
                       return b.Finish({in}, {out});
                     }});
  }
  cases.push_back({"DownscaleHalfPixel", [] {
                     ModelBuilder b;
                     const int in = b.Tensor({1, 9, 7, 3});
                     // Shrinking by more than two skips some input rows: with a scale of 9 / 4,
                     // output row 0 samples at 0.5 * 2.25 - 0.5 = 0.625, between rows 0 and 1, and
                     // row 1 at 2.875, between rows 2 and 3. The result must stay a blend of two
                     // taps per axis, not an average over the area.
                     const int size = b.Ints({2}, {4, 3});
                     const int out = b.Tensor({1, 4, 3, 3});
                     b.Op(kResizeBilinear, {in, size}, {out},
                          model::CreateResizeBilinearOptions(b.fbb(), false, true).Union());
                     return b.Finish({in}, {out});
                   }});
  // Weights [O,KH,KW,I] with distinct values everywhere, so any other order shows.
  cases.push_back({"TransposeConvolutionBias", [] {
                     ModelBuilder b;
                     const int in = b.Tensor({1, 4, 3, 3});
                     const int w = b.Floats({5, 2, 2, 3}, Random(60, 71));
                     const int bias = b.Floats({5}, Random(5, 72));
                     const int out = b.Tensor({1, 8, 6, 5});
                     // These custom options number SAME as 1, unlike the built-in options, where
                     // SAME is 0. A converter that passes the value through unchanged would take
                     // it for VALID.
                     const int32_t raw[3] = {1, 2, 2};  // same padding, strides 2, 2
                     std::vector<uint8_t> options(12);
                     // The operator carries its parameters as plain bytes, not as a table of the
                     // format, so the three integers are copied as they lie in memory. The 0 in
                     // the next call stands for no built-in options.
                     std::memcpy(options.data(), raw, 12);
                     b.Op(kCustom, {in, w, bias}, {out}, 0, "Convolution2DTransposeBias", options);
                     return b.Finish({in}, {out});
                   }});
  // Squeeze and excite: [1,H,W,C] times [1,1,1,C], and a constant [C] as the first operand.
  cases.push_back({"BroadcastMultiply", [] {
                     ModelBuilder b;
                     const int in = b.Tensor({1, 6, 5, 3});
                     const int x = AddConv(b, in, 3, {1, 6, 5, 8}, 1, 0, 1, 0, 81);
                     const int axes = b.Ints({2}, {1, 2});
                     const int mean = b.Tensor({1, 1, 1, 8});
                     // Reducing over axes 1 and 2, height and width, with the dimensions kept
                     // gives [1, 1, 1, 8], the four-dimensional shape the following convolution
                     // expects.
                     b.Op(kMean, {x, axes}, {mean},
                          model::CreateReducerOptions(b.fbb(), true).Union());
                     const int s = AddConv(b, mean, 8, {1, 1, 1, 8}, 1, 0, 1, 0, 83);
                     const int gate = b.Tensor({1, 1, 1, 8});
                     b.Op(kLogistic, {s}, {gate});
                     const int scaled = b.Tensor({1, 6, 5, 8});
                     b.Op(kMul, {x, gate}, {scaled}, ActOptions(b, 0));
                     const int k = b.Floats({8}, Random(8, 85));
                     const int again = b.Tensor({1, 6, 5, 8});
                     b.Op(kMul, {k, scaled}, {again}, ActOptions(b, 1));
                     const int out = b.Tensor({1, 6, 5, 8});
                     b.Op(kHardSwish, {again}, {out});
                     return b.Finish({in}, {out});
                   }});
  // Squeeze and excite (an average pool over the whole picture) with two layers in the gate,
  // which runs as one launch.
  cases.push_back({"SqueezeExciteGate", [] {
                     ModelBuilder b;
                     const int in = b.Tensor({1, 5, 7, 3});
                     const int x = AddConv(b, in, 3, {1, 5, 7, 24}, 3, 0, 1, 3, 151);
                     const int mean = b.Tensor({1, 1, 1, 24});
                     // The arguments after the padding are stride width, stride height, window
                     // width and window height, so 7 comes before 5 for a picture 5 high and 7
                     // wide. One window covers all of it, which makes the pool a mean over the
                     // picture.
                     b.Op(kAveragePool2D, {x}, {mean},
                          model::CreatePool2DOptions(b.fbb(), 1, 7, 5, 7, 5).Union());
                     const int h = AddConv(b, mean, 24, {1, 1, 1, 6}, 1, 0, 1, 1, 153);
                     const int s = AddConv(b, h, 6, {1, 1, 1, 24}, 1, 0, 1, 0, 155);
                     const int gate = b.Tensor({1, 1, 1, 24});
                     b.Op(kLogistic, {s}, {gate});
                     const int scaled = b.Tensor({1, 5, 7, 24});
                     b.Op(kMul, {x, gate}, {scaled}, ActOptions(b, 0));
                     // The product feeds a 1x1 convolution only: the multiply folds into it.
                     const int y = AddConv(b, scaled, 24, {1, 5, 7, 24}, 1, 0, 1, 0, 157);
                     const int out = b.Tensor({1, 5, 7, 24});
                     // x is read three times: by the pool, by the multiply and by this addition.
                     // It must therefore stay available after the gate has been folded. The 4
                     // launches leave three layers: the first convolution, the gate, and the last
                     // convolution with the multiply before it and the addition after it.
                     b.Op(kAdd, {y, x}, {out}, ActOptions(b, 0));
                     return b.Finish({in}, {out});
                   }, {}, 4});
  // Float16 weights through DEQUANTIZE: signs, subnormals, the largest finite half.
  cases.push_back({"HalfWeights", [] {
                     ModelBuilder b;
                     const int in = b.Tensor({1, 4, 4, 3});
                     const std::vector<uint16_t> bits = {0x3c00, 0xbc00, 0x0001, 0x03ff, 0x8200,
                                                         0x3555, 0x4900, 0xc900, 0x7bff, 0x0000,
                                                         0x8000, 0x2e66};
                     // The twelve patterns fill 4 output channels of 3 weights each. The
                     // convolution names the output of DEQUANTIZE as its weights, so the converter
                     // must trace that tensor back to the constant instead of expecting the bytes
                     // on it.
                     const int wh = b.Halves({4, 1, 1, 3}, bits);
                     const int w = b.Tensor({4, 1, 1, 3});
                     b.Op(kDequantize, {wh}, {w});
                     const int bias = b.Floats({4}, {0.5f, -0.5f, 0, 1});
                     const int out = b.Tensor({1, 4, 4, 4});
                     b.Op(kConv2D, {in, w, bias}, {out}, ConvOptions(b, 0, 1));
                     return b.Finish({in}, {out});
                   }});
  // Sparse weights made dense: compressed rows over the input channels, and 4x1 blocks of
  // output channels.
  cases.push_back({"SparseWeights", [] {
                     ModelBuilder b;
                     auto& f = b.fbb();
                     const int in = b.Tensor({1, 3, 3, 3});
                     // [6,1,1,3]: dims 0..2 dense, dim 3 compressed.
                     std::vector<flatbuffers::Offset<model::DimensionMetadata>> meta = {
                         model::CreateDimensionMetadata(f, 0, 6),
                         model::CreateDimensionMetadata(f, 0, 1),
                         model::CreateDimensionMetadata(f, 0, 1),
                         model::CreateDimensionMetadata(
                             f, 1, 0, model::SparseIndexVector::Uint8Vector,
                             model::CreateUint8Vector(f, f.CreateVector(std::vector<uint8_t>{0, 1, 1, 3, 5, 5, 7})).Union(),
                             model::SparseIndexVector::Uint8Vector,
                             model::CreateUint8Vector(f, f.CreateVector(std::vector<uint8_t>{2, 0, 1, 2, 0, 1, 2})).Union())};
                     auto sparsity = model::CreateSparsityParameters(
                         f, f.CreateVector(std::vector<int32_t>{0, 1, 2, 3}), 0, f.CreateVector(meta));
                     // Row r owns the values from segment r up to segment r + 1. Segments 0, 1, 1,
                     // 3, 5, 5, 7 leave rows 1 and 4 empty. Row 0 holds 0.5 at input channel 2;
                     // row 3 holds values 3 and 4, at channels 2 and 0, and becomes 3, 0, 0.25.
                     // Its channels are not in rising order, so a reader must place each value by
                     // its index.
                     const int ws = b.Sparse({6, 1, 1, 3}, {0.5f, -1, 2, 0.25f, 3, -2, 1.5f}, sparsity);
                     const int w = b.Tensor({6, 1, 1, 3});
                     b.Op(kDensify, {ws}, {w});
                     const int bias = b.Floats({6}, Random(6, 91));
                     const int a = b.Tensor({1, 3, 3, 6});
                     b.Op(kConv2D, {in, w, bias}, {a}, ConvOptions(b, 0, 1));
                     // [8,1,1,6] in blocks of 4 output channels: block rows 0..1 dense,
                     // input channels compressed per block row, the 4 block lanes dense.
                     std::vector<flatbuffers::Offset<model::DimensionMetadata>> meta2 = {
                         model::CreateDimensionMetadata(f, 0, 2),
                         model::CreateDimensionMetadata(f, 0, 1),
                         model::CreateDimensionMetadata(f, 0, 1),
                         model::CreateDimensionMetadata(
                             f, 1, 0, model::SparseIndexVector::Int32Vector,
                             model::CreateInt32Vector(f, f.CreateVector(std::vector<int32_t>{0, 2, 3})).Union(),
                             model::SparseIndexVector::Uint16Vector,
                             model::CreateUint16Vector(f, f.CreateVector(std::vector<uint16_t>{1, 4, 5})).Union()),
                         model::CreateDimensionMetadata(f, 0, 4)};
                     // The fifth dimension in the traversal is the block, and the block map says
                     // it divides dimension 0. An output channel is thus block row * 4 + lane: the
                     // entry of block row 1 at input channel 5 fills output channels 4 to 7.
                     auto sparsity2 = model::CreateSparsityParameters(
                         f, f.CreateVector(std::vector<int32_t>{0, 1, 2, 3, 4}),
                         f.CreateVector(std::vector<int32_t>{0}), f.CreateVector(meta2));
                     // Three stored blocks of 4 lanes make the 12 values. The lanes are innermost,
                     // so the first 4 values belong to output channels 0 to 3 at input channel 1,
                     // the next 4 to the same outputs at input channel 4.
                     const int ws2 = b.Sparse({8, 1, 1, 6}, Random(12, 93), sparsity2);
                     const int w2 = b.Tensor({8, 1, 1, 6});
                     b.Op(kDensify, {ws2}, {w2});
                     const int out = b.Tensor({1, 3, 3, 8});
                     b.Op(kConv2D, {a, w2, b.Floats({8}, Random(8, 95))}, {out}, ConvOptions(b, 0, 1));
                     return b.Finish({in}, {out});
                   }});
  // Average pooling over SAME padding counts the taps inside only; depth to space; a channel
  // concatenation and an activation on it, which no layer takes in.
  cases.push_back({"PoolDepthToSpaceConcat", [] {
                     ModelBuilder b;
                     const int in = b.Tensor({1, 6, 6, 3});
                     const int x = AddConv(b, in, 3, {1, 6, 6, 12}, 3, 0, 1, 0, 101);
                     const int up = b.Tensor({1, 12, 12, 3});
                     b.Op(kDepthToSpace, {x}, {up}, model::CreateDepthToSpaceOptions(b.fbb(), 2).Union());
                     const int avg = b.Tensor({1, 6, 6, 3});
                     // 12 pixels with a window of 3 and stride 2 need one padded pixel, placed at
                     // the end. The last output therefore has 2 taps inside per axis, and the
                     // corner divides by 4, not 9.
                     b.Op(kAveragePool2D, {up}, {avg}, PoolOptions(b, 0, 2, 3));
                     const int mx = b.Tensor({1, 6, 6, 3});
                     b.Op(kMaxPool2D, {up}, {mx}, PoolOptions(b, 0, 2, 3));
                     const int cat = b.Tensor({1, 6, 6, 9});
                     // The graph's input is itself one of the joined tensors and stands between
                     // the two pooled ones, so a wrong order or a wrong channel offset shows.
                     b.Op(kConcatenation, {avg, in, mx}, {cat},
                          model::CreateConcatenationOptions(b.fbb(), 3).Union());
                     const int out = b.Tensor({1, 6, 6, 9});
                     b.Op(kRelu6, {cat}, {out});
                     return b.Finish({in}, {out});
                   }});
  // A detector: rows per anchor from two feature maps (strides 8 and 16 on 16 x 16), joined
  // along the anchors; the graph decodes them. Its input range is [-1, 1].
  cases.push_back({"DetectorDecoding", [] {
                     ModelBuilder b;
                     const int in = b.Tensor({1, 16, 16, 3});
                     // A VALID window as large as its stride cuts the 16 x 16 input into separate
                     // cells: 2 x 2 cells at stride 8, and a single one at stride 16 below.
                     const int f8 = AddConv(b, in, 3, {1, 2, 2, 4}, 8, 1, 8, 1, 111);
                     const int f16 = AddConv(b, in, 3, {1, 1, 1, 4}, 16, 1, 16, 1, 113);
                     // 12 channels are 2 anchors of 6 values, so 2 x 2 cells give 8 rows. The
                     // stride 16 map has 36 channels, 6 anchors of 6 values in one cell, as three
                     // layers share that stride with 2 anchors each. Together they make the 14
                     // rows joined below.
                     const int r8 = AddConv(b, f8, 4, {1, 2, 2, 12}, 1, 0, 1, 0, 115);
                     const int r16 = AddConv(b, f16, 4, {1, 1, 1, 36}, 1, 0, 1, 0, 117);
                     const int s8 = AddConv(b, f8, 4, {1, 2, 2, 2}, 1, 0, 1, 0, 119);
                     const int s16 = AddConv(b, f16, 4, {1, 1, 1, 6}, 1, 0, 1, 0, 121);
                     // The shape is given twice, on the output tensor and as the constant second
                     // input of the operator, and the two must agree. Since channels are
                     // innermost, the reshape yields rows ordered by cell and then by anchor, the
                     // order in which SmallAnchors lists its centres.
                     auto reshape = [&](int t, std::vector<int32_t> shape) {
                       const int r = b.Tensor(shape);
                       b.Op(kReshape, {t, b.Ints({3}, shape)}, {r});
                       return r;
                     };
                     const int rows = b.Tensor({1, 14, 6});
                     b.Op(kConcatenation, {reshape(r8, {1, 8, 6}), reshape(r16, {1, 6, 6})}, {rows},
                          model::CreateConcatenationOptions(b.fbb(), 1).Union());
                     const int scores = b.Tensor({1, 14, 1});
                     // Axis -2 of a tensor of rank 3 is axis 1, the same one the boxes name
                     // directly, so both spellings are covered.
                     b.Op(kConcatenation, {reshape(s8, {1, 8, 1}), reshape(s16, {1, 6, 1})}, {scores},
                          model::CreateConcatenationOptions(b.fbb(), -2).Union());
                     // The order of outputs matters: the test reads output 0 as boxes and output 1
                     // as scores.
                     return b.Finish({in}, {rows, scores});
                   }, {8, 16, 16, 16}});
  return cases;
}

// Anchor centres of the detector test: 2 per cell on 2 x 2, then 6 on 1 x 1.
std::vector<std::pair<float, float>> SmallAnchors() {
  // Each entry is (x, y) as a fraction of the input. The first 8 go along a row of cells before
  // moving down: twice (0.25, 0.25), then twice (0.75, 0.25), then the lower row. The index must
  // match the row of the detector's output.
  std::vector<std::pair<float, float>> a;
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 2; ++x)
      for (int k = 0; k < 2; ++k) a.push_back({(x + 0.5f) / 2, (y + 0.5f) / 2});
  for (int k = 0; k < 6; ++k) a.push_back({0.5f, 0.5f});
  return a;
}

class NetworkOpsTest : public varkon::testing::GraphicsTest,
                       public ::testing::WithParamInterface<OpCase> {
 protected:
  void SetUp() override {
    GraphicsTest::SetUp();
    SetLogLevel(kLogWarn);
  }
  Context context_{static_cast<ID3D11Device*>(nullptr)};
};

// The same file goes two ways: through reader and converter into a graph run on the device, and
// straight into the reference interpreter. Both see the same picture, but the graph takes planar
// values in [0, 1] while the reference takes interleaved values already in the network's range.
TEST_P(NetworkOpsTest, ConvertedGraphEqualsTheReference) {
  const OpCase& c = GetParam();
  const std::vector<uint8_t> file = c.build();
  Model model;
  std::string error;
  ASSERT_TRUE(ReadModel(file, &model, &error)) << error;
  ConverterOptions options;
  options.anchor_strides = c.anchor_strides;
  if (!c.anchor_strides.empty()) options.input_low = -1.0f;
  ConvertedGraph graph;
  ASSERT_TRUE(ConvertModel(model, options, &graph, &error)) << error;
  // Expected, not asserted: with a wrong launch count the values are still compared, which tells a
  // lost fusion from a wrong result.
  if (c.launches != 0) {
    EXPECT_EQ(graph.launches.size(), c.launches);
  }

  const std::vector<int64_t>& shape = model.tensors[model.inputs[0]].shape;
  const int64_t h = shape[1], w = shape[2];
  const std::vector<float> planar = Random(static_cast<size_t>(3 * h * w), 7, 0.0f, 1.0f);
  std::vector<float> nhwc(planar.size());
  // Pixel p of channel ch moves from ch * h * w + p to p * 3 + ch, and is mapped from [0, 1] to
  // the input range the converter was told, since the graph does that mapping itself. In the range
  // [-1, 1], 0.25 becomes -0.5.
  for (int64_t p = 0; p < h * w; ++p)
    for (int ch = 0; ch < 3; ++ch)
      nhwc[p * 3 + ch] = planar[ch * h * w + p] * (options.input_high - options.input_low) + options.input_low;

  std::vector<RefTensor> expected;
  ASSERT_TRUE(RunReference(file, nhwc, &expected, &error)) << error;
  const std::vector<std::vector<float>> actual = RunGraph(&context_, graph, planar);
  ASSERT_EQ(actual.size(), expected.size());
  if (c.anchor_strides.empty()) {
    for (size_t i = 0; i < actual.size(); ++i) {
      EXPECT_LE(MaxAbsDifference(actual[i], expected[i].values), 1e-4f) << "output " << i;
    }
    return;
  }
  // Decoded by the definition: offsets in input pixels from the anchor centre.
  const auto anchors = SmallAnchors();
  const std::vector<float>& raw = expected[0].values;
  std::vector<float> boxes(raw.size());
  for (size_t i = 0; i < anchors.size(); ++i) {
    // A row holds centre x and y, width and height, then one keypoint x and y. Positions are
    // divided by the input size and moved to the anchor; width and height are only divided. An x
    // offset of 4 pixels on a width of 16 at centre 0.25 gives 0.5.
    const float* r = &raw[i * 6];
    float* o = &boxes[i * 6];
    o[0] = r[0] / w + anchors[i].first;
    o[1] = r[1] / h + anchors[i].second;
    o[2] = r[2] / w;
    o[3] = r[3] / h;
    o[4] = r[4] / w + anchors[i].first;
    o[5] = r[5] / h + anchors[i].second;
  }
  std::vector<float> probabilities;
  // The converted graph gives probabilities while the reference gives the raw scores, so the
  // sigmoid is applied here: a raw 0 becomes 0.5.
  for (float s : expected[1].values) probabilities.push_back(1.0f / (1.0f + std::exp(-s)));
  EXPECT_LE(MaxAbsDifference(actual[0], boxes), 1e-4f);
  EXPECT_LE(MaxAbsDifference(actual[1], probabilities), 1e-5f);
}

// The case name becomes part of the test's name, so it must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Operators, NetworkOpsTest, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<OpCase>& info) { return info.param.name; });

// Stride-2 SAME padding on a 4 x 4 input: the window of output (0, 0) covers rows and
// columns 0..2 (nothing is padded before), so a 3 x 3 window of ones over values 4 y + x
// sums to 45, not the 10 of a centred window.
TEST_F(NetworkOpsTest, SamePaddingOfStrideTwoPadsAfterTheInput) {
  ModelBuilder b;
  const int in = b.Tensor({1, 4, 4, 3});
  // Only channel 0 counts.
  std::vector<float> w(27, 0.0f);
  // The input channel is innermost in the weights, so every third value belongs to channel 0.
  for (int k = 0; k < 9; ++k) w[k * 3] = 1.0f;
  const int out = b.Tensor({1, 2, 2, 1});
  b.Op(kConv2D, {in, b.Floats({1, 3, 3, 3}, w), b.Floats({1}, {0})}, {out}, ConvOptions(b, 0, 2));
  Model model;
  std::string error;
  ASSERT_TRUE(ReadModel(b.Finish({in}, {out}), &model, &error)) << error;
  ConvertedGraph graph;
  ConverterOptions options;
  options.input_high = 16.0f;  // [0, 1] to [0, 16]
  ASSERT_TRUE(ConvertModel(model, options, &graph, &error)) << error;
  std::vector<float> planar(48, 0.0f);
  // Sixteenths are exact in binary, and the range [0, 16] turns them back into the whole numbers 0
  // to 15. That is what allows the exact comparison at the end. Channels 1 and 2 stay zero.
  for (int p = 0; p < 16; ++p) planar[p] = p / 16.0f;
  const auto actual = RunGraph(&context_, graph, planar);
  ASSERT_EQ(actual.size(), 1u);
  // The other windows run past the end, where padding adds nothing: output (0, 1) sums columns 2
  // and 3 of rows 0 to 2, which is 39; (1, 0) sums rows 2 and 3, which is 66; (1, 1) has only 10 +
  // 11 + 14 + 15 = 50 left.
  EXPECT_EQ(actual[0], (std::vector<float>{45, 39, 66, 50}));
}

// Every float16 bit pattern but the NaNs converts to the value of its definition.
TEST(HalfConversionTest, EveryPatternMatchesItsDefinition) {
  std::vector<uint16_t> bits;
  for (uint32_t h = 0; h < 65536; ++h) {
    // All exponent bits set with a non-zero fraction is a NaN, which never equals itself and would
    // fail the comparison. The 2046 of them are skipped; both infinities, with fraction 0, stay
    // in.
    if (((h >> 10) & 31) == 31 && (h & 1023) != 0) continue;
    bits.push_back(static_cast<uint16_t>(h));
  }
  ModelTensor tensor;
  tensor.type = kFloat16;
  tensor.shape = {static_cast<int64_t>(bits.size())};
  // The tensor only points at the patterns, so the vector must stay alive and unchanged until the
  // conversion is done.
  tensor.data = std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bits.data()), bits.size() * 2);
  std::vector<float> values;
  std::string error;
  ASSERT_TRUE(ConstantFloats(tensor, &values, &error)) << error;
  ASSERT_EQ(values.size(), bits.size());
  for (size_t i = 0; i < bits.size(); ++i) {
    ASSERT_EQ(values[i], ReferenceHalf(bits[i])) << std::hex << bits[i];
    // Zero and negative zero compare equal, so the line above would accept a lost sign; the sign
    // bit is checked by itself.
    ASSERT_EQ(std::signbit(values[i]), (bits[i] & 0x8000) != 0) << std::hex << bits[i];
  }
}

}  // namespace
}  // namespace varkon::model_converter::testing
