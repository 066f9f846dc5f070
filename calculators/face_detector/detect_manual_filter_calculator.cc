// DetectManualFilterCalculator: drops detections below a score or a box height and
// passes the rest on in input order with all their attributes; writes the checkpoint
// lines that outside tests read.
//
// Ports: inputs "bbox_in" (xyxy), "score_in", "id_in", "lifetime_in", "keypoints_in",
// "pose_in", "bbox_type" (only "xyxy"), "num_keypoints", "num_poses", "min_score",
// "min_ratio" (0 or less: rule off); outputs "bbox", "score", "id", "lifetime",
// "keypoints", "pose".
// Example node:
//   {"tag": "manual", "type": "varkon::DetectManualFilterCalculator",
//    "inputs": {"min_score": 0.5}}
#include <cstdint>
#include <memory>
#include <vector>

#include "calculators/calculator_base.h"
#include "calculators/calculator_registry.h"
#include "calculators/face_detector/detection_text.h"
#include "framework/make_status.h"
#include "framework/port_binder.h"
#include "logging/log.h"

namespace varkon {

// The number of detections comes from the boxes, so scores are optional here. A detection has to
// pass both rules to stay, and its entries in the other lists are kept or dropped with it.
class DetectManualFilterCalculator : public CalculatorBase {
 public:
  static constexpr const char* kContract = R"({
    "inputs": {
      "bbox_in": [], "score_in": [], "id_in": [], "lifetime_in": [], "keypoints_in": [],
      "pose_in": [], "bbox_type": "xyxy", "num_keypoints": 0, "num_poses": 0,
      "min_score": 0, "min_ratio": 0
    },
    "outputs": {
      "bbox": [], "score": [], "id": [], "lifetime": [], "keypoints": [], "pose": []
    }
  })";

  ~DetectManualFilterCalculator() override = default;

  // Open and Process dereference the bound packets, so this has to run before them.
  Status SetupInterface(Interface* interface) override {
    return binder_.Bind(interface, "detect_manual_filter_calculator.inf");
  }

  // The box type is compared exactly, so "XYXY" and an empty string are refused too. Process does
  // not look at it again: a value changed after opening has no effect.
  Status Open(Interface* /*interface*/) override {
    if (bbox_type_->ToString() != "xyxy")
      return MakeStatus<StatusCode::kUnsupported>("Box type other than xyxy is not supported.");
    return Status();
  }

  // All lists are checked before the first detection is copied, so a refused frame has empty
  // outputs and never a partial result.
  Status Process(Interface* /*interface*/) override {
    // Copies, because an output may share its value with an input.
    const std::vector<double> bbox_in = bbox_in_->AsList();
    const std::vector<double> score_in = score_in_->AsList();
    const std::vector<double> id_in = id_in_->AsList();
    const std::vector<double> lifetime_in = lifetime_in_->AsList();
    const std::vector<double> keypoints_in = keypoints_in_->AsList();
    const std::vector<double> pose_in = pose_in_->AsList();
    // Values per box, not points: three boxes with num_keypoints 2 need 6 keypoint values.
    const int64_t nk = num_keypoints_->AsInt();
    const int64_t np = num_poses_->AsInt();
    const double min_score = min_score_->AsNumber();
    const double min_ratio = min_ratio_->AsNumber();
    std::vector<double>& bbox = *bbox_->list_value;
    std::vector<double>& score = *score_->list_value;
    std::vector<double>& id = *id_->list_value;
    std::vector<double>& lifetime = *lifetime_->list_value;
    std::vector<double>& keypoints = *keypoints_->list_value;
    std::vector<double>& pose = *pose_->list_value;
    // Done before the checks, so that an early return does not leave the lists of an earlier frame
    // in place.
    for (std::vector<double>* out : {&bbox, &score, &id, &lifetime, &keypoints, &pose})
      out->clear();

    // The division drops an incomplete box at the end: 10 values count as 2 boxes.
    const size_t n = bbox_in.size() / 4;
    // An empty list counts as not supplied and passes. Any other must fit exactly: 29 values for 3
    // boxes at 10 each fail against 30. With a count of 0 the expected length is 0, so a filled
    // keypoint or pose list is refused.
    const auto wrong = [n](const std::vector<double>& list, int64_t per) {
      return !list.empty() && static_cast<int64_t>(list.size()) != per * static_cast<int64_t>(n);
    };
    // The first failing check returns, so this order decides which message a frame with several
    // wrong lists gets.
    if (wrong(score_in, 1))
      return MakeStatus<StatusCode::kInvalidArguments>("scores quantity not equal to samples");
    if (wrong(id_in, 1))
      return MakeStatus<StatusCode::kInvalidArguments>("identity quantity not equal to samples");
    if (wrong(lifetime_in, 1))
      return MakeStatus<StatusCode::kInvalidArguments>("lifetime quantity not equal to samples");
    if (wrong(keypoints_in, nk))
      return MakeStatus<StatusCode::kInvalidArguments>("keypoints quantity not equal to samples");
    if (wrong(pose_in, np))
      return MakeStatus<StatusCode::kInvalidArguments>("pose quantity not equal to samples");

    for (size_t i = 0; i < n; ++i) {
      // A score equal to min_score stays. Without scores the rule is skipped, which also keeps
      // score_in[i] from reading an empty list.
      if (!score_in.empty() && min_score > 0 && score_in[i] < min_score) continue;
      // The height is bottom minus top in the units of the box itself; nothing is divided by an
      // image size. With min_ratio 0.1, a box from 0.2 to 0.25 goes and one from 0 to 0.1 stays.
      if (min_ratio > 0 && bbox_in[4 * i + 3] - bbox_in[4 * i + 1] < min_ratio) continue;
      bbox.insert(bbox.end(), bbox_in.begin() + 4 * i, bbox_in.begin() + 4 * i + 4);
      if (!score_in.empty()) score.push_back(score_in[i]);
      if (!id_in.empty()) id.push_back(id_in[i]);
      if (!lifetime_in.empty()) lifetime.push_back(lifetime_in[i]);
      // The test for empty is needed: an empty list passes the length check even with a nonzero
      // count, and a slice of it would lie past its end.
      if (!keypoints_in.empty()) AppendSlice(keypoints_in, i, nk, &keypoints);
      if (!pose_in.empty()) AppendSlice(pose_in, i, np, &pose);
    }
    // These lines print the filtered lists and appear only for frames that passed the checks.
    // Outside readers match the text, so wording, number format and order have to stay.
    VARKON_LOG(kLogTrace,
               "[AUTO_TEST_CHECKPOINT][DO_NOT_CHANGE] DetectManualFilterCalculator bbox [{:.4f}]",
               NumberList(bbox));
    VARKON_LOG(kLogTrace,
               "[AUTO_TEST_CHECKPOINT][DO_NOT_CHANGE] DetectManualFilterCalculator angles [{:.4f}]",
               NumberList(pose));
    return Status();
  }

 private:
  // Appends the values of box i. The caller must have checked that the list holds per values for
  // each box; nothing is tested here. With per 2 and i 1, the list 1 to 6 gives 3, 4.
  static void AppendSlice(const std::vector<double>& list, size_t i, int64_t per,
                          std::vector<double>* out) {
    const auto first = list.begin() + static_cast<std::ptrdiff_t>(i) * per;
    out->insert(out->end(), first, first + per);
  }

  std::shared_ptr<DataPacket> bbox_in_, bbox_type_, id_in_, keypoints_in_, lifetime_in_, min_ratio_,
      min_score_, num_keypoints_, num_poses_, pose_in_, score_in_, enable_, bbox_, id_, keypoints_,
      lifetime_, pose_, score_;
  // The name list and the addresses run in the same order, and a port added to one needs the same
  // place in the other.
  PortBinder binder_{
      "bbox_in , bbox_type , id_in , keypoints_in , lifetime_in , min_ratio , min_score , "
      "num_keypoints , num_poses , pose_in , score_in , enable , bbox , id , keypoints , "
      "lifetime , pose , score",
      &bbox_in_,
      &bbox_type_,
      &id_in_,
      &keypoints_in_,
      &lifetime_in_,
      &min_ratio_,
      &min_score_,
      &num_keypoints_,
      &num_poses_,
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

VARKON_REGISTER_CALCULATOR(DetectManualFilterCalculator);

}  // namespace varkon
