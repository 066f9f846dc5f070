// The names of the model format's built-in operator codes, for messages.
#pragma once

#include <string>

namespace varkon::model_converter {

// Built-in operator codes the converter handles.
enum BuiltinCode : int {
  kAdd = 0,
  kAveragePool2D = 1,
  kConcatenation = 2,
  kConv2D = 3,
  kDepthwiseConv2D = 4,
  kDepthToSpace = 5,
  kDequantize = 6,
  kLogistic = 14,
  kMaxPool2D = 17,
  kMul = 18,
  kRelu = 19,
  kReluN1To1 = 20,
  kRelu6 = 21,
  kReshape = 22,
  kResizeBilinear = 23,
  kTanh = 28,
  kCustom = 32,
  kPad = 34,
  kMean = 40,
  kHardSwish = 117,
  kDensify = 124,
};

// "CONV_2D" and so on; "BUILTIN_<code>" for a code without a name here.
std::string BuiltinName(int code);

}  // namespace varkon::model_converter
