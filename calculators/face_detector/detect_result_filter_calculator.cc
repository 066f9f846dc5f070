// DetectResultFilterCalculator: the detections of an anchor detector's box and confidence
// tensors: anchors at or above a confidence, boxes as xyxy, extra row numbers as
// keypoints, each batch image's detections in descending score.
//
// Ports: inputs "bbox_raw" (num_coords floats per anchor), "confident_raw" (one float per
// anchor, first dimension the batch), "box_type" ("xyxy", "xywh", else centre form),
// "min_score_thresh", "num_coords"; outputs "bbox", "keypoints", "score", "batch_split"
// ([0, end of image 0, ...]).
// Example node:
//   {"tag": "filter", "type": "varkon::DetectResultFilterCalculator",
//    "inputs": {"num_coords": 16}}
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "calculators/calculator_base.h"
#include "calculators/calculator_registry.h"
#include "calculators/face_detector/detection_record.h"
#include "calculators/face_detector/host_tensor_lock.h"
#include "framework/make_status.h"
#include "framework/port_binder.h"

namespace varkon {

namespace {

// Shared by Open, which reports it as an invalid configuration, and Process, which aborts the
// frame with it.
constexpr const char* kBadCoords =
    "Number of coordinates 'num_coords' should be even and greater than 4.";

// A row is 4 box numbers followed by an even count of keypoint numbers, which may be zero: 4
// leaves no keypoints, 16 leaves 12, while 2 and 5 are refused.
bool ValidCoords(int32_t num_coords) { return num_coords >= 4 && num_coords % 2 == 0; }

}  // namespace

// Carries no detections from one frame to the next: the members are the bound ports, and every
// output list is emptied and refilled by each Process.
class DetectResultFilterCalculator : public CalculatorBase {
 public:
  static constexpr const char* kContract = R"({
    "inputs": {
      "bbox_raw": {"format": "float"},
      "confident_raw": {"format": "float"},
      "box_type": "cxywh",
      "min_score_thresh": 0.75,
      "num_coords": 4
    },
    "outputs": {"bbox": [], "keypoints": [], "score": [], "batch_split": []}
  })";

  ~DetectResultFilterCalculator() override = default;

  // Must run before Open and Process, which use the bound members without a null check.
  Status SetupInterface(Interface* interface) override {
    return binder_.Bind(interface, "detect_result_filter_calculator.inf");
  }

  Status Open(Interface* /*interface*/) override {
    if (!ValidCoords(num_coords_->AsInt()))
      return MakeStatus<StatusCode::kInvalidConfiguration>(kBadCoords);
    // Zero is accepted and keeps each anchor whose confidence is not negative.
    if (min_score_thresh_->AsFloat() < 0)
      return MakeStatus<StatusCode::kInvalidConfiguration>("min_score_thres should be positive");
    return Status();
  }

  Status Process(Interface* interface) override {
    const std::shared_ptr<MemoryObject> boxes = bbox_raw_->GetObject();
    const std::shared_ptr<MemoryObject> confidences = confident_raw_->GetObject();
    const float min_score = min_score_thresh_->AsFloat();
    const int32_t num_coords = num_coords_->AsInt();
    const std::string box_type = box_type_->ToString();
    // References to the ports' own lists: what is written here is the output, with no later
    // publishing step.
    std::vector<double>& bbox = *bbox_->list_value;
    std::vector<double>& score = *score_->list_value;
    std::vector<double>& keypoints = *keypoints_->list_value;
    std::vector<double>& batch_split = *batch_split_->list_value;
    // Emptied before the first return, so a failing frame leaves no detections of the frame
    // before; batch_split then holds just its leading 0.
    bbox.clear();
    score.clear();
    keypoints.clear();
    batch_split.assign(1, 0);
    if (!boxes || !confidences)
      return MakeStatus<StatusCode::kCalculatorAborted>("Can't get memory");
    // The setting may have been changed by a port since Open; a row needs its 4 box numbers.
    if (!ValidCoords(num_coords)) return MakeStatus<StatusCode::kCalculatorAborted>(kBadCoords);
    // A tensor without images cannot be divided into them.
    if (confidences->shape.empty() || confidences->shape[0] == 0) {
      return MakeStatus<StatusCode::kCalculatorAborted>("Confident shape [{}] has no images",
                                                        confidences->shape);
    }
    // All dimensions after the first are multiplied into the anchor count: [1, 896, 1] gives 896
    // anchors, and [2, 2] gives 2 for each of 2 images. The check above keeps the divisor from
    // being zero.
    const uint64_t images = confidences->shape[0];
    const uint64_t anchors = confidences->shape.numel() / images;
    const auto coords = static_cast<uint64_t>(num_coords);
    // Compares total element counts, so the box tensor may have any rank: 1 image of 896 anchors
    // with 16 numbers needs 14336 elements.
    if (boxes->shape.numel() != images * anchors * coords) {
      return MakeStatus<StatusCode::kCalculatorAborted>("Input BBox shape is not matched to {}x{}",
                                                        anchors, images);
    }
    // Without anchors there is nothing to lock or read, but each image still gets its end entry:
    // one image gives [0, 0].
    if (images * anchors == 0) {
      batch_split.resize(images + 1, 0);
      return Status();
    }
    // Both locks stay in scope until Process returns, and the raw pointers taken from them below
    // must not outlive them.
    const HostTensorLock box_lock(interface, boxes);
    const HostTensorLock confident_lock(interface, confidences);
    if (!box_lock.ok() || !confident_lock.ok())
      return MakeStatus<StatusCode::kCalculatorAborted>("Can't get memory");
    // The shapes agree by now; this checks that the locked bytes really cover them before the
    // loops index without bounds checks.
    if (box_lock.size() / sizeof(float) < images * anchors * coords ||
        confident_lock.size() / sizeof(float) < images * anchors) {
      return MakeStatus<StatusCode::kCalculatorAborted>(
          "Tensors of {} and {} bytes can't hold {} anchors", box_lock.size(),
          confident_lock.size(), images * anchors);
    }

    const float* rows = box_lock.floats();
    const float* confidence = confident_lock.floats();
    for (uint64_t b = 0; b < images; ++b) {
      // A new heap for each image keeps detections of different images from being sorted together.
      DetectionHeap heap(RecordOrder::kScore);
      for (uint64_t i = 0; i < anchors; ++i) {
        const float s = confidence[b * anchors + i];
        // Written as a negation so that a NaN confidence is dropped too; s < min_score would let
        // it through.
        if (!(s >= min_score)) continue;
        const float* r = rows + (b * anchors + i) * coords;
        DetectionRecord record;
        record.score = s;
        record.box = Decode(box_type, r);
        // With 4 numbers per row the range is empty. Otherwise each detection adds coords - 4
        // numbers, so detection k starts at k * (coords - 4) in "keypoints" and at 4 * k in
        // "bbox".
        record.keypoints.assign(r + 4, r + coords);
        heap.Push(std::move(record));
      }
      while (!heap.empty()) {
        const DetectionRecord record = heap.Pop();
        bbox.insert(bbox.end(), record.box.begin(), record.box.end());
        keypoints.insert(keypoints.end(), record.keypoints.begin(), record.keypoints.end());
        score.push_back(record.score);
      }
      // The running total, not the count of this image: 2 detections and then none give [0, 2, 2],
      // and image b owns the scores from entry b up to entry b + 1.
      batch_split.push_back(static_cast<double>(score.size()));
    }
    return Status();
  }

 private:
  // In single precision, as the network wrote the rows.
  static std::array<double, 4> Decode(const std::string& box_type, const float* r) {
    // The row {10, 10, 4, 2} becomes {10, 10, 14, 12} as "xywh" and {8, 9, 12, 11} in centre form.
    // The comparison is exact, so a name in other letter case also falls through to centre form.
    if (box_type == "xyxy") return {r[0], r[1], r[2], r[3]};
    if (box_type == "xywh") return {r[0], r[1], r[0] + r[2], r[1] + r[3]};
    return {r[0] - r[2] * 0.5f, r[1] - r[3] * 0.5f, r[2] * 0.5f + r[0], r[3] * 0.5f + r[1]};
  }

  std::shared_ptr<DataPacket> bbox_raw_, box_type_, confident_raw_, min_score_thresh_, num_coords_,
      enable_, batch_split_, bbox_, keypoints_, score_;
  // The names in the string and the pointers after it run in the same order; a new port needs an
  // entry at the same place in both.
  PortBinder binder_{
      "bbox_raw , box_type , confident_raw , min_score_thresh , num_coords , enable , "
      "batch_split , bbox , keypoints , score",
      &bbox_raw_,
      &box_type_,
      &confident_raw_,
      &min_score_thresh_,
      &num_coords_,
      &enable_,
      &batch_split_,
      &bbox_,
      &keypoints_,
      &score_};
};

VARKON_REGISTER_CALCULATOR(DetectResultFilterCalculator);

}  // namespace varkon
