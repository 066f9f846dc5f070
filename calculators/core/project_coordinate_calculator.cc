// ProjectCoordinateCalculator: maps points found in an envelope image (a frame or crop
// scaled with its aspect ratio kept into the envelope's top-left corner) back into the
// target frame, optionally mirrored horizontally first.
//
// Ports: inputs "coords_in" (coord_dims values per point: x, y, then values copied),
// "coord_dims", "envelope_shape" and "target_shape" ([height, width]), "target_crop"
// (optional [x, y, width, height] of the target that was scaled), "input_normalize" and
// "output_normalize" (fractions rather than pixels), "mirror", "mirror_num_coords" (points
// per mirror group), "mirror_swap_x" (pairs of point indices in a group whose x values are
// exchanged after mirroring); output "coords_out".
// Example node:
//   {"tag": "to_frame", "type": "varkon::ProjectCoordinateCalculator",
//    "inputs": {"envelope_shape": [192, 192], "output_normalize": false}}
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include <fmt/ranges.h>

#include "calculators/calculator_base.h"
#include "calculators/calculator_registry.h"
#include "calculators/core/bound_ports.h"
#include "framework/make_status.h"
#include "framework/port_binder.h"
#include "logging/log.h"

namespace varkon {

class ProjectCoordinateCalculator : public CalculatorBase {
 public:
  static constexpr const char* kContract = R"({
    "inputs": {"coords_in": [], "coord_dims": 2, "envelope_shape": [], "target_shape": [],
               "target_crop": [], "input_normalize": true, "output_normalize": true,
               "mirror": false, "mirror_num_coords": 0, "mirror_swap_x": []},
    "outputs": {"coords_out": [],}})";

  Status SetupInterface(Interface* interface) override {
    return binder_.Bind(interface, "project_coordinate_calculator.inf");
  }

  Status Open(Interface* /*interface*/) override {
    return CheckBoundPorts("ProjectCoordinateCalculator",
                           {{"coord_dims", &coord_dims_},
                            {"coords_in", &coords_in_},
                            {"envelope_shape", &envelope_shape_},
                            {"input_normalize", &input_normalize_},
                            {"mirror", &mirror_},
                            {"mirror_num_coords", &mirror_num_coords_},
                            {"mirror_swap_x", &mirror_swap_x_},
                            {"output_normalize", &output_normalize_},
                            {"target_crop", &target_crop_},
                            {"target_shape", &target_shape_},
                            {"coords_out", &coords_out_, true}});
  }

  Status Process(Interface* /*interface*/) override {
    const std::vector<double> target_shape = target_shape_->AsList();
    const std::vector<double> crop = target_crop_->AsList();
    const std::vector<double> envelope = envelope_shape_->AsList();
    std::vector<double> coords = coords_in_->AsList();
    const int64_t dims = coord_dims_->AsInt64();
    const bool input_normalize = input_normalize_->AsBool();
    const bool output_normalize = output_normalize_->AsBool();
    const bool mirror = mirror_->AsBool();

    std::vector<double>& coords_out = *coords_out_->list_value;
    coords_out.resize(coords.size());
    // Each point needs its x and y, and only whole points can be projected.
    if (dims < 2) {
      return MakeStatus<StatusCode::kCalculatorAborted>("coord_dims {} must be at least 2", dims);
    }
    const size_t point_values = static_cast<size_t>(dims);
    if (coords.size() % point_values != 0) {
      return MakeStatus<StatusCode::kCalculatorAborted>(
          "coords_in length {} is not a multiple of coord_dims {}", coords.size(), dims);
    }

    double sx = 1.0, sy = 1.0, ox = 0.0, oy = 0.0;
    double ratio = 16.0 / 9.0;
    const bool has_crop = !crop.empty();
    if (has_crop && crop.size() < 4) {
      return MakeStatus<StatusCode::kCalculatorAborted>("Invalid crop rect: [{}]",
                                                        fmt::join(crop, ","));
    }
    const bool has_target = target_shape.size() >= 2;
    if (has_target) {
      if (has_crop) {
        ratio = crop[2] / crop[3];
        ox = crop[0] / target_shape[1];
        oy = crop[1] / target_shape[0];
      } else {
        ratio = target_shape[1] / target_shape[0];
      }
    } else if (!output_normalize) {
      return MakeStatus<StatusCode::kCalculatorAborted>("No valid target shape: [{}]",
                                                        fmt::join(target_shape, ","));
    } else if (has_crop) {
      return MakeStatus<StatusCode::kCalculatorAborted>(
          "Given crop rect but No valid target shape: [{}]", fmt::join(target_shape, ","));
    }
    VARKON_LOG(kLogTrace, "Assuming target ratio to be {:.4f}", ratio);

    double envelope_ratio = 1.0;
    if (envelope.size() >= 2) {
      envelope_ratio = envelope[1] / envelope[0];
      if (!input_normalize) {
        sx = 1.0 / envelope[1];
        sy = 1.0 / envelope[0];
      }
    } else if (!input_normalize) {
      return MakeStatus<StatusCode::kCalculatorAborted>("No valid envelope shape: [{}]",
                                                        fmt::join(envelope, ","));
    }
    // The target fills the envelope's height when it is the narrower, else its width.
    if (ratio <= envelope_ratio) {
      sx /= ratio / envelope_ratio;
    } else {
      sy /= envelope_ratio / ratio;
    }

    if (mirror) VARKON_RETURN_IF_ERROR(Mirror(target_shape, crop, input_normalize, &coords));

    if (has_crop) {
      sx *= crop[2] / target_shape[1];
      sy *= crop[3] / target_shape[0];
    }
    if (!output_normalize) {
      ox *= target_shape[1];
      sx *= target_shape[1];
      oy *= target_shape[0];
      sy *= target_shape[0];
    }
    VARKON_LOG(kLogTrace, "x offset {:.4f} scale {:.4f}, y offset {:.4f} scale {:.4f}", ox, sx, oy,
               sy);
    for (size_t p = 0; p < coords.size(); p += point_values) {
      coords_out[p] = sx * coords[p] + ox;
      coords_out[p + 1] = sy * coords[p + 1] + oy;
      for (size_t k = 2; k < point_values; ++k) coords_out[p + k] = coords[p + k];
    }
    return Status();
  }

 private:
  // Mirrors x within the width (1 for fractions) group by group, then exchanges the x
  // values of the swap pairs, so that a left point stays a left point.
  Status Mirror(const std::vector<double>& target_shape, const std::vector<double>& crop,
                bool input_normalize, std::vector<double>* coords) const {
    const std::vector<int> swaps = mirror_swap_x_->AsVector<int>();
    if (swaps.size() % 2 != 0) {
      return MakeStatus<StatusCode::kCalculatorAborted>("mirror swap index must be even!");
    }
    const int64_t group_points = mirror_num_coords_->AsInt();
    if (group_points < 1) {
      return MakeStatus<StatusCode::kCalculatorAborted>("mirror_num_coords {} must be at least 1",
                                                        group_points);
    }
    for (int swap : swaps) {
      if (swap < 0 || swap >= group_points) {
        return MakeStatus<StatusCode::kCalculatorAborted>(
            "mirror swap index {} is outside the group of {} points", swap, group_points);
      }
    }
    const size_t dims = static_cast<size_t>(coord_dims_->AsInt64());
    const size_t group_values = static_cast<size_t>(group_points) * dims;
    if (coords->size() % group_values != 0) {
      return MakeStatus<StatusCode::kCalculatorAborted>(
          "coords_in length {} is not a multiple of mirror groups of {} values", coords->size(),
          group_values);
    }
    double width = 1.0;
    if (!input_normalize) {
      if (!crop.empty()) {
        width = crop[2];
      } else if (target_shape.size() >= 2) {
        width = target_shape[1];
      } else {
        return MakeStatus<StatusCode::kCalculatorAborted>(
            "No valid target shape to mirror in pixels: [{}]", fmt::join(target_shape, ","));
      }
    }
    std::vector<double>& x = *coords;
    for (size_t base = 0; base < x.size(); base += group_values) {
      for (size_t j = 0; j < group_values; j += dims) x[base + j] = width - x[base + j];
      for (size_t k = 0; k < swaps.size(); k += 2) {
        std::swap(x[base + dims * static_cast<size_t>(swaps[k])],
                  x[base + dims * static_cast<size_t>(swaps[k + 1])]);
      }
    }
    VARKON_LOG(kLogDebug, "mirror coordinates: [{:.2f}]", fmt::join(x, ","));
    return Status();
  }

  std::shared_ptr<DataPacket> coord_dims_, coords_in_, envelope_shape_, input_normalize_, mirror_,
      mirror_num_coords_, mirror_swap_x_, output_normalize_, target_crop_, target_shape_, enable_,
      coords_out_;
  PortBinder binder_{
      "coord_dims , coords_in , envelope_shape , input_normalize , mirror , mirror_num_coords "
      ", mirror_swap_x , output_normalize , target_crop , target_shape , enable , coords_out",
      &coord_dims_,
      &coords_in_,
      &envelope_shape_,
      &input_normalize_,
      &mirror_,
      &mirror_num_coords_,
      &mirror_swap_x_,
      &output_normalize_,
      &target_crop_,
      &target_shape_,
      &enable_,
      &coords_out_};
};

VARKON_REGISTER_CALCULATOR(ProjectCoordinateCalculator);

}  // namespace varkon
