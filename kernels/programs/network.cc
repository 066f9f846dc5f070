// The GPU program "network": the layers of converted neural networks over float32 tensors laid
// out as rows of pixels of channels (batch 1). Activations and residual additions are fused
// into the layer that produces them, so a layer is one launch. The multiply-adds may be
// contracted into fused multiply-adds in the build whose vector unit has them: results then
// differ between builds by rounding only.
#pragma GCC optimize("fp-contract=fast")
#include "kernels/device/varkon_kernel.h"
#include "kernels/programs/network_kernels.h"

namespace {

using namespace varkon::network;

// Each entry takes in its layer and everything below it.
#define VARKON_NETWORK_LAYER __attribute__((always_inline)) inline

// Eight floats in one 32-byte GCC vector. Arithmetic and comparisons work lane by lane, a scalar
// operand is spread over the lanes, and a ?: on a vector condition picks each lane separately,
// which the clamps in Activate8 rely on.
typedef float v8f __attribute__((vector_size(32)));

// The copy through memcpy puts no alignment demand on p, so weights, tensors and stack arrays can
// be read from any float offset. It takes in eight floats whatever the caller needs, so p[0] to
// p[7] must all be readable.
__attribute__((always_inline)) inline v8f Load8(const float* p) {
  v8f v;
  memcpy(&v, p, sizeof v);
  return v;
}
__attribute__((always_inline)) inline void Store8(float* p, v8f v) { memcpy(p, &v, sizeof v); }

// The scalar form, used for the values left over after whole vectors and for the functions that
// have no vector form. A code without a case of its own, kNone among them, returns x unchanged.
inline float Activate(float x, int32_t act) {
  switch (act) {
    case kRelu:
      return x > 0.0f ? x : 0.0f;
    case kReluN1To1:
      return x < -1.0f ? -1.0f : (x > 1.0f ? 1.0f : x);
    case kRelu6:
      return x < 0.0f ? 0.0f : (x > 6.0f ? 6.0f : x);
    case kTanh:
      return std::tanh(x);
    case kLogistic:
      return 1.0f / (1.0f + std::exp(-x));
    // x * clamp(x + 3, 0, 6) / 6: at or below -3 the clamp gives 0, from 3 upwards it gives 6 and
    // x comes back up to rounding, and x = 1 gives 1 * 4 / 6, about 0.667.
    case kHardSwish: {
      const float t = x + 3.0f;
      return x * (t < 0.0f ? 0.0f : (t > 6.0f ? 6.0f : t)) * (1.0f / 6.0f);
    }
    default:
      return x;
  }
}

// Must agree with Activate for each code, because one tensor can pass through both: whole groups
// of eight channels come here and the remaining channels go to the scalar form. A new activation
// needs a case in Activate first; the default branch here then picks it up.
__attribute__((always_inline)) inline v8f Activate8(v8f x, int32_t act) {
  const v8f zero = {};
  switch (act) {
    case kRelu:
      return x > zero ? x : zero;
    case kRelu6: {
      const v8f six = zero + 6.0f;
      x = x > zero ? x : zero;
      return x < six ? x : six;
    }
    case kHardSwish: {
      const v8f six = zero + 6.0f;
      v8f t = x + 3.0f;
      t = t > zero ? t : zero;
      t = t < six ? t : six;
      return x * t * (1.0f / 6.0f);
    }
    case kNone:
      return x;
    // kReluN1To1, kTanh and kLogistic end up here and are computed one lane at a time through
    // Activate.
    default: {
      v8f r = x;
      for (int i = 0; i < 8; ++i) r[i] = Activate(x[i], act);
      return r;
    }
  }
}

// Activation over n values in place.
__attribute__((always_inline)) inline void ActivateRun(float* __restrict p, int32_t n, int32_t act) {
  // Without an activation the values are already final, so the pass over memory is skipped.
  if (act == kNone) return;
  int32_t i = 0;
  // Whole vectors first, then single values: n = 20 takes two vectors and four scalars. A zero or
  // negative n runs neither loop, which callers with an empty range depend on.
  for (; i + 8 <= n; i += 8) Store8(p + i, Activate8(Load8(p + i), act));
  for (; i < n; ++i) p[i] = Activate(p[i], act);
}

// The model's input: planar channels in [0, 1] ([3][h*w]) to pixels of 3 channels, times
// scale plus offset.
VARKON_NETWORK_LAYER void NetInput(const vk::Group& g, const float* __restrict src, float* __restrict dst, int32_t hw,
              float scale, float offset) {
  // Each group takes its own run of kPixelsPerGroup pixels and the last one is cut off at hw, so
  // the launch can round its group count up.
  const int32_t first = static_cast<int32_t>(g.Id(0)) * kPixelsPerGroup;
  const int32_t end = first + kPixelsPerGroup < hw ? first + kPixelsPerGroup : hw;
  for (int32_t p = first; p < end; ++p) {
    // Turns planes into interleaved pixels. With hw = 4, channel 2 of pixel 1 is read from src[2 *
    // 4 + 1] = src[9] and written to dst[1 * 3 + 2] = dst[5].
    for (int32_t c = 0; c < 3; ++c) dst[p * 3 + c] = src[c * hw + p] * scale + offset;
  }
}
VARKON_KERNEL(NetInput)

struct ConvShape {
  // Input size and channels, output size and channels, kernel, strides, leading padding,
  // dilations, activation. The kernels fill it by position, so a change of field order has to be
  // made in every initialiser too. No helper compares a row with oh: the launch must not run rows
  // beyond the output height.
  int32_t h, w, cin, oh, ow, cout, kh, kw, sh, sw, pad_top, pad_left, dh, dw, act;
};

// kConvPixels output pixels of row oy, output channels [16 b, 16 b + 16). Taps outside the
// input read the zero row. With kScaled, input channel ci is multiplied by scale[ci] first.
template <bool kResidual, bool kScaled = false>
__attribute__((always_inline)) inline void ConvBlock(const vk::Group& g, const float* __restrict in, const float* __restrict w,
                      const float* __restrict bias, const float* __restrict zeros,
                      const float* __restrict residual, int32_t residual_channels,
                      float* __restrict out, const ConvShape& s,
                      const float* __restrict scale = nullptr) {
  // Dimension 0 of the launch counts runs of kConvPixels pixels, dimension 1 output rows and
  // dimension 2 blocks of output channels. Groups write separate parts of out, so they can run in
  // any order.
  const int32_t ox0 = static_cast<int32_t>(g.Id(0)) * kConvPixels;
  const int32_t oy = static_cast<int32_t>(g.Id(1));
  const int32_t block = static_cast<int32_t>(g.Id(2));
  const float* b = bias + block * kConvBlock;
  v8f acc[kConvPixels][2];
  // The sums start from the bias, sixteen channels per pixel in two vectors. All sixteen are
  // loaded even when cout ends inside the block, so bias and weights must be padded to a whole
  // number of blocks.
  for (int p = 0; p < kConvPixels; ++p) {
    acc[p][0] = Load8(b);
    acc[p][1] = Load8(b + 8);
  }
  const int64_t tap_size = static_cast<int64_t>(s.cin) * kConvBlock;
  // Weights are laid out as [block][kh][kw][cin][kConvBlock]: for one tap and one input channel,
  // the factors of all output channels of the block lie side by side and fill w0 and w1.
  const float* wb = w + static_cast<int64_t>(block) * s.kh * s.kw * tap_size;
  for (int32_t ky = 0; ky < s.kh; ++ky) {
    // The input row under this tap. With stride 2, pad_top 1 and dilation 1, output row 0 puts tap
    // 0 on row -1, which is outside, and tap 1 on row 0.
    const int32_t iy = oy * s.sh - s.pad_top + ky * s.dh;
    const bool row_inside = iy >= 0 && iy < s.h;
    for (int32_t kx = 0; kx < s.kw; ++kx) {
      const float* src[kConvPixels];
      for (int p = 0; p < kConvPixels; ++p) {
        const int32_t ix = (ox0 + p) * s.sw - s.pad_left + kx * s.dw;
        // Pixels past the right end of the output are pointed at the zero row as well, so the
        // multiply loop runs over a fixed number of pixels without a test; their sums are dropped
        // when the results are stored. The zero row must hold at least cin floats.
        const bool inside = row_inside && ix >= 0 && ix < s.w && ox0 + p < s.ow;
        src[p] = inside ? in + (static_cast<int64_t>(iy) * s.w + ix) * s.cin : zeros;
      }
      const float* wt = wb + (static_cast<int64_t>(ky) * s.kw + kx) * tap_size;
      for (int32_t ci = 0; ci < s.cin; ++ci) {
        v8f w0 = Load8(wt + ci * kConvBlock);
        v8f w1 = Load8(wt + ci * kConvBlock + 8);
        // Scaling the weights gives the same product as scaling the input, apart from rounding,
        // and costs two vector multiplies per input channel for all the pixels together. scale
        // holds cin values and is not read when kScaled is false, so it may then be null.
        if (kScaled) {
          w0 *= scale[ci];
          w1 *= scale[ci];
        }
        for (int p = 0; p < kConvPixels; ++p) {
          const float x = src[p][ci];
          acc[p][0] += x * w0;
          acc[p][1] += x * w1;
        }
      }
    }
  }
  const int32_t c0 = block * kConvBlock;
  // The last block may be partly used: with cout = 40 and blocks of 16, block 2 starts at channel
  // 32 and has 8 real channels.
  const int32_t channels = s.cout - c0 < kConvBlock ? s.cout - c0 : kConvBlock;
  for (int p = 0; p < kConvPixels; ++p) {
    const int32_t ox = ox0 + p;
    if (ox >= s.ow) break;
    const int64_t pixel = static_cast<int64_t>(oy) * s.ow + ox;
    float values[kConvBlock];
    Store8(values, acc[p][0]);
    Store8(values + 8, acc[p][1]);
    // The residual has to go in before the activation. Its pixels are residual_channels apart, not
    // cout, and the test on c0 + c keeps a narrower residual from being read into its next pixel.
    if (kResidual) {
      const float* r = residual + pixel * residual_channels;
      for (int32_t c = 0; c < channels; ++c) {
        if (c0 + c < residual_channels) values[c] += r[c0 + c];
      }
    }
    if (channels == kConvBlock) {
      Store8(values, Activate8(Load8(values), s.act));
      Store8(values + 8, Activate8(Load8(values + 8), s.act));
    } else {
      for (int32_t c = 0; c < channels; ++c) values[c] = Activate(values[c], s.act);
    }
    float* o = out + pixel * s.cout + c0;
    // Copies the real channels and no more. Storing the full sixteen of a partial block would run
    // into the first channels of the next pixel, which belong to another block and possibly
    // another group.
    for (int32_t c = 0; c < channels; ++c) o[c] = values[c];
  }
}

// The general convolution without a residual: the null pointer and the 0 handed to ConvBlock are
// not used when kResidual is false.
VARKON_NETWORK_LAYER void Conv(const vk::Group& g, const float* in, const float* w, const float* bias,
          const float* zeros, float* out, int32_t h, int32_t wd, int32_t cin, int32_t oh,
          int32_t ow, int32_t cout, int32_t kh, int32_t kw, int32_t sh, int32_t sw,
          int32_t pad_top, int32_t pad_left, int32_t dh, int32_t dw, int32_t act) {
  const ConvShape s = {h, wd, cin, oh, ow, cout, kh, kw, sh, sw, pad_top, pad_left, dh, dw, act};
  ConvBlock<false>(g, in, w, bias, zeros, nullptr, 0, out, s);
}
VARKON_KERNEL(Conv)

// Conv plus a residual of residual_channels channels (the channels past them add zero), the
// activation after the sum.
VARKON_NETWORK_LAYER void ConvAdd(const vk::Group& g, const float* in, const float* w, const float* bias,
             const float* zeros, const float* residual, float* out, int32_t h, int32_t wd,
             int32_t cin, int32_t oh, int32_t ow, int32_t cout, int32_t kh, int32_t kw,
             int32_t sh, int32_t sw, int32_t pad_top, int32_t pad_left, int32_t dh, int32_t dw,
             int32_t act, int32_t residual_channels) {
  const ConvShape s = {h, wd, cin, oh, ow, cout, kh, kw, sh, sw, pad_top, pad_left, dh, dw, act};
  ConvBlock<true>(g, in, w, bias, zeros, residual, residual_channels, out, s);
}
VARKON_KERNEL(ConvAdd)

// Conv and ConvAdd of an input whose channels are first multiplied by a per-channel gate
// (the multiply of a squeeze-and-excite block).
VARKON_NETWORK_LAYER void ConvScaled(const vk::Group& g, const float* in, const float* w,
                                     const float* bias, const float* zeros, const float* scale,
                                     float* out, int32_t h, int32_t wd, int32_t cin, int32_t oh,
                                     int32_t ow, int32_t cout, int32_t kh, int32_t kw, int32_t sh,
                                     int32_t sw, int32_t pad_top, int32_t pad_left, int32_t dh,
                                     int32_t dw, int32_t act) {
  const ConvShape s = {h, wd, cin, oh, ow, cout, kh, kw, sh, sw, pad_top, pad_left, dh, dw, act};
  ConvBlock<false, true>(g, in, w, bias, zeros, nullptr, 0, out, s, scale);
}
VARKON_KERNEL(ConvScaled)

VARKON_NETWORK_LAYER void ConvScaledAdd(const vk::Group& g, const float* in, const float* w,
                                        const float* bias, const float* zeros, const float* scale,
                                        const float* residual, float* out, int32_t h, int32_t wd,
                                        int32_t cin, int32_t oh, int32_t ow, int32_t cout,
                                        int32_t kh, int32_t kw, int32_t sh, int32_t sw,
                                        int32_t pad_top, int32_t pad_left, int32_t dh, int32_t dw,
                                        int32_t act, int32_t residual_channels) {
  // Both template switches are on here: the gate acts on the input channels before the sum, the
  // residual is added to the output channels after it, and the activation comes last.
  const ConvShape s = {h, wd, cin, oh, ow, cout, kh, kw, sh, sw, pad_top, pad_left, dh, dw, act};
  ConvBlock<true, true>(g, in, w, bias, zeros, residual, residual_channels, out, s, scale);
}
VARKON_KERNEL(ConvScaledAdd)

// Channels [c_begin, c_end) of output pixel (oy, ox) of a depthwise convolution (depth
// multiplier 1), weights [kh][kw][c], into o[0 .. c_end - c_begin); the channels go in blocks of
// 8 kept in registers over the taps.
template <bool kResidual>
__attribute__((always_inline)) inline void DepthwisePixel(const float* __restrict in,
                                                          const float* __restrict w,
                                                          const float* __restrict bias,
                                                          const float* __restrict r,
                                                          int32_t residual_channels,
                                                          float* __restrict o, int32_t oy,
                                                          int32_t ox, const ConvShape& s,
                                                          int32_t c_begin, int32_t c_end) {
  const int32_t c_count = s.cout;
  // The first tap row inside the input, in closed form: the distance above the input divided by
  // the dilation, rounded up. With pad_top 3, dilation 2 and output row 0 it is (3 + 1) / 2 = 2,
  // since the taps fall on rows -3, -1 and 1.
  const int32_t ky0 = s.pad_top - oy * s.sh > 0 ? (s.pad_top - oy * s.sh + s.dh - 1) / s.dh : 0;
  int32_t ky1 = s.kh;
  while (ky1 > ky0 && oy * s.sh - s.pad_top + (ky1 - 1) * s.dh >= s.h) --ky1;
  // Narrows the taps to those inside the input, so the sums below need no bounds test and no zero
  // row. If none is inside, the range is empty and the result is the bias, plus the residual if
  // there is one, through the activation.
  int32_t kx0 = 0, kx1 = s.kw;
  while (kx0 < s.kw && ox * s.sw - s.pad_left + kx0 * s.dw < 0) ++kx0;
  while (kx1 > kx0 && ox * s.sw - s.pad_left + (kx1 - 1) * s.dw >= s.w) --kx1;
  int32_t c = c_begin;
  for (; c + 8 <= c_end; c += 8) {
    v8f acc = Load8(bias + c);
    for (int32_t ky = ky0; ky < ky1; ++ky) {
      const int32_t iy = oy * s.sh - s.pad_top + ky * s.dh;
      // Both pointers already include channel c, so stepping by c_count per pixel or per tap stays
      // on the same eight channels.
      const float* row = in + static_cast<int64_t>(iy) * s.w * c_count + c;
      const float* wt = w + static_cast<int64_t>(ky) * s.kw * c_count + c;
      for (int32_t kx = kx0; kx < kx1; ++kx) {
        const int32_t ix = ox * s.sw - s.pad_left + kx * s.dw;
        acc += Load8(row + static_cast<int64_t>(ix) * c_count) * Load8(wt + kx * c_count);
      }
    }
    // A whole vector of the residual is loaded only if all eight channels exist in it. Otherwise
    // they are added lane by lane: with 12 residual channels, the vector at c = 8 gets lanes 0 to
    // 3, and nothing is read beyond the residual's pixel.
    if (kResidual && c + 8 <= residual_channels) {
      acc += Load8(r + c);
    } else if (kResidual) {
      for (int32_t k = 0; k < 8 && c + k < residual_channels; ++k) acc[k] += r[c + k];
    }
    // o is relative to c_begin while bias, weights, input and residual are indexed by the absolute
    // channel, hence the subtraction.
    Store8(o + (c - c_begin), Activate8(acc, s.act));
  }
  // The channels that do not fill a vector, with the same tap range and the same order: bias,
  // taps, residual, activation. With 20 channels this handles 16 to 19.
  for (; c < c_end; ++c) {
    float acc = bias[c];
    for (int32_t ky = ky0; ky < ky1; ++ky) {
      const int32_t iy = oy * s.sh - s.pad_top + ky * s.dh;
      for (int32_t kx = kx0; kx < kx1; ++kx) {
        const int32_t ix = ox * s.sw - s.pad_left + kx * s.dw;
        acc += in[(static_cast<int64_t>(iy) * s.w + ix) * c_count + c] *
               w[(static_cast<int64_t>(ky) * s.kw + kx) * c_count + c];
      }
    }
    if (kResidual && c < residual_channels) acc += r[c];
    o[c - c_begin] = Activate(acc, s.act);
  }
}

// One output row of a depthwise convolution.
template <bool kResidual>
__attribute__((always_inline)) inline void DepthwiseRow(const vk::Group& g, const float* __restrict in,
                                                        const float* __restrict w,
                                                        const float* __restrict bias,
                                                        const float* __restrict residual,
                                                        int32_t residual_channels,
                                                        float* __restrict out, const ConvShape& s) {
  // The launch has one group per output row, and the group walks across the whole row itself;
  // dimension 0 is not read.
  const int32_t oy = static_cast<int32_t>(g.Id(1));
  for (int32_t ox = 0; ox < s.ow; ++ox) {
    const int64_t pixel = static_cast<int64_t>(oy) * s.ow + ox;
    // The residual address is formed only when there is a residual, so no offset is added to the
    // null pointer that Depthwise passes.
    DepthwisePixel<kResidual>(in, w, bias, kResidual ? residual + pixel * residual_channels : nullptr,
                              residual_channels, out + pixel * s.cout, oy, ox, s, 0, s.cout);
  }
}

VARKON_NETWORK_LAYER void Depthwise(const vk::Group& g, const float* in, const float* w, const float* bias,
               float* out, int32_t h, int32_t wd, int32_t c, int32_t oh, int32_t ow, int32_t kh,
               int32_t kw, int32_t sh, int32_t sw, int32_t pad_top, int32_t pad_left, int32_t dh,
               int32_t dw, int32_t act) {
  // c is given as both input and output channel count, since each channel is filtered on its own;
  // DepthwisePixel takes the pixel stride from cout.
  const ConvShape s = {h, wd, c, oh, ow, c, kh, kw, sh, sw, pad_top, pad_left, dh, dw, act};
  DepthwiseRow<false>(g, in, w, bias, nullptr, 0, out, s);
}
VARKON_KERNEL(Depthwise)

VARKON_NETWORK_LAYER void DepthwiseAdd(const vk::Group& g, const float* in, const float* w, const float* bias,
                  const float* residual, float* out, int32_t h, int32_t wd, int32_t c,
                  int32_t oh, int32_t ow, int32_t kh, int32_t kw, int32_t sh, int32_t sw,
                  int32_t pad_top, int32_t pad_left, int32_t dh, int32_t dw, int32_t act,
                  int32_t residual_channels) {
  const ConvShape s = {h, wd, c, oh, ow, c, kh, kw, sh, sw, pad_top, pad_left, dh, dw, act};
  DepthwiseRow<true>(g, in, w, bias, residual, residual_channels, out, s);
}
VARKON_KERNEL(DepthwiseAdd)

// A depthwise convolution straight into a 1x1 convolution: the work-group computes the
// depthwise outputs of its kConvPixels pixels once into its own slice of `scratch`
// (kConvPixels x c floats per work-group) and takes them as the pointwise layer's input for
// every block of output channels, so the intermediate tensor is never written out whole.
template <bool kResidual>
__attribute__((always_inline)) inline void DepthwisePointwise(
    const vk::Group& g, const float* __restrict in, const float* __restrict dw_w,
    const float* __restrict dw_b, const float* __restrict w, const float* __restrict bias,
    const float* __restrict zeros, float* __restrict scratch, const float* __restrict residual,
    int32_t residual_channels, float* __restrict out, const ConvShape& d, int32_t cout,
    int32_t act) {
  const int32_t ox0 = static_cast<int32_t>(g.Id(0)) * kConvPixels;
  const int32_t oy = static_cast<int32_t>(g.Id(1));
  const int32_t c_count = d.cout;
  // Groups are numbered row by row, so each has a slice of its own and groups running at the same
  // time do not overwrite each other. With Count(0) = 3, the group at row 2, position 1 is number
  // 7 and starts at 7 * kConvPixels * c_count floats.
  float* slice = scratch + (static_cast<int64_t>(oy) * g.Count(0) + g.Id(0)) * kConvPixels * c_count;
  const float* src[kConvPixels];
  for (int p = 0; p < kConvPixels; ++p) {
    // The depthwise step writes its activated outputs for one pixel to the slice. Pixels past the
    // output width read the zero row instead, which must therefore hold c_count floats, and their
    // results are dropped below.
    if (ox0 + p < d.ow) {
      float* t = slice + static_cast<int64_t>(p) * c_count;
      DepthwisePixel<false>(in, dw_w, dw_b, nullptr, 0, t, oy, ox0 + p, d, 0, c_count);
      src[p] = t;
    } else {
      src[p] = zeros;
    }
  }
  // Rounded up, so cout = 40 with blocks of 16 gives 3. The loop over blocks sits inside the
  // group, unlike in ConvBlock where a block is a launch dimension: the depthwise values are
  // computed once and reused by each block.
  const int32_t blocks = (cout + kConvBlock - 1) / kConvBlock;
  for (int32_t block = 0; block < blocks; ++block) {
    const float* b = bias + block * kConvBlock;
    v8f acc[kConvPixels][2];
    for (int p = 0; p < kConvPixels; ++p) {
      acc[p][0] = Load8(b);
      acc[p][1] = Load8(b + 8);
    }
    // The layout is that of ConvBlock with a 1x1 kernel, [block][c_count][kConvBlock], again
    // padded to whole blocks of output channels.
    const float* wt = w + static_cast<int64_t>(block) * c_count * kConvBlock;
    for (int32_t ci = 0; ci < c_count; ++ci) {
      const v8f w0 = Load8(wt + ci * kConvBlock);
      const v8f w1 = Load8(wt + ci * kConvBlock + 8);
      for (int p = 0; p < kConvPixels; ++p) {
        const float x = src[p][ci];
        acc[p][0] += x * w0;
        acc[p][1] += x * w1;
      }
    }
    const int32_t c0 = block * kConvBlock;
    const int32_t channels = cout - c0 < kConvBlock ? cout - c0 : kConvBlock;
    for (int p = 0; p < kConvPixels; ++p) {
      const int32_t ox = ox0 + p;
      if (ox >= d.ow) break;
      const int64_t pixel = static_cast<int64_t>(oy) * d.ow + ox;
      float values[kConvBlock];
      Store8(values, acc[p][0]);
      Store8(values + 8, acc[p][1]);
      // The residual belongs to the pointwise result, not to the depthwise one, and is added
      // before the final activation act.
      if (kResidual) {
        const float* r = residual + pixel * residual_channels;
        for (int32_t c = 0; c < channels; ++c) {
          if (c0 + c < residual_channels) values[c] += r[c0 + c];
        }
      }
      float* o = out + pixel * cout + c0;
      for (int32_t c = 0; c < channels; ++c) o[c] = Activate(values[c], act);
    }
  }
}

// The fused layer is large; its two forms stay functions of their own.
__attribute__((noinline)) void DepthwisePointwisePlain(
    const vk::Group& g, const float* in, const float* dw_w, const float* dw_b, const float* w,
    const float* bias, const float* zeros, float* scratch, float* out, const ConvShape& d,
    int32_t cout, int32_t act) {
  DepthwisePointwise<false>(g, in, dw_w, dw_b, w, bias, zeros, scratch, nullptr, 0, out, d, cout,
                            act);
}

__attribute__((noinline)) void DepthwisePointwiseResidual(
    const vk::Group& g, const float* in, const float* dw_w, const float* dw_b, const float* w,
    const float* bias, const float* zeros, float* scratch, const float* residual,
    int32_t residual_channels, float* out, const ConvShape& d, int32_t cout, int32_t act) {
  DepthwisePointwise<true>(g, in, dw_w, dw_b, w, bias, zeros, scratch, residual,
                           residual_channels, out, d, cout, act);
}

VARKON_NETWORK_LAYER void DepthwiseConv(const vk::Group& g, const float* in, const float* dw_w,
                                        const float* dw_b, const float* w, const float* bias,
                                        const float* zeros, float* scratch, float* out, int32_t h,
                                        int32_t wd, int32_t c, int32_t oh, int32_t ow, int32_t kh,
                                        int32_t kw, int32_t sh, int32_t sw, int32_t pad_top,
                                        int32_t pad_left, int32_t dh, int32_t dw, int32_t dw_act,
                                        int32_t cout, int32_t act) {
  // The shape describes the depthwise step alone, so its last field is dw_act and its cout is c.
  // The channel count and activation of the pointwise step travel as separate arguments.
  const ConvShape d = {h, wd, c, oh, ow, c, kh, kw, sh, sw, pad_top, pad_left, dh, dw, dw_act};
  DepthwisePointwisePlain(g, in, dw_w, dw_b, w, bias, zeros, scratch, out, d, cout, act);
}
VARKON_KERNEL(DepthwiseConv)

VARKON_NETWORK_LAYER void DepthwiseConvAdd(const vk::Group& g, const float* in, const float* dw_w,
                                           const float* dw_b, const float* w, const float* bias,
                                           const float* zeros, float* scratch,
                                           const float* residual, float* out, int32_t h,
                                           int32_t wd, int32_t c, int32_t oh, int32_t ow,
                                           int32_t kh, int32_t kw, int32_t sh, int32_t sw,
                                           int32_t pad_top, int32_t pad_left, int32_t dh,
                                           int32_t dw, int32_t dw_act, int32_t cout, int32_t act,
                                           int32_t residual_channels) {
  const ConvShape d = {h, wd, c, oh, ow, c, kh, kw, sh, sw, pad_top, pad_left, dh, dw, dw_act};
  DepthwisePointwiseResidual(g, in, dw_w, dw_b, w, bias, zeros, scratch, residual,
                             residual_channels, out, d, cout, act);
}
VARKON_KERNEL(DepthwiseConvAdd)

// One output row of a transposed convolution, weights [kh][kw][cout][cin]: output pixel
// (oy, ox) gathers input (iy, ix) where oy = iy * sh + ky - pad_top, each output channel a dot
// product over the input channels.
VARKON_NETWORK_LAYER void TransposeConv(const vk::Group& g, const float* __restrict in, const float* __restrict w,
                   const float* __restrict bias, float* __restrict out, int32_t h, int32_t wd,
                   int32_t cin, int32_t oh, int32_t ow, int32_t cout, int32_t kh, int32_t kw,
                   int32_t sh, int32_t sw, int32_t pad_top, int32_t pad_left, int32_t act) {
  (void)oh;
  // One group per output row. Because the row gathers from the input instead of input pixels
  // scattering into the output, no two groups add to the same output value.
  const int32_t oy = static_cast<int32_t>(g.Id(1));
  for (int32_t ox = 0; ox < ow; ++ox) {
    float* __restrict o = out + (static_cast<int64_t>(oy) * ow + ox) * cout;
    for (int32_t c = 0; c < cout; ++c) o[c] = bias[c];
    for (int32_t ky = 0; ky < kh; ++ky) {
      // Solves the position formula for the input row: iy exists only where ty is a multiple of
      // the stride. With stride 2, no padding and a kernel of 3, output row 3 has ty = 3, 2, 1, so
      // only ky = 1 contributes, from input row 1.
      const int32_t ty = oy + pad_top - ky;
      // The sign test is needed beside the remainder test: -2 % 2 is 0 in C++, so a negative ty
      // could otherwise pass as input row -1.
      if (ty < 0 || ty % sh != 0 || ty / sh >= h) continue;
      const int32_t iy = ty / sh;
      for (int32_t kx = 0; kx < kw; ++kx) {
        const int32_t tx = ox + pad_left - kx;
        if (tx < 0 || tx % sw != 0 || tx / sw >= wd) continue;
        const int32_t ix = tx / sw;
        const float* __restrict x = in + (static_cast<int64_t>(iy) * wd + ix) * cin;
        const float* __restrict wt = w + (static_cast<int64_t>(ky) * kw + kx) * cout * cin;
        for (int32_t c = 0; c < cout; ++c) {
          const float* __restrict wc = wt + static_cast<int64_t>(c) * cin;
          v8f acc = {};
          int32_t i = 0;
          for (; i + 8 <= cin; i += 8) acc += Load8(x + i) * Load8(wc + i);
          // Adds the eight lanes in pairs to one number; the input channels past the last whole
          // vector follow one at a time.
          float sum = ((acc[0] + acc[1]) + (acc[2] + acc[3])) + ((acc[4] + acc[5]) + (acc[6] + acc[7]));
          for (; i < cin; ++i) sum += x[i] * wc[i];
          o[c] += sum;
        }
      }
    }
    // Runs after all taps are in, because o holds a partial sum until then.
    ActivateRun(o, cout, act);
  }
}
VARKON_KERNEL(TransposeConv)

// One output row of a max (mode 0) or average (mode 1) pool; the average counts the taps
// inside the input only.
VARKON_NETWORK_LAYER void Pool(const vk::Group& g, const float* __restrict in, float* __restrict out, int32_t h,
          int32_t wd, int32_t c_count, int32_t oh, int32_t ow, int32_t kh, int32_t kw, int32_t sh,
          int32_t sw, int32_t pad_top, int32_t pad_left, int32_t mode, int32_t act) {
  (void)oh;
  const int32_t oy = static_cast<int32_t>(g.Id(1));
  for (int32_t ox = 0; ox < ow; ++ox) {
    float* __restrict o = out + (static_cast<int64_t>(oy) * ow + ox) * c_count;
    // Counts the taps inside the input over the whole window. It marks the first one, which is
    // copied, so a maximum needs no starting value and comes out right for negative inputs, and it
    // is the divisor of the average.
    int32_t taps = 0;
    for (int32_t ky = 0; ky < kh; ++ky) {
      const int32_t iy = oy * sh - pad_top + ky;
      if (iy < 0 || iy >= h) continue;
      for (int32_t kx = 0; kx < kw; ++kx) {
        const int32_t ix = ox * sw - pad_left + kx;
        if (ix < 0 || ix >= wd) continue;
        const float* __restrict x = in + (static_cast<int64_t>(iy) * wd + ix) * c_count;
        if (taps == 0) {
          for (int32_t c = 0; c < c_count; ++c) o[c] = x[c];
        } else if (mode == 0) {
          for (int32_t c = 0; c < c_count; ++c) o[c] = x[c] > o[c] ? x[c] : o[c];
        } else {
          for (int32_t c = 0; c < c_count; ++c) o[c] += x[c];
        }
        ++taps;
      }
    }
    // A window with no tap inside the input gives zeros; this also keeps the average from dividing
    // by 0. A 3x3 average at a corner with padding 1 has 4 taps inside and is scaled by 0.25.
    if (taps == 0) {
      for (int32_t c = 0; c < c_count; ++c) o[c] = 0.0f;
    } else if (mode == 1) {
      const float inv = 1.0f / static_cast<float>(taps);
      for (int32_t c = 0; c < c_count; ++c) o[c] *= inv;
    }
    ActivateRun(o, c_count, act);
  }
}
VARKON_KERNEL(Pool)

// Mean over all pixels, per channel; one work-group per 64 channels.
VARKON_NETWORK_LAYER void Mean(const vk::Group& g, const float* __restrict in, float* __restrict out, int32_t pixels,
          int32_t c_count) {
  // With 100 channels, group 0 takes 0 to 63 and group 1 takes 64 to 99. The size of sum must stay
  // equal to this step. pixels must not be 0, as the mean divides by it.
  const int32_t c0 = static_cast<int32_t>(g.Id(0)) * 64;
  const int32_t c1 = c0 + 64 < c_count ? c0 + 64 : c_count;
  float sum[64] = {};
  for (int32_t p = 0; p < pixels; ++p) {
    const float* __restrict x = in + static_cast<int64_t>(p) * c_count;
    for (int32_t c = c0; c < c1; ++c) sum[c - c0] += x[c];
  }
  const float inv = 1.0f / static_cast<float>(pixels);
  for (int32_t c = c0; c < c1; ++c) out[c] = sum[c - c0] * inv;
}
VARKON_KERNEL(Mean)

// The gate of a squeeze-and-excite block in one work-group: the mean of each channel over all
// pixels, then one or two fully connected layers (weights [out][in]) with their activations.
// scratch holds the c means and the hidden values.
VARKON_NETWORK_LAYER void Gate(const vk::Group& g, const float* __restrict in,
                               const float* __restrict w1, const float* __restrict b1,
                               const float* __restrict w2, const float* __restrict b2,
                               float* __restrict scratch, float* __restrict out, int32_t pixels,
                               int32_t c_count, int32_t hidden, int32_t cout, int32_t act1,
                               int32_t act2, int32_t layers) {
  (void)g;
  // scratch needs c_count + hidden floats and is not divided by group, so a launch must consist of
  // a single group. The means are cleared first because they are accumulated in place.
  float* __restrict mean = scratch;
  float* __restrict h = scratch + c_count;
  for (int32_t c = 0; c < c_count; ++c) mean[c] = 0.0f;
  for (int32_t p = 0; p < pixels; ++p) {
    const float* __restrict x = in + static_cast<int64_t>(p) * c_count;
    for (int32_t c = 0; c < c_count; ++c) mean[c] += x[c];
  }
  const float inv = 1.0f / static_cast<float>(pixels);
  for (int32_t c = 0; c < c_count; ++c) mean[c] *= inv;
  // With one layer the result goes straight to out, hidden is the number of outputs, and w2, b2,
  // cout and act2 are not used.
  float* __restrict first = layers == 1 ? out : h;
  for (int32_t j = 0; j < hidden; ++j) {
    const float* __restrict wj = w1 + static_cast<int64_t>(j) * c_count;
    float sum = b1[j];
    for (int32_t c = 0; c < c_count; ++c) sum += wj[c] * mean[c];
    first[j] = Activate(sum, act1);
  }
  if (layers == 1) return;
  for (int32_t k = 0; k < cout; ++k) {
    const float* __restrict wk = w2 + static_cast<int64_t>(k) * hidden;
    float sum = b2[k];
    for (int32_t j = 0; j < hidden; ++j) sum += wk[j] * h[j];
    out[k] = Activate(sum, act2);
  }
}
VARKON_KERNEL(Gate)

// out = act(a op b) over n values, b repeating with period b_count (a per-channel vector, or
// the same shape as a); op 0 adds, 1 multiplies.
VARKON_NETWORK_LAYER void Binary(const vk::Group& g, const float* __restrict a, const float* __restrict b,
            float* out, int32_t n, int32_t b_count, int32_t op, int32_t act) {
  const int32_t first = static_cast<int32_t>(g.Id(0)) * kElementsPerGroup;
  const int32_t end = first + kElementsPerGroup < n ? first + kElementsPerGroup : n;
  int32_t i = first;
  while (i < end) {
    // Splits the range where b wraps round, so the inner loops run over contiguous values without
    // a remainder per element. From i = 4 with b_count = 3, the first run starts at b[1] and has 2
    // values, and later runs start at b[0]. If b has the shape of a, the group is one run. b_count
    // must not be 0.
    const int32_t j0 = i % b_count;
    int32_t run = b_count - j0;
    if (run > end - i) run = end - i;
    const float* __restrict bb = b + j0;
    const float* __restrict aa = a + i;
    float* __restrict o = out + i;
    if (op == 0) {
      for (int32_t k = 0; k < run; ++k) o[k] = aa[k] + bb[k];
    } else {
      for (int32_t k = 0; k < run; ++k) o[k] = aa[k] * bb[k];
    }
    ActivateRun(o, run, act);
    i += run;
  }
}
VARKON_KERNEL(Binary)

VARKON_NETWORK_LAYER void Activation(const vk::Group& g, const float* __restrict in, float* __restrict out, int32_t n,
                int32_t act) {
  const int32_t first = static_cast<int32_t>(g.Id(0)) * kElementsPerGroup;
  const int32_t end = first + kElementsPerGroup < n ? first + kElementsPerGroup : n;
  // Copies first because ActivateRun works in place; with kNone the kernel is a plain copy.
  for (int32_t i = first; i < end; ++i) out[i] = in[i];
  ActivateRun(out + first, end - first, act);
}
VARKON_KERNEL(Activation)

// One output row of a zero padding: output (y, x, c) reads input (y - top, x - left, c - front).
VARKON_NETWORK_LAYER void Pad(const vk::Group& g, const float* __restrict in, float* __restrict out, int32_t h,
         int32_t wd, int32_t c_count, int32_t ow, int32_t oc, int32_t top, int32_t left,
         int32_t front) {
  const int32_t oy = static_cast<int32_t>(g.Id(1));
  // Only the leading padding is passed in. The trailing padding follows from the output size:
  // whatever lies past the input's last row, column or channel is set to zero.
  const int32_t iy = oy - top;
  float* __restrict o = out + static_cast<int64_t>(oy) * ow * oc;
  for (int32_t ox = 0; ox < ow; ++ox) {
    const int32_t ix = ox - left;
    float* __restrict op = o + static_cast<int64_t>(ox) * oc;
    if (iy < 0 || iy >= h || ix < 0 || ix >= wd) {
      for (int32_t c = 0; c < oc; ++c) op[c] = 0.0f;
      continue;
    }
    const float* __restrict x = in + (static_cast<int64_t>(iy) * wd + ix) * c_count;
    for (int32_t c = 0; c < oc; ++c) {
      const int32_t ic = c - front;
      op[c] = ic >= 0 && ic < c_count ? x[ic] : 0.0f;
    }
  }
}
VARKON_KERNEL(Pad)

// One output row of a bilinear resize. Source coordinate = (o + 0.5) * scale - 0.5 with
// half-pixel centres, else o * scale; the lower neighbour is clamped at 0, the upper one at the
// last pixel.
VARKON_NETWORK_LAYER void Resize(const vk::Group& g, const float* __restrict in, float* __restrict out, int32_t h,
            int32_t wd, int32_t c_count, int32_t ow, float scale_y, float scale_x,
            int32_t half_pixel) {
  const int32_t oy = static_cast<int32_t>(g.Id(1));
  const float fy = half_pixel ? (oy + 0.5f) * scale_y - 0.5f : oy * scale_y;
  // The two source rows are the floor and the ceiling of the coordinate. At scale 0.5 with
  // half-pixel centres, output row 1 maps to 0.25, so it mixes rows 0 and 1 with dy = 0.25. The
  // lower row has no upper clamp, so the scale must keep fy below h.
  const float fy0 = std::floor(fy);
  const int32_t y0 = fy0 < 0.0f ? 0 : static_cast<int32_t>(fy0);
  const int32_t y1c = static_cast<int32_t>(std::ceil(fy));
  const int32_t y1 = y1c > h - 1 ? h - 1 : y1c;
  // Measured from the clamped row, so it can fall outside 0 to 1 at the borders: output row 0 at
  // scale 0.5 gives -0.25. That does no harm, since y0 and y1 are then the same row and the
  // difference it multiplies is zero. The columns work alike.
  const float dy = fy - static_cast<float>(y0);
  for (int32_t ox = 0; ox < ow; ++ox) {
    const float fx = half_pixel ? (ox + 0.5f) * scale_x - 0.5f : ox * scale_x;
    const float fx0 = std::floor(fx);
    const int32_t x0 = fx0 < 0.0f ? 0 : static_cast<int32_t>(fx0);
    const int32_t x1c = static_cast<int32_t>(std::ceil(fx));
    const int32_t x1 = x1c > wd - 1 ? wd - 1 : x1c;
    const float dx = fx - static_cast<float>(x0);
    const float* __restrict a = in + (static_cast<int64_t>(y0) * wd + x0) * c_count;
    const float* __restrict b = in + (static_cast<int64_t>(y0) * wd + x1) * c_count;
    const float* __restrict c = in + (static_cast<int64_t>(y1) * wd + x0) * c_count;
    const float* __restrict d = in + (static_cast<int64_t>(y1) * wd + x1) * c_count;
    float* __restrict o = out + (static_cast<int64_t>(oy) * ow + ox) * c_count;
    for (int32_t k = 0; k < c_count; ++k) {
      // Blends left to right within the upper and the lower row, then between the two rows by dy.
      const float top = a[k] + (b[k] - a[k]) * dx;
      const float bottom = c[k] + (d[k] - c[k]) * dx;
      o[k] = top + (bottom - top) * dy;
    }
  }
}
VARKON_KERNEL(Resize)

// One output row of depth to space: output (y, x, c) reads input
// (y / block, x / block, ((y % block) * block + x % block) * oc + c).
VARKON_NETWORK_LAYER void DepthToSpace(const vk::Group& g, const float* __restrict in, float* __restrict out,
                  int32_t wd, int32_t ic, int32_t block) {
  const int32_t oy = static_cast<int32_t>(g.Id(1));
  const int32_t oc = ic / (block * block);
  const int32_t ow = wd * block;
  for (int32_t ox = 0; ox < ow; ++ox) {
    // With block 2 and 12 input channels, oc is 3, and output (3, 5) reads input pixel (1, 2) from
    // channel (1 * 2 + 1) * 3 = 9 onwards.
    const float* __restrict x = in + (static_cast<int64_t>(oy / block) * wd + ox / block) * ic +
                                ((oy % block) * block + ox % block) * oc;
    float* __restrict o = out + (static_cast<int64_t>(oy) * ow + ox) * oc;
    for (int32_t c = 0; c < oc; ++c) o[c] = x[c];
  }
}
VARKON_KERNEL(DepthToSpace)

// Part of a concatenation: row r of the input (inner values) goes to out + r * out_stride +
// offset. One work-group per row.
VARKON_NETWORK_LAYER void CopyRows(const vk::Group& g, const float* __restrict in, float* __restrict out,
              int32_t inner, int32_t out_stride, int32_t offset) {
  // Held in 64 bits, so the products with inner and out_stride do not overflow on large tensors.
  // Inputs of 4 and 6 values per row joined into rows of 10 use offsets 0 and 4 and so write
  // separate columns.
  const int64_t r = g.Id(1);
  const float* __restrict x = in + r * inner;
  float* __restrict o = out + r * out_stride + offset;
  for (int32_t k = 0; k < inner; ++k) o[k] = x[k];
}
VARKON_KERNEL(CopyRows)

// Detector rows to boxes and keypoints normalised to the input: the first two numbers and
// every keypoint pair are offsets from the anchor centre (x, y) in input pixels, the next two
// a width and height in input pixels.
VARKON_NETWORK_LAYER void DecodeBoxes(const vk::Group& g, const float* __restrict raw, const float* __restrict anchors,
                 float* __restrict out, int32_t n, int32_t coords, float inv_w, float inv_h) {
  const int32_t first = static_cast<int32_t>(g.Id(0)) * kAnchorsPerGroup;
  const int32_t end = first + kAnchorsPerGroup < n ? first + kAnchorsPerGroup : n;
  for (int32_t i = first; i < end; ++i) {
    const float* __restrict r = raw + static_cast<int64_t>(i) * coords;
    float* __restrict o = out + static_cast<int64_t>(i) * coords;
    // The anchors are added without scaling, so they must already be normalised, while the raw
    // offsets are multiplied by the inverse input size first. An offset of 12 with inv_w = 0.01
    // and an anchor at 0.5 gives 0.62.
    const float ax = anchors[2 * i];
    const float ay = anchors[2 * i + 1];
    o[0] = r[0] * inv_w + ax;
    o[1] = r[1] * inv_h + ay;
    o[2] = r[2] * inv_w;
    o[3] = r[3] * inv_h;
    // Keypoints follow the four box numbers as x, y pairs, so coords = 16 gives six of them. The
    // bound on k + 1 stops at the last complete pair.
    for (int32_t k = 4; k + 1 < coords; k += 2) {
      o[k] = r[k] * inv_w + ax;
      o[k + 1] = r[k + 1] * inv_h + ay;
    }
  }
}
VARKON_KERNEL(DecodeBoxes)

}  // namespace
