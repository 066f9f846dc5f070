// What the network converter and the "network" program agree on: the activation codes and
// the channel block of the convolution weights. Tensors are float32, rows of pixels of
// channels (batch 1).
#pragma once

#include <stdint.h>

namespace varkon::network {

enum Activation : int32_t {
  kNone = 0,
  kRelu = 1,
  kReluN1To1 = 2,
  kRelu6 = 3,
  kTanh = 4,
  kLogistic = 5,
  kHardSwish = 6,
};

// Convolution weights come in blocks of this many output channels: [block][kh][kw][cin][16],
// zero past the last channel; the bias is padded likewise. A work-group computes this many
// output pixels of one row for one block.
inline constexpr int32_t kConvBlock = 16;
inline constexpr int32_t kConvPixels = 4;
// Work-group sizes of the element-wise kernels and of the input conversion, in elements.
inline constexpr int32_t kElementsPerGroup = 4096;
inline constexpr int32_t kPixelsPerGroup = 1024;
inline constexpr int32_t kAnchorsPerGroup = 256;

}  // namespace varkon::network
