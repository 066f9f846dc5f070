// ProposalEnsembleCalculator: per track id the last few proposals and whether the track was
// seen, seen inside a target crop, mirrored, lost or outside the crop; each frame only the
// newest proposal of every track judged reliable leaves, by descending score.
//
// Ports: inputs "id", "bbox", "keypoints", "poses", "score", "lifetime" (optional),
// "target_crop" ([x, y, width, height] or empty), "box_type" ("xyxy"), "num_keypoints",
// "num_poses", "outside_crop_threshold" (0.8), "score_threshold" (0.8), "min_startup" (4),
// "filter_depth" (7), "mirror"; outputs "bbox_filtered", "keypoints_filtered",
// "poses_filtered", "score_filtered", "lifetime_filtered", "id_filtered".
// Example node:
//   {"tag": "ensemble", "type": "varkon::ProposalEnsembleCalculator",
//    "inputs": {"num_keypoints": 12}}
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <deque>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include <fmt/ranges.h>

#include "calculators/calculator_base.h"
#include "calculators/calculator_registry.h"
#include "calculators/face_detector/detection_record.h"
#include "calculators/face_detector/detection_text.h"
#include "framework/make_status.h"
#include "framework/port_binder.h"
#include "logging/log.h"

namespace varkon {
namespace {

// Smooths detections over time by keeping a short history for each track id. Process first ages
// every known track with a zero-score copy marked as lost, then overwrites that entry for the ids
// detected now, re-marks tracks lying outside the crop, erases tracks long unseen, and passes the
// rest through Keep into a heap that orders the output. The steps depend on this order, because
// each one reads or replaces the newest entry left by the one before. Only the track map lives on
// between frames, and Open empties it.
enum TrackState : int32_t {
  kOriginal = 0,
  kCrop = 1,
  kMirror = 2,
  kCropMirror = 3,
  kOutsideCrop = 4,
  kLost = 5,
  kCropLost = 6,
};

// The names are indexed by enum value, so they must follow the order of TrackState; anything out
// of range is logged as unknown.
const char* StateName(int32_t state) {
  static constexpr const char* kNames[] = {"original",     "crop", "mirror",   "crop_mirror",
                                           "outside_crop", "lost", "crop_lost"};
  return state >= 0 && state <= kCropLost ? kNames[state] : "unknown";
}

// Entry i of both deques describes the same frame, so they are pushed and popped together. After a
// frame each holds from one to filter_depth entries.
struct ProposalTrack {
  std::deque<DetectionRecord> proposals;  // oldest first
  std::deque<int32_t> states;
};

}  // namespace

class ProposalEnsembleCalculator : public CalculatorBase {
 public:
  static constexpr const char* kContract = R"({
    "inputs": {
      "id": [], "bbox": [], "keypoints": [], "poses": [], "score": [], "lifetime": [],
      "target_crop": [], "box_type": "xyxy", "num_keypoints": 0, "num_poses": 0,
      "outside_crop_threshold": 0.8, "score_threshold": 0.8, "min_startup": 4,
      "filter_depth": 7, "mirror": false
    },
    "outputs": {
      "bbox_filtered": [], "keypoints_filtered": [], "poses_filtered": [],
      "score_filtered": [], "lifetime_filtered": [], "id_filtered": []
    }
  })";

  ~ProposalEnsembleCalculator() override = default;

  Status SetupInterface(Interface* interface) override {
    return binder_.Bind(interface, "proposal_ensemble_calculator.inf");
  }

  Status Open(Interface* /*interface*/) override {
    tracks_.clear();
    score_threshold_ = score_threshold_packet_->AsNumber();
    outside_crop_threshold_ = outside_crop_threshold_packet_->AsNumber();
    filter_depth_ = filter_depth_packet_->AsInt();
    // History is cut at filter_depth, so a larger startup would never be reached: a startup of 10
    // with depth 7 becomes 7.
    min_startup_ = std::min(min_startup_packet_->AsInt(), filter_depth_);
    if (box_type_->ToString() != "xyxy") {
      return MakeStatus<StatusCode::kCalculatorInitFailed>("box type must be xyxy!");
    }
    // Ageing and the stale-track rule need one entry of history; without it tracks would
    // never be removed.
    if (filter_depth_ < 1) {
      return MakeStatus<StatusCode::kCalculatorInitFailed>(
          "filter_depth must be at least 1, got {}", filter_depth_);
    }
    return OkStatus();
  }

  Status Process(Interface* /*interface*/) override {
    const int32_t num_keypoints = num_keypoints_packet_->AsInt();
    const int32_t num_poses = num_poses_packet_->AsInt();
    const bool mirror = mirror_->AsBool();
    const std::vector<double> ids = id_->AsList();
    const std::vector<double> boxes = bbox_->AsList();
    const std::vector<double> keypoints = keypoints_->AsList();
    const std::vector<double> poses = poses_->AsList();
    const std::vector<double> scores = score_->AsList();
    const std::vector<double> lifetimes = lifetime_->AsList();
    const std::vector<double> crop = target_crop_->AsList();
    // Outputs are cleared before the checks, so a refused frame leaves them empty, while the
    // tracks are not yet touched and do not age.
    for (const auto* out : {&bbox_filtered_, &keypoints_filtered_, &poses_filtered_,
                            &score_filtered_, &lifetime_filtered_, &id_filtered_}) {
      (*out)->list_value->clear();
    }
    const size_t n = boxes.size() / 4;
    if (scores.size() != n) {
      return MakeStatus<StatusCode::kCalculatorAborted>(
          "score size is not equal to box size! {}!={}", scores.size(), n);
    }
    if (ids.size() != n) {
      return MakeStatus<StatusCode::kCalculatorAborted>(
          "index size is not equal to box size! {}!={}", ids.size(), n);
    }
    // num_keypoints counts values per face: 12 with two faces needs 24 values. Negatives are
    // refused first because the cast to size_t would make them huge.
    if (num_keypoints < 0 || keypoints.size() != size_t(num_keypoints) * n) {
      return MakeStatus<StatusCode::kCalculatorAborted>(
          "keypoints size is not equal to box size! {}/{}!={}", keypoints.size(), num_keypoints, n);
    }
    if (num_poses < 0 || poses.size() != size_t(num_poses) * n) {
      return MakeStatus<StatusCode::kCalculatorAborted>(
          "poses size is not equal to box size! {}/{}!={}", poses.size(), num_poses, n);
    }
    // Both would otherwise be read past their end.
    if (!lifetimes.empty() && lifetimes.size() != n) {
      return MakeStatus<StatusCode::kCalculatorAborted>(
          "lifetime size is not equal to box size! {}!={}", lifetimes.size(), n);
    }
    if (!crop.empty() && crop.size() != 4) {
      return MakeStatus<StatusCode::kCalculatorAborted>("target_crop needs 4 values, got {}",
                                                        crop.size());
    }

    const bool has_crop = !crop.empty();
    // Every track gets an entry for this frame as if it were missing, with its last box and a
    // score of 0. At depth 7 an eighth entry pushes out the oldest.
    for (auto& [id, track] : tracks_) {
      DetectionRecord aged = track.proposals.back();
      aged.score = 0;
      track.proposals.push_back(std::move(aged));
      track.states.push_back(has_crop ? kCropLost : kLost);
      if (track.proposals.size() > size_t(filter_depth_)) {
        track.proposals.pop_front();
        track.states.pop_front();
      }
    }
    // The sum relies on the enum numbering: 0 original, 1 crop, 2 mirror, 3 both. It describes the
    // frame, so all its detections share it.
    const int32_t detected = (mirror ? 2 : 0) + (has_crop ? 1 : 0);
    std::set<uint32_t> seen;
    for (size_t i = 0; i < n; ++i) {
      DetectionRecord proposal;
      proposal.score = scores[i];
      proposal.box = {boxes[4 * i], boxes[4 * i + 1], boxes[4 * i + 2], boxes[4 * i + 3]};
      proposal.keypoints.assign(keypoints.begin() + i * num_keypoints,
                                keypoints.begin() + (i + 1) * num_keypoints);
      proposal.pose.assign(poses.begin() + i * num_poses, poses.begin() + (i + 1) * num_poses);
      proposal.id = IdFromList(ids[i]);
      proposal.lifetime = lifetimes.empty() ? 0 : LifetimeFromList(lifetimes[i]);
      auto [it, created] = tracks_.try_emplace(proposal.id);
      ProposalTrack& track = it->second;
      if (created) {
        // A new track has no aged entry, so this one gives the back() calls below something to
        // overwrite.
        track.proposals.emplace_back();
        track.states.push_back(kOriginal);
      }
      // The first detection of an id replaces the aged entry whatever its score; otherwise one
      // scoring 0 would lose to the stale copy. Further detections with the same id must score
      // higher: of 0.6 and 0.9, the 0.9 stays.
      if (seen.count(proposal.id) == 0 || proposal.score > track.proposals.back().score) {
        track.proposals.back() = std::move(proposal);
      }
      track.states.back() = detected;
      seen.insert(it->first);
    }
    if (has_crop) {
      const std::array<double, 4> target = {crop[0], crop[1], crop[0] + crop[2], crop[1] + crop[3]};
      // Coverage is the share of the face box inside the crop; a box half inside gives 0.5, which
      // counts as outside at 0.8. Missing tracks are tested by their last box, so one that left
      // the crop turns from crop_lost into outside_crop, which Keep tolerates in older entries.
      for (auto& [id, track] : tracks_) {
        const std::array<double, 4>& box = track.proposals.back().box;
        const double coverage =
            BoxIntersectionArea(target, box) / ((box[2] - box[0]) * (box[3] - box[1]));
        VARKON_LOG_TAGGED(kLogDebug, "track {} crop coverage {}", id, coverage);
        if (coverage <= outside_crop_threshold_) track.states.back() = kOutsideCrop;
      }
    }
    // A track goes once its full history holds no usable sighting, and if its id returns it starts
    // up anew. Keep would refuse such a track anyway, since its newest state is a missing or
    // outside one.
    std::erase_if(tracks_, [this](const auto& entry) {
      const std::deque<int32_t>& states = entry.second.states;
      return states.size() == size_t(filter_depth_) &&
             std::all_of(states.begin(), states.end(), [](int32_t s) {
               return s == kOutsideCrop || s == kLost || s == kCropLost;
             });
    });

    // The map has no useful order, so the heap decides the output order by score.
    DetectionHeap kept(RecordOrder::kScore);
    for (const auto& [id, track] : tracks_) {
      if (Keep(track)) kept.Push(track.proposals.back());
    }
    while (!kept.empty()) {
      const DetectionRecord proposal = kept.Pop();
      // Each pass appends one face to all six outputs, which keeps them aligned: face i has its
      // box at 4 * i and its score at i.
      std::vector<double>& out_boxes = *bbox_filtered_->list_value;
      out_boxes.insert(out_boxes.end(), proposal.box.begin(), proposal.box.end());
      score_filtered_->list_value->push_back(proposal.score);
      lifetime_filtered_->list_value->push_back(static_cast<double>(proposal.lifetime));
      std::vector<double>& out_keypoints = *keypoints_filtered_->list_value;
      out_keypoints.insert(out_keypoints.end(), proposal.keypoints.begin(),
                           proposal.keypoints.end());
      std::vector<double>& out_poses = *poses_filtered_->list_value;
      out_poses.insert(out_poses.end(), proposal.pose.begin(), proposal.pose.end());
      id_filtered_->list_value->push_back(proposal.id);
    }
    return OkStatus();
  }

 private:
  bool Keep(const ProposalTrack& track) const {
    const int32_t newest = track.states.back();
    const bool dropped_now = newest == kOutsideCrop || newest == kLost;
    bool keep = !dropped_now;
    // During startup the newest score alone decides, overriding the state test above. A missing
    // track has score 0 and fails the default threshold of 0.8.
    if (static_cast<int64_t>(track.states.size()) < min_startup_) {
      keep = track.proposals.back().score > score_threshold_;
    } else {
      // After startup the states decide and the score no longer matters. Reading from newest to
      // oldest, a lost entry is forgiven if a crop sighting came after it: original, lost, crop,
      // original passes, while original, lost, original does not.
      bool crop_seen = false, lost_seen = false;
      for (auto it = track.states.rbegin(); it != track.states.rend(); ++it) {
        if (*it == kCrop || *it == kCropMirror) {
          crop_seen = true;
        } else if (*it == kLost) {
          // A newest entry of lost has already cleared keep, so the scan stops right after this.
          lost_seen = true;
        } else if (*it != kOriginal && *it != kMirror && *it != kOutsideCrop) {
          // In practice this is crop_lost: one such entry blocks the track until it drops out of
          // the history, even if the track has been seen since.
          keep = false;
          break;
        }
        if (!keep) break;
        if (lost_seen && !crop_seen) {
          keep = false;
          break;
        }
      }
    }
    // The history text is built only when debug logging is on, as formatting every track each
    // frame is costly.
    if (ShouldLog(kLogDebug)) {
      std::string history;
      for (size_t i = 0; i < track.proposals.size(); ++i) {
        if (i > 0) history += ",\n ";
        FormatDetection(&history, track.proposals[i]);
      }
      std::vector<const char*> names;
      for (int32_t state : track.states) names.push_back(StateName(state));
      VARKON_LOG_TAGGED(kLogDebug, "track [\n {}\n]\n ensembler [{}]\n score {} ({})", history,
                        fmt::join(names, ", "), track.proposals.back().score, keep);
    }
    return keep;
  }

  std::shared_ptr<DataPacket> bbox_, box_type_, filter_depth_packet_, id_, keypoints_, lifetime_,
      min_startup_packet_, mirror_, num_keypoints_packet_, num_poses_packet_,
      outside_crop_threshold_packet_, poses_, score_, score_threshold_packet_, target_crop_,
      enable_, bbox_filtered_, id_filtered_, keypoints_filtered_, lifetime_filtered_,
      poses_filtered_, score_filtered_;
  // The names in the string and the addresses after it correspond by position, so both lists must
  // change together.
  PortBinder binder_{
      "bbox , box_type , filter_depth , id , keypoints , lifetime , min_startup , mirror , "
      "num_keypoints , num_poses , outside_crop_threshold , poses , score , score_threshold , "
      "target_crop , enable , bbox_filtered , id_filtered , keypoints_filtered , "
      "lifetime_filtered , poses_filtered , score_filtered",
      &bbox_,
      &box_type_,
      &filter_depth_packet_,
      &id_,
      &keypoints_,
      &lifetime_,
      &min_startup_packet_,
      &mirror_,
      &num_keypoints_packet_,
      &num_poses_packet_,
      &outside_crop_threshold_packet_,
      &poses_,
      &score_,
      &score_threshold_packet_,
      &target_crop_,
      &enable_,
      &bbox_filtered_,
      &id_filtered_,
      &keypoints_filtered_,
      &lifetime_filtered_,
      &poses_filtered_,
      &score_filtered_};
  // Keyed by track id; iteration order is unspecified, so nothing may depend on it.
  std::unordered_map<uint32_t, ProposalTrack> tracks_;
  double score_threshold_ = 0.8;
  double outside_crop_threshold_ = 0.8;
  int32_t filter_depth_ = 7;
  int32_t min_startup_ = 4;
};

VARKON_REGISTER_CALCULATOR(ProposalEnsembleCalculator);

}  // namespace varkon
