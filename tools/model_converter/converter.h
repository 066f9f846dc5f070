// ConvertModel: a network model, read by ReadModel, as a kernel graph of the "network" program
// (the description ZeSubgraph loads) and the blob of its constants.
//
// The graph takes one input, the picture as planar float channels R, G, B in [0, 1]
// ([1, 3, H, W]); its first kernel maps it to the model's input range. Weights are made dense
// and float once, here, and laid out for the kernels; an activation or an addition that follows
// a layer is fused into that layer where nothing else reads the layer's own result. A detector
// (anchor strides given) ends with its decoding: boxes as centre, width and height and
// keypoints, all normalised to the input, and probabilities.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <json/value.h>

#include "tools/model_converter/model_reader.h"

namespace varkon::model_converter {

struct ConverterOptions {
  // The model's input range: [0, 1] maps linearly onto [low, high].
  float input_low = 0.0f;
  float input_high = 1.0f;
  // Strides of a detector's anchor layers (layers of equal consecutive strides share their
  // cells: 2 anchors per layer and cell); empty for a model that is not a detector.
  std::vector<int> anchor_strides;
  // A detector whose regressed box is no measure of the object (a fixed size) but whose
  // keypoints k and k + 1 are its centre and a point on its enclosing circle: the box becomes
  // the square around that circle (half side |dx| + |dy|, never smaller than the circle) at
  // keypoint k; the keypoints stay. Negative: the regressed box.
  int box_from_keypoints = -1;
  // The description's "bin": an "ssr://" link, a path or Base64 text of the blob.
  std::string bin;
};

struct ConvertedGraph {
  Json::Value description;
  std::vector<uint8_t> blob;
  uint64_t multiply_adds = 0;  // of the convolutions, per run
  std::vector<std::string> launches;  // the kernels' entries, in launch order
};

// False, with what is wrong in `error` (naming the operator and its index where one is at
// fault): an operator the kernels do not cover, options they do not cover, shapes that do not
// follow from the inputs, weights that are not constant or do not fit their layer.
bool ConvertModel(const Model& model, const ConverterOptions& options, ConvertedGraph* graph,
                  std::string* error);

// Float values of a constant tensor: float32, float16, or a sparse float tensor made dense.
// False, with the reason, for other types or broken sparse data.
bool ConstantFloats(const ModelTensor& tensor, std::vector<float>* values, std::string* error);

}  // namespace varkon::model_converter
