// DetectTrackIdCalculator: a track id and a lifetime for every detection of a frame; a
// detection joins the first track whose newest box it overlaps by more than the IoU
// threshold, otherwise it opens a track with a fresh id.
//
// Ports: inputs "iou_threshold" (0), "lost_threshold" (0: consecutive missed frames after
// which a track is removed, 1 to 7), "bbox" (x1, y1, x2, y2 per detection), "score";
// outputs "track_id", "lifetime" (one number per detection).
// Example node:
//   {"tag": "ids", "type": "varkon::DetectTrackIdCalculator",
//    "inputs": {"iou_threshold": 0.3, "lost_threshold": 3}}
#include <algorithm>
#include <array>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <vector>

#include "calculators/calculator_base.h"
#include "calculators/calculator_registry.h"
#include "calculators/face_detector/detection_record.h"
#include "calculators/face_detector/detection_text.h"
#include "framework/make_status.h"
#include "framework/port_binder.h"
#include "logging/log.h"

namespace varkon {

class DetectTrackIdCalculator : public CalculatorBase {
 public:
  static constexpr const char* kContract = R"({
    "inputs": {"iou_threshold": 0, "lost_threshold": 0, "bbox": [], "score": []},
    "outputs": {"track_id": [], "lifetime": []}
  })";
  static constexpr size_t kHistory = 7;

  ~DetectTrackIdCalculator() override = default;

  Status SetupInterface(Interface* interface) override {
    return binder_.Bind(interface, "detect_track_id_calculator.inf");
  }

  Status Open(Interface* /*interface*/) override {
    iou_threshold_ = iou_threshold_packet_->AsNumber();
    const auto count = static_cast<uint32_t>(lost_threshold_packet_->AsInt64());
    lost_threshold_ = std::clamp<uint32_t>(count, 1, kHistory);
    return OkStatus();
  }

  Status Process(Interface* /*interface*/) override {
    track_id_->list_value->clear();
    lifetime_->list_value->clear();
    const std::vector<double> boxes = bbox_->AsList();
    const std::vector<double> scores = score_->AsList();
    const size_t n = boxes.size() / 4;
    if (scores.size() != n) {
      return MakeStatus<StatusCode::kCalculatorAborted>(
          "score size is not equal to box size! {}!={}", scores.size(), n);
    }
    if (n == 0 && tracks_.empty()) return OkStatus();
    Register(boxes, scores);
    RemoveLost();
    return OkStatus();
  }

 private:
  // Newest record first.
  using TrackHistory = std::deque<DetectionRecord>;

  void Register(const std::vector<double>& boxes, const std::vector<double>& scores) {
    const size_t n = scores.size();
    VARKON_LOG_TAGGED(kLogTrace, "{} samples to register, {} in tracking", n, tracks_.size());
    for (auto& [id, history] : tracks_) {
      DetectionRecord aged = history.front();
      aged.score = 0;
      history.push_front(std::move(aged));
      if (history.size() > kHistory) history.pop_back();
    }
    IndexMap matches;
    // A track may take several detections of one frame: a face reported twice keeps one id,
    // and the ensemble downstream merges the detections of the same id into one.
    std::vector<double>& ids_out = *track_id_->list_value;
    std::vector<double>& lifetimes_out = *lifetime_->list_value;
    for (size_t i = 0; i < n; ++i) {
      const std::array<double, 4> box = {boxes[4 * i], boxes[4 * i + 1], boxes[4 * i + 2],
                                         boxes[4 * i + 3]};
      DetectionRecord* match = nullptr;
      for (auto& [id, history] : tracks_) {
        const double iou = IoU(history.front().box, box);
        if (iou > iou_threshold_) {
          DetectionRecord& newest = history.front();
          newest.box = box;
          newest.score = scores[i];
          ++newest.lifetime;
          matches[i] = id;
          VARKON_LOG_TAGGED(kLogDebug, "tracked: {} (iou: {:.2f})", newest, iou);
          match = &newest;
          break;
        }
      }
      if (match == nullptr) {
        ++id_counter_;
        DetectionRecord record;
        record.score = scores[i];
        record.box = box;
        record.id = id_counter_;
        record.lifetime = 1;
        VARKON_LOG_TAGGED(kLogDebug, "new tracks {}", record);
        match = &tracks_[id_counter_].emplace_front(std::move(record));
      }
      ids_out.push_back(match->id);
      lifetimes_out.push_back(static_cast<double>(match->lifetime));
    }
    VARKON_LOG_TAGGED(kLogTrace, "box in track: [{}]", FormatIndexMap(matches));
  }

  void RemoveLost() {
    std::vector<uint32_t> lost;
    for (const auto& [id, history] : tracks_) {
      uint32_t count = 0;
      for (const DetectionRecord& record : history) {
        if (record.score > 0) break;
        ++count;
      }
      VARKON_LOG_TAGGED(kLogTrace, "{} losts {}/{}", id, count, lost_threshold_);
      if (count >= lost_threshold_) lost.push_back(id);
    }
    for (uint32_t id : lost) {
      VARKON_LOG_TAGGED(kLogDebug, "remove lost detection: {}", id);
      tracks_.erase(id);
    }
  }

  std::shared_ptr<DataPacket> bbox_, iou_threshold_packet_, lost_threshold_packet_, score_, enable_,
      lifetime_, track_id_;
  PortBinder binder_{"bbox , iou_threshold , lost_threshold , score , enable , lifetime , track_id",
                     &bbox_,
                     &iou_threshold_packet_,
                     &lost_threshold_packet_,
                     &score_,
                     &enable_,
                     &lifetime_,
                     &track_id_};
  // Ascending id order: of several tracks a detection overlaps, the oldest takes it.
  std::map<uint32_t, TrackHistory> tracks_;
  uint32_t id_counter_ = 0;
  double iou_threshold_ = 0;
  uint32_t lost_threshold_ = 1;
};

VARKON_REGISTER_CALCULATOR(DetectTrackIdCalculator);

}  // namespace varkon
