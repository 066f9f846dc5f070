// NonMaxSuppressionCalculator: suppresses overlapping scored boxes of a graph's lists,
// keeping the best box of each overlapping group ("normal") or replacing the group by its
// score-weighted mean ("weighted"); keypoints follow their boxes.
//
// Ports: inputs "bbox" (x1, y1, x2, y2 per box), "score", "keypoints" (points_per_box
// (x, y) points per box), "nms_method", "max_num_detections", "min_suppression_threshold",
// "points_per_box"; outputs "bbox_out", "confidence", "keypoints_out".
// Example node:
//   {"tag": "nms", "type": "varkon::NonMaxSuppressionCalculator",
//    "inputs": {"nms_method": "weighted", "min_suppression_threshold": 0.3}}
#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include <fmt/ranges.h>

#include "calculators/calculator_base.h"
#include "calculators/calculator_registry.h"
#include "calculators/core/bound_ports.h"
#include "calculators/core/non_max_suppression.h"
#include "framework/make_status.h"
#include "framework/port_binder.h"
#include "logging/log.h"

namespace varkon {

// Process copies its inputs into local lists, empties the outputs, checks the list lengths against
// each other and then calls one of the two free functions. The plain one returns indices, which
// are used to copy values from the inputs; the weighted one returns finished records.
class NonMaxSuppressionCalculator : public CalculatorBase {
 public:
  // The defaults agree with each other: a points_per_box of 0 calls for exactly the empty
  // keypoints list.
  static constexpr const char* kContract = R"({
    "inputs": {"bbox": [], "keypoints": [], "score": [], "nms_method": "normal",
               "max_num_detections": 200, "min_suppression_threshold": 0.3,
               "points_per_box": 0},
    "outputs": {"bbox_out": [], "keypoints_out": [], "confidence": []}})";

  Status SetupInterface(Interface* interface) override {
    return binder_.Bind(interface, "non_max_suppression_calculator.inf");
  }

  // Process dereferences these slots and the lists of the three outputs without testing them, so
  // an unbound slot or an output of another kind has to be refused here.
  Status Open(Interface* /*interface*/) override {
    return CheckBoundPorts("NonMaxSuppressionCalculator",
                           {{"bbox", &bbox_},
                            {"keypoints", &keypoints_},
                            {"max_num_detections", &max_num_detections_},
                            {"min_suppression_threshold", &min_suppression_threshold_},
                            {"nms_method", &nms_method_},
                            {"points_per_box", &points_per_box_},
                            {"score", &score_},
                            {"bbox_out", &bbox_out_, true},
                            {"confidence", &confidence_, true},
                            {"keypoints_out", &keypoints_out_, true}});
  }

  Status Process(Interface* /*interface*/) override {
    const double threshold = min_suppression_threshold_->AsNumber();
    const int32_t max_count = max_num_detections_->AsInt();
    const int32_t points = points_per_box_->AsInt();
    const std::string method = nms_method_->ToString();
    // The inputs are held in vectors of their own before the outputs are cleared, so clearing an
    // output cannot empty them.
    const std::vector<double> scores = score_->AsList();
    const std::vector<double> boxes = bbox_->AsList();
    const std::vector<double> keypoints = keypoints_->AsList();

    std::vector<double>& bbox_out = *bbox_out_->list_value;
    std::vector<double>& keypoints_out = *keypoints_out_->list_value;
    std::vector<double>& confidence = *confidence_->list_value;
    // Cleared ahead of the length checks, so an aborted frame leaves empty lists and not the
    // results of the frame before.
    bbox_out.clear();
    keypoints_out.clear();
    confidence.clear();

    const size_t count = scores.size();
    // Equality is required, so neither a partial box nor a surplus score gets through: 3 scores
    // need exactly 12 values.
    if (boxes.size() != 4 * count) {
      return MakeStatus<StatusCode::kCalculatorAborted>(
          "bbox length {} mismatches to score length {}", boxes.size(), count);
    }
    // Signed: a negative points_per_box matches only an empty score list.
    if (static_cast<int64_t>(keypoints.size()) !=
        2 * static_cast<int64_t>(points) * static_cast<int64_t>(count)) {
      return MakeStatus<StatusCode::kCalculatorAborted>(
          "keypoints length {} mismatches to score length {}", keypoints.size(), count);
    }
    // The minimum is taken in 64 bits and cannot exceed max_count, so the cast back fits. A
    // maximum of 200 with 3 scores gives 3, while -3 stays -3 and yields no results.
    const int32_t limit =
        static_cast<int32_t>(std::min<int64_t>(max_count, static_cast<int64_t>(count)));

    // The comparison is exact and case-sensitive; any other text, "Weighted" included, runs the
    // plain method.
    if (method == "weighted") {
      for (const NmsDetection& record :
           WeightedNonMaxSuppression(scores, boxes, keypoints, points, limit, threshold)) {
        bbox_out.insert(bbox_out.end(), record.box.begin(), record.box.end());
        for (const std::array<double, 2>& point : record.keypoints) {
          keypoints_out.insert(keypoints_out.end(), point.begin(), point.end());
        }
        confidence.push_back(record.score);
      }
    } else {
      // With no points this is 0, so both keypoint iterators below coincide and nothing is
      // inserted.
      const size_t point_values = points > 0 ? 2 * static_cast<size_t>(points) : 0;
      for (size_t i : NonMaxSuppression(scores, boxes, limit, threshold)) {
        // The indices refer to the input lists. For i = 2 the box is values 8 to 11, and with one
        // point per box the keypoints are values 4 and 5.
        bbox_out.insert(bbox_out.end(), boxes.begin() + 4 * i, boxes.begin() + 4 * i + 4);
        keypoints_out.insert(keypoints_out.end(), keypoints.begin() + point_values * i,
                             keypoints.begin() + point_values * (i + 1));
        confidence.push_back(scores[i]);
      }
    }
    VARKON_LOG(kLogTrace, "NMS Box [{}]", fmt::join(bbox_out, ","));
    VARKON_LOG(kLogTrace, "Score [{}]", fmt::join(confidence, ","));
    // A frame that keeps no box is a success as well, with three empty lists.
    return Status();
  }

 private:
  std::shared_ptr<DataPacket> bbox_, keypoints_, max_num_detections_, min_suppression_threshold_,
      nms_method_, points_per_box_, score_, enable_, bbox_out_, confidence_, keypoints_out_;
  // Names and addresses correspond by position. All the addresses have the same type, so
  // exchanging two of them would still compile and would connect the wrong ports.
  PortBinder binder_{
      "bbox , keypoints , max_num_detections , min_suppression_threshold , nms_method , "
      "points_per_box , score , enable , bbox_out , confidence , keypoints_out",
      &bbox_,
      &keypoints_,
      &max_num_detections_,
      &min_suppression_threshold_,
      &nms_method_,
      &points_per_box_,
      &score_,
      &enable_,
      &bbox_out_,
      &confidence_,
      &keypoints_out_};
};

VARKON_REGISTER_CALCULATOR(NonMaxSuppressionCalculator);

}  // namespace varkon
