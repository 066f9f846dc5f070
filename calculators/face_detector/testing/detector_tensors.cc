/*
 * Builds synthetic detector outputs from a list of faces, so that the faces a decoder should find
 * are known beforehand. EncodeCenternet writes faces into a grid of cells and EncodeAnchors into
 * rows of anchors; both give nullopt for the whole list if one face does not fit the layout.
 * WriteTensor copies such a tensor into a memory object. Boxes, Scores, Keypoints and Rotations
 * flatten the same faces, in the same order, into plain lists.
 */
#include "calculators/face_detector/testing/detector_tensors.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <set>

#include "memory/get_view.h"
#include "memory/memory_view_cpu.h"

namespace varkon::testing {

namespace {

constexpr double kQuarterTurn = 3.141592653589793 * 0.5;

// NaN fails both comparisons and so counts as outside.
bool InUnit(double v) { return v >= 0 && v <= 1; }

}  // namespace

// A face occupies the cell that holds its box centre. Channel 0 takes the score, 1 and 2 the
// height and width, 3 and 4 the y and x offset of the centre within the cell, and 5 to 7 the
// rotation if there are 8 channels or more. The layout needs at least 5 channels.
std::optional<SynthTensor> EncodeCenternet(const CenternetMapLayout& layout,
                                           const std::vector<SynthFace>& faces) {
  const uint64_t h = layout.height, w = layout.width, plane = h * w;
  SynthTensor tensor{{1, layout.channels, h, w}, std::vector<float>(layout.channels * plane, 0.0f)};
  // Channels lie one after another, each row by row: with h = 4 and w = 5, at(1, 2, 3) is value 20
  // + 10 + 3 = 33.
  auto at = [&](uint64_t k, uint64_t y, uint64_t x) -> float& {
    return tensor.values[k * plane + y * w + x];
  };
  const double size_factor = (layout.space_to_depth ? 2.0 : 1.0);
  std::vector<std::array<int64_t, 2>> cells;
  for (const SynthFace& face : faces) {
    // Box units become cells: x from 82 to 120 at scale 4 has its centre at 101, so gx = 25.25,
    // the cell is 25 and the offset 0.25.
    const double gx = (face.box[0] + face.box[2]) / 2 / layout.scale;
    const double gy = (face.box[1] + face.box[3]) / 2 / layout.scale;
    const auto x = static_cast<int64_t>(std::floor(gx));
    const auto y = static_cast<int64_t>(std::floor(gy));
    // The cell needs a neighbour on each side, which also keeps the unsigned ux - 1 and uy - 1
    // below from wrapping around.
    if (x < 1 || y < 1 || x + 2 > static_cast<int64_t>(w) || y + 2 > static_cast<int64_t>(h))
      return std::nullopt;
    for (const auto& cell : cells) {
      // Touching cells are refused, as one face's ring would cover the other's peak. Cells 5 and 7
      // in a row are allowed and share only column 6.
      if (std::abs(cell[0] - x) <= 1 && std::abs(cell[1] - y) <= 1) return std::nullopt;
    }
    cells.push_back({x, y});
    const double ox = gx - static_cast<double>(x), oy = gy - static_cast<double>(y);
    double dx = (face.box[2] - face.box[0]) / layout.scale;
    double dy = (face.box[3] - face.box[1]) / layout.scale;
    // The size becomes a fraction of the map: 9.5 cells on a width of 64 with size_factor 2 give
    // 9.5 / 128, about 0.074. Without this scaling a box wider or higher than one cell is refused
    // below.
    if (layout.rect_size_scaling) {
      dx /= static_cast<double>(w) * size_factor;
      dy /= static_cast<double>(h) * size_factor;
    }
    if (!InUnit(ox) || !InUnit(oy) || !InUnit(dx) || !InUnit(dy)) return std::nullopt;
    const auto ux = static_cast<uint64_t>(x), uy = static_cast<uint64_t>(y);
    for (uint64_t ny = uy - 1; ny <= uy + 1; ++ny) {
      for (uint64_t nx = ux - 1; nx <= ux + 1; ++nx) {
        // Half the score around the centre leaves the peak as the local maximum. Where two rings
        // overlap, the higher value stays.
        at(0, ny, nx) = std::max(at(0, ny, nx), face.score * 0.5f);
      }
    }
    at(0, uy, ux) = face.score;
    // The logarithm is stored when the reader is to apply an exponential, which gives the size
    // back.
    at(1, uy, ux) = static_cast<float>(layout.exp_dimensions ? std::log(dy) : dy);
    at(2, uy, ux) = static_cast<float>(layout.exp_dimensions ? std::log(dx) : dx);
    at(3, uy, ux) = static_cast<float>(oy);
    at(4, uy, ux) = static_cast<float>(ox);
    if (layout.channels >= 8) {
      at(5, uy, ux) = static_cast<float>(face.rotation[1] / kQuarterTurn);
      at(6, uy, ux) = static_cast<float>(face.rotation[2] / kQuarterTurn);
      // The axes are stored in the order 1, 2, 0, the last with its sign turned, and a quarter
      // turn becomes 1.
      at(7, uy, ux) = static_cast<float>(-face.rotation[0] / kQuarterTurn);
    }
  }
  return tensor;
}

std::optional<AnchorTensors> EncodeAnchors(const AnchorTensorLayout& layout,
                                           const std::vector<SynthFace>& faces) {
  AnchorTensors tensors{
      {{1, layout.anchors, layout.coords},
       std::vector<float>(layout.anchors * layout.coords, 0.0f)},
      {{1, layout.anchors, 1}, std::vector<float>(layout.anchors, layout.background_score)}};
  std::set<uint64_t> used;
  for (const SynthFace& face : faces) {
    // Two faces cannot share an anchor, since the second would overwrite the first. The coords of
    // a row must be exactly four box values plus the keypoints, which keeps the writes below
    // inside the row.
    if (face.anchor >= layout.anchors || !used.insert(face.anchor).second ||
        face.keypoints.size() + 4 != layout.coords) {
      return std::nullopt;
    }
    float* row = &tensors.boxes.values[face.anchor * layout.coords];
    const auto [x1, y1, x2, y2] = face.box;
    if (layout.box_type == "xyxy") {
      row[0] = static_cast<float>(x1), row[1] = static_cast<float>(y1);
      row[2] = static_cast<float>(x2), row[3] = static_cast<float>(y2);
    } else if (layout.box_type == "xywh") {
      row[0] = static_cast<float>(x1), row[1] = static_cast<float>(y1);
      row[2] = static_cast<float>(x2 - x1), row[3] = static_cast<float>(y2 - y1);
    } else {
      // Any other box_type means centre and size: 10, 20, 30, 60 becomes 20, 40, 20, 40, where
      // xywh gives 10, 20, 20, 40.
      row[0] = static_cast<float>((x1 + x2) / 2), row[1] = static_cast<float>((y1 + y2) / 2);
      row[2] = static_cast<float>(x2 - x1), row[3] = static_cast<float>(y2 - y1);
    }
    for (size_t k = 0; k < face.keypoints.size(); ++k)
      row[4 + k] = static_cast<float>(face.keypoints[k]);
    tensors.scores.values[face.anchor] = face.score;
  }
  return tensors;
}

bool WriteTensor(const std::shared_ptr<MemoryObject>& object, const SynthTensor& tensor) {
  if (!object || !object->SetFormat(MemoryFormat::kFloat32).ok() ||
      !object->SetShape(tensor.shape).ok()) {
    return false;
  }
  // An empty tensor still sets format and shape, but has nothing to copy.
  if (tensor.values.empty()) return true;
  const std::shared_ptr<MemoryViewCPU> view = getView<MemoryViewCPU>(nullptr, object);
  if (!view) return false;
  const Memory memory = view->LockND(true).value();
  const size_t bytes = tensor.values.size() * sizeof(float);
  const bool fits = memory.size >= bytes;
  if (fits) std::memcpy(memory.data, tensor.values.data(), bytes);
  // Unlock comes first in the condition so that the view is released even when the values did not
  // fit.
  return view->Unlock(memory).ok() && fits;
}

std::vector<double> Boxes(const std::vector<SynthFace>& faces) {
  std::vector<double> list;
  for (const SynthFace& face : faces) list.insert(list.end(), face.box.begin(), face.box.end());
  return list;
}

std::vector<double> Scores(const std::vector<SynthFace>& faces) {
  std::vector<double> list;
  // A float score is widened, not rounded: 0.9f comes out as about 0.89999998.
  for (const SynthFace& face : faces) list.push_back(face.score);
  return list;
}

std::vector<double> Keypoints(const std::vector<SynthFace>& faces) {
  std::vector<double> list;
  for (const SynthFace& face : faces)
    list.insert(list.end(), face.keypoints.begin(), face.keypoints.end());
  return list;
}

// Values stay in the face's own order, sign and unit, unlike channels 5 to 7 of EncodeCenternet.
std::vector<double> Rotations(const std::vector<SynthFace>& faces) {
  std::vector<double> list;
  for (const SynthFace& face : faces)
    list.insert(list.end(), face.rotation.begin(), face.rotation.end());
  return list;
}

}  // namespace varkon::testing
