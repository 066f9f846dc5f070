// DetectInfoAssemblerCalculator: the last stage of a detection chain: passes six
// detection lists through, or suppresses overlapping detections, keeps the best
// max_detections and orders them by box area, largest first, with all their attributes.
//
// Ports: inputs "bbox_in" (xyxy), "score_in", "id_in", "lifetime_in", "keypoints_in",
// "pose_in", "clear_and_sort", "num_keypoints", "num_poses" (0: size not tested),
// "overlap_threshold", "max_detections"; outputs "bbox", "score", "id", "lifetime",
// "keypoints", "pose".
// Example node:
//   {"tag": "assemble", "type": "varkon::DetectInfoAssemblerCalculator",
//    "inputs": {"clear_and_sort": true, "overlap_threshold": 0.3}}
#include <cstdint>
#include <memory>
#include <vector>

#include "calculators/calculator_base.h"
#include "calculators/calculator_registry.h"
#include "calculators/core/non_max_suppression.h"
#include "calculators/face_detector/detection_record.h"
#include "calculators/face_detector/detection_text.h"
#include "framework/make_status.h"
#include "framework/port_binder.h"
#include "logging/log.h"

namespace varkon {

// Detections are counted by "score_in". Lists shorter than that count needs are refused
// (-3) rather than read past their end; a max_detections below 1 keeps nothing.
class DetectInfoAssemblerCalculator : public CalculatorBase {
 public:
  // With these defaults a node only passes lists through; clear_and_sort has to be set before the
  // thresholds and counts matter.
  static constexpr const char* kContract = R"({
    "inputs": {
      "bbox_in": [], "score_in": [], "id_in": [], "lifetime_in": [], "keypoints_in": [],
      "pose_in": [], "clear_and_sort": false, "num_keypoints": 0, "num_poses": 0,
      "overlap_threshold": 0, "max_detections": 200
    },
    "outputs": {
      "bbox": [], "score": [], "id": [], "lifetime": [], "keypoints": [], "pose": []
    }
  })";

  ~DetectInfoAssemblerCalculator() override = default;

  // Process dereferences the packet pointers without testing them, so the binding has to come
  // first.
  Status SetupInterface(Interface* interface) override {
    return binder_.Bind(interface, "detect_info_assembler_calculator.inf");
  }

  // The sorting path has three stages: refuse lists that do not fit, let NonMaxSuppression choose
  // indices by score, then reorder the chosen records by area through a heap. Each record carries
  // its attributes along, so the output lists stay aligned.
  Status Process(Interface* /*interface*/) override {
    // Copies, because an output may share its value with an input.
    const std::vector<double> bbox_in = bbox_in_->AsList();
    const std::vector<double> score_in = score_in_->AsList();
    const std::vector<double> id_in = id_in_->AsList();
    const std::vector<double> lifetime_in = lifetime_in_->AsList();
    const std::vector<double> keypoints_in = keypoints_in_->AsList();
    const std::vector<double> pose_in = pose_in_->AsList();
    std::vector<double>& bbox = *bbox_->list_value;
    std::vector<double>& score = *score_->list_value;
    std::vector<double>& id = *id_->list_value;
    std::vector<double>& lifetime = *lifetime_->list_value;
    std::vector<double>& keypoints = *keypoints_->list_value;
    std::vector<double>& pose = *pose_->list_value;
    // Pass-through does no length checks: three bbox values beside two scores go out as they came.
    if (!clear_and_sort_->AsBool()) {
      bbox = bbox_in;
      score = score_in;
      id = id_in;
      lifetime = lifetime_in;
      keypoints = keypoints_in;
      pose = pose_in;
      return Status();
    }
    // Clearing precedes the checks, so a refused frame leaves empty outputs instead of the values
    // of an earlier one.
    for (std::vector<double>* out : {&bbox, &score, &id, &lifetime, &keypoints, &pose})
      out->clear();
    const double overlap_threshold = overlap_threshold_->AsNumber();
    const int32_t max_detections = max_detections_->AsInt();
    // These count list values per detection, not points: num_keypoints 4 with two scores calls for
    // 8 values.
    const int64_t nk = num_keypoints_->AsInt();
    const int64_t np = num_poses_->AsInt();
    // An empty score list makes this 0, and the boxes, however many, then pass the length check
    // below.
    const auto n = static_cast<int64_t>(score_in.size());
    // The size is made signed so that it compares with the signed products below without
    // conversion.
    const auto size = [](const std::vector<double>& list) {
      return static_cast<int64_t>(list.size());
    };

    // A nonzero count makes the list mandatory and its length exact: np 2 and two scores need 4
    // values, so both 3 and none are refused. This check runs first and names the fault when
    // keypoints are wrong too.
    if (np != 0 && size(pose_in) != np * n) {
      return MakeStatus<StatusCode::kInvalidArguments>(
          "Number of input pose is not matched to number of objects. Expected {}x{}, got {}", np, n,
          pose_in.size());
    }
    if (nk != 0 && size(keypoints_in) != nk * n) {
      return MakeStatus<StatusCode::kInvalidArguments>(
          "Number of input keypoints is not matched to number of objects. Expected {}x{}, got {}",
          nk, n, keypoints_in.size());
    }
    // Only a lower bound: two scores need at least 8 values, and a longer list is accepted. It
    // keeps the reads at 4 * i to 4 * i + 3 within the list for each i below n.
    if (size(bbox_in) < 4 * n) {
      return MakeStatus<StatusCode::kInvalidArguments>(
          "Number of input bbox is not matched to number of objects. Expected 4x{}, got {}", n,
          bbox_in.size());
    }
    // An empty list means the attribute was not supplied; one that is present must reach every
    // score, or id_in[i] could run past its end.
    if (!id_in.empty() && size(id_in) < n) {
      return MakeStatus<StatusCode::kInvalidArguments>(
          "Number of input id is not matched to number of objects. Expected {}, got {}", n,
          id_in.size());
    }
    if (!lifetime_in.empty() && size(lifetime_in) < n) {
      return MakeStatus<StatusCode::kInvalidArguments>(
          "Number of input lifetime is not matched to number of objects. Expected {}, got {}", n,
          lifetime_in.size());
    }
    // Slices of keypoints and poses are taken only when their count was checked; an
    // unchecked list (count 0) adds nothing, as its slices are empty.
    const auto slice = [](const std::vector<double>& list, size_t i, int64_t per) {
      // Besides the unchecked case this stops negative counts, which would wrap in the unsigned
      // product i * per. With per 2 and i 1, the list 1, 2, 3, 4 gives 3, 4.
      if (per <= 0) return std::vector<double>();
      const auto first = list.begin() + static_cast<std::ptrdiff_t>(i * per);
      return std::vector<double>(first, first + per);
    };

    DetectionHeap heap(RecordOrder::kArea);
    // The limit goes by score and the final order by area. Scores 0.9, 0.2, 0.5, 0.8 with a limit
    // of 3 lose the 0.2 box; if the others have areas 100, 900 and 1, their scores leave as 0.5,
    // 0.9, 0.8.
    for (const size_t i : NonMaxSuppression(score_in, bbox_in, max_detections, overlap_threshold)) {
      DetectionRecord record;
      record.score = score_in[i];
      record.box = {bbox_in[4 * i], bbox_in[4 * i + 1], bbox_in[4 * i + 2], bbox_in[4 * i + 3]};
      if (!keypoints_in.empty()) record.keypoints = slice(keypoints_in, i, nk);
      if (!pose_in.empty()) record.pose = slice(pose_in, i, np);
      // Ids and lifetimes are converted to the record's own number types here and back to double
      // on output, so they may change: id -1 comes out as 4294967295, lifetime 2.5 as 2.
      if (!id_in.empty()) record.id = IdFromList(id_in[i]);
      if (!lifetime_in.empty()) record.lifetime = LifetimeFromList(lifetime_in[i]);
      heap.Push(std::move(record));
    }
    // Equal areas leave in the heap's own order, which need not be the input order. The tests on
    // the input lists keep the output of an attribute that was not supplied empty.
    while (!heap.empty()) {
      const DetectionRecord record = heap.Pop();
      bbox.insert(bbox.end(), record.box.begin(), record.box.end());
      if (!score_in.empty()) score.push_back(record.score);
      if (!lifetime_in.empty()) lifetime.push_back(static_cast<double>(record.lifetime));
      if (!id_in.empty()) id.push_back(static_cast<double>(record.id));
      if (!keypoints_in.empty())
        keypoints.insert(keypoints.end(), record.keypoints.begin(), record.keypoints.end());
      if (!pose_in.empty()) pose.insert(pose.end(), record.pose.begin(), record.pose.end());
    }
    // Reached only after a completed sort; pass-through and refused frames return earlier. The
    // input lines print the copies, which still hold the original values if an output shares
    // storage with an input.
    VARKON_LOG_TAGGED(kLogDebug, "Sorted id in: [{:.4f}]", NumberList(id_in));
    VARKON_LOG_TAGGED(kLogDebug, "Sorted score in: [{:.4f}]", NumberList(score_in));
    VARKON_LOG_TAGGED(kLogDebug, "Sorted bbox in: [{:.4f}]", NumberList(bbox_in));
    VARKON_LOG_TAGGED(kLogDebug, "Sorted id out: [{:.4f}]", NumberList(id));
    VARKON_LOG_TAGGED(kLogDebug, "Sorted score out: [{:.4f}]", NumberList(score));
    VARKON_LOG_TAGGED(kLogDebug, "Sorted bbox out: [{:.4f}]", NumberList(bbox));
    return Status();
  }

 private:
  std::shared_ptr<DataPacket> bbox_in_, clear_and_sort_, id_in_, keypoints_in_, lifetime_in_,
      max_detections_, num_keypoints_, num_poses_, overlap_threshold_, pose_in_, score_in_, enable_,
      bbox_, id_, keypoints_, lifetime_, pose_, score_;
  // Names and addresses are listed in the same order; a new port has to go to the same position in
  // both.
  PortBinder binder_{
      "bbox_in , clear_and_sort , id_in , keypoints_in , lifetime_in , max_detections , "
      "num_keypoints , num_poses , overlap_threshold , pose_in , score_in , enable , bbox , id "
      ", keypoints , lifetime , pose , score",
      &bbox_in_,
      &clear_and_sort_,
      &id_in_,
      &keypoints_in_,
      &lifetime_in_,
      &max_detections_,
      &num_keypoints_,
      &num_poses_,
      &overlap_threshold_,
      &pose_in_,
      &score_in_,
      &enable_,
      &bbox_,
      &id_,
      &keypoints_,
      &lifetime_,
      &pose_,
      &score_};
};

VARKON_REGISTER_CALCULATOR(DetectInfoAssemblerCalculator);

}  // namespace varkon
