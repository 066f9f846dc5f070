// DetectResultReshapeCalculator: tracked face boxes held still while they hardly move,
// widened to their keypoints, or reshaped from the eye and ear keypoints and smoothed per
// track, as "bbox_shape_option" says.
//
// Ports: inputs "bbox_in" (x1, y1, x2, y2 per face), "keypoints_in" (2 * points_per_box per
// face), "tracked_id" (one per face), "eye_ear_kp_location" ([0, 1, 4, 5]),
// "bbox_shape_option" ("eyes_ear_bbox"), "ear_x_weight" (0.8), "points_per_box" (6),
// "similarity_threshold" (0.86); output "bbox_out".
// Example node:
//   {"tag": "reshape", "type": "varkon::DetectResultReshapeCalculator"}
#include <algorithm>
#include <array>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <memory>
#include <numbers>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <fmt/ranges.h>

#include "calculators/calculator_base.h"
#include "calculators/calculator_registry.h"
#include "calculators/face_detector/detect_name_tables.h"
#include "calculators/face_detector/detection_record.h"
#include "framework/make_status.h"
#include "framework/port_binder.h"
#include "logging/log.h"

namespace varkon {
namespace {

using Box = std::array<double, 4>;

// Open copies the number that BoxShapeTable() gives for the option name straight into mode_, so
// these values must stay in step with that table.
constexpr int kOriginalShape = 0;
constexpr int kKeypointsBox = 1;
constexpr int kEyesEarBox = 2;
constexpr double kQuarterPi = std::numbers::pi / 4;

// One filtered angle: level is the smoothed value and trend the estimated change per frame. Their
// sum predicts the next frame, and until initialised is set the first measurement is taken as it
// is.
struct RipFilterState {
  double trend = 0, level = 0;
  bool initialised = false;
};
struct BoxFilterState {
  Box trend{}, level{};
  bool initialised = false;
};

}  // namespace

// Keeps four maps keyed by track id, so the result for a face depends on earlier frames: frames
// must arrive in order, and one instance must serve one stream of ids. Open fixes the mode and the
// threshold, then Process validates the lists and hands them to the branch for that mode. The
// keypoint box branch alone uses no state.
class DetectResultReshapeCalculator : public CalculatorBase {
 public:
  static constexpr const char* kContract = R"({
    "inputs": {
      "bbox_in": [], "keypoints_in": [], "tracked_id": [], "eye_ear_kp_location": [0, 1, 4, 5],
      "bbox_shape_option": "eyes_ear_bbox", "ear_x_weight": 0.8, "points_per_box": 6,
      "similarity_threshold": 0.86,
    },
    "outputs": {"bbox_out": []}
  })";

  ~DetectResultReshapeCalculator() override = default;

  Status SetupInterface(Interface* interface) override {
    return binder_.Bind(interface, "detect_result_reshape_calculator.inf");
  }

  Status Open(Interface* /*interface*/) override {
    // The threshold and the shape option are read here and not in Process, so a value written to
    // these ports later has no effect until Open runs again. The other inputs are read afresh for
    // each frame.
    similarity_threshold_ = similarity_threshold_packet_->AsNumber();
    const std::string name = bbox_shape_option_->ToString();
    const auto mode = BoxShapeTable().find(name);
    if (mode == BoxShapeTable().end()) {
      return MakeStatus<StatusCode::kInvalidConfiguration>("Unknown bbox shape option: {}", name);
    }
    VARKON_LOG_TAGGED(kLogTrace, "bbox_shape_option is {}", name);
    mode_ = mode->second;
    return OkStatus();
  }

  Status Process(Interface* /*interface*/) override {
    const std::vector<double> boxes = bbox_in_->AsList();
    const std::vector<double> keypoints = keypoints_in_->AsList();
    const std::vector<unsigned int> ids = tracked_id_->AsVector<unsigned int>();
    const std::vector<int> locations = eye_ear_kp_location_->AsVector<int>();
    const int32_t p = points_per_box_->AsInt();
    const double w = ear_x_weight_->AsNumber();
    // The list inside the output packet is filled in place. It is cleared before the checks, so a
    // refused frame leaves an empty output and not the boxes of the frame before.
    std::vector<double>& out = *bbox_out_->list_value;
    out.clear();
    // Without keypoints there is nothing to reshape from, so the input goes out as it came. This
    // precedes the size checks, so ids may be missing too, and the stored tracks are neither
    // updated nor dropped.
    if (p == 0 && mode_ != kOriginalShape) {
      out = boxes;
      return OkStatus();
    }
    // Integer division: nine values give two faces, and the ninth is ignored.
    const size_t n = boxes.size() / 4;
    VARKON_LOG_TAGGED(kLogTrace, "face_num {}", n);
    // Every list must cover every face: short ones would be read past their end.
    if (p < 0) {
      // Refused before the keypoint count is checked, because size_t(p) would turn a negative
      // value into a huge one.
      return MakeStatus<StatusCode::kCalculatorAborted>("points_per_box {} is negative", p);
    }
    // The keypoint box mode never looks at ids, so it also works without a tracker.
    if (ids.size() != n && mode_ != kKeypointsBox) {
      return MakeStatus<StatusCode::kCalculatorAborted>(
          "tracked_id size is not equal to box size! {}!={}", ids.size(), n);
    }
    // Two faces with six points each need exactly 24 values; a longer list is refused as well as a
    // shorter one.
    if (mode_ != kOriginalShape && keypoints.size() != n * 2 * size_t(p)) {
      return MakeStatus<StatusCode::kCalculatorAborted>(
          "keypoints_in size is not equal to box size! {}/{}!={}", keypoints.size(), 2 * p, n);
    }
    if (mode_ == kEyesEarBox) {
      if (locations.size() < 4) {
        return MakeStatus<StatusCode::kCalculatorAborted>(
            "eye_ear_kp_location needs 4 indices, got {}", locations.size());
      }
      // Only the first four indices are used later, yet a bad one further back also fails the
      // frame. With six points the valid range is 0 to 5.
      for (int v : locations) {
        if (v < 0 || v >= p) {
          return MakeStatus<StatusCode::kCalculatorAborted>("error eye_ear_kp_location value {}",
                                                            v);
        }
      }
    }
    switch (mode_) {
      case kOriginalShape:
        OriginalShape(boxes, ids, &out);
        break;
      case kKeypointsBox:
        // Only the x edges come from the keypoints; top and bottom stay those of the input box.
        // Nothing is held or smoothed here.
        for (size_t i = 0; i < n; ++i) {
          const auto [min_x, max_x] = ExtentX(keypoints, i, p);
          out.insert(out.end(), {min_x, boxes[4 * i + 1], max_x, boxes[4 * i + 3]});
        }
        break;
      default:
        EyesEarShape(boxes, keypoints, ids, locations, p, w, &out);
        break;
    }
    VARKON_LOG(kLogDebug, "Reshapped Box in [{}]", fmt::join(boxes, ","));
    VARKON_LOG(kLogDebug, "Reshapped Box out[{}]", fmt::join(out, ","));
    return OkStatus();
  }

 private:
  static Box BoxAt(const std::vector<double>& boxes, size_t i) {
    return {boxes[4 * i], boxes[4 * i + 1], boxes[4 * i + 2], boxes[4 * i + 3]};
  }

  // Smallest and largest x among the points of face i. With p = 6, face 1 starts at index 12 and
  // its x values sit at 12, 14, up to 22. Process has ruled out p below 1 by now; with no points
  // min_x would stay at DBL_MAX.
  static std::pair<double, double> ExtentX(const std::vector<double>& keypoints, size_t i,
                                           int32_t p) {
    double min_x = DBL_MAX, max_x = 0;
    for (int32_t j = 0; j < p; ++j) {
      const double x = keypoints[i * 2 * p + 2 * j];
      min_x = std::min(min_x, x);
      max_x = std::max(max_x, x);
    }
    return {min_x, max_x};
  }

  double Similarity(const Box& prev, const Box& cur, uint32_t id) const {
    double similarity = IoU(cur, prev);
    // Written as a negation so that NaN, which fails every comparison, becomes 0 as well and the
    // face counts as moved.
    if (!(similarity > 0)) similarity = 0;
    VARKON_LOG_TAGGED(kLogTrace, "previous_bbox {} {} {} {}", prev[0], prev[1], prev[2], prev[3]);
    VARKON_LOG_TAGGED(kLogTrace, "current_bbox {} {} {} {}", cur[0], cur[1], cur[2], cur[3]);
    VARKON_LOG_TAGGED(kLogTrace, "tracked_id {}", id);
    VARKON_LOG_TAGGED(kLogTrace, "the similarity between current shape and previous shape is {}",
                      similarity);
    return similarity;
  }

  // Drops the state of every track that is not in this frame, so that the maps hold only
  // the tracks in view and a returning id starts again.
  template <typename Map>
  static void DropAbsent(Map* map, const std::unordered_set<uint32_t>& present) {
    std::erase_if(*map, [&](const auto& entry) { return present.count(entry.first) == 0; });
  }

  // Compares each box with the stored one, not with the previous input, so slow drift adds up
  // until the overlap falls to the threshold. Only then is the stored box replaced; an overlap
  // equal to the threshold already counts as moved.
  void OriginalShape(const std::vector<double>& boxes, const std::vector<unsigned int>& ids,
                     std::vector<double>* out) {
    const std::unordered_set<uint32_t> present(ids.begin(), ids.end());
    DropAbsent(&previous_box_, present);
    for (size_t i = 0; i < ids.size(); ++i) {
      const Box cur = BoxAt(boxes, i);
      auto prev = previous_box_.find(ids[i]);
      if (prev == previous_box_.end()) {
        previous_box_[ids[i]] = cur;
        out->insert(out->end(), cur.begin(), cur.end());
      } else if (Similarity(prev->second, cur, ids[i]) <= similarity_threshold_) {
        prev->second = cur;
        out->insert(out->end(), cur.begin(), cur.end());
      } else {
        out->insert(out->end(), prev->second.begin(), prev->second.end());
      }
    }
  }

  // Moves the state one frame towards target: the level lands halfway between prediction and
  // target, and the trend takes 0.005 of the prediction error. With level 0.16, trend 0 and target
  // 0.26, the level becomes 0.21 and the trend 0.0005.
  static void FilterBox(BoxFilterState* state, const Box& target) {
    if (!state->initialised) {
      state->level = target;
      state->initialised = true;
      return;
    }
    for (int k = 0; k < 4; ++k) {
      // Taken before level is overwritten, since the trend below needs the error against the
      // prediction.
      const double pred = state->trend[k] + state->level[k];
      state->level[k] = 0.5 * target[k] + 0.5 * pred;
      state->trend[k] += 0.005 * (target[k] - pred);
    }
  }

  void EyesEarShape(const std::vector<double>& boxes, const std::vector<double>& keypoints,
                    const std::vector<unsigned int>& ids, const std::vector<int>& locations,
                    int32_t p, double w, std::vector<double>* out) {
    // All four maps are pruned together. Entries of previous_box_ and last_output_ are written in
    // pairs, so a hit in the first guarantees one in the second.
    const std::unordered_set<uint32_t> present(ids.begin(), ids.end());
    DropAbsent(&rip_state_, present);
    DropAbsent(&box_state_, present);
    DropAbsent(&previous_box_, present);
    DropAbsent(&last_output_, present);
    for (size_t i = 0; i < ids.size(); ++i) {
      const uint32_t id = ids[i];
      const Box cur = BoxAt(boxes, i);
      // Maps a position in locations to a coordinate pair: for face 1 with p = 6 and location 4
      // the pair starts at 12 + 8 = 20.
      const auto point = [&](int index) {
        const size_t at = i * 2 * p + 2 * size_t(locations[index]);
        return std::array<double, 2>{keypoints[at], keypoints[at + 1]};
      };
      const auto eye_a = point(0), eye_b = point(1), ear_a = point(2), ear_b = point(3);
      // A face that hardly moved repeats the box kept in last_output_. Its keypoints are ignored
      // and neither filter advances, so held frames do not count as filter steps.
      const auto prev = previous_box_.find(id);
      if (prev != previous_box_.end() &&
          Similarity(prev->second, cur, id) > similarity_threshold_) {
        const Box& last = last_output_[id];
        out->insert(out->end(), last.begin(), last.end());
        continue;
      }
      const double theta = std::atan2(eye_b[1] - eye_a[1], eye_b[0] - eye_a[0]);
      // Folds angles beyond 135 degrees back, so that eyes listed in the opposite order still
      // count as nearly level: 170 degrees becomes 10, while 120 stays 120.
      double r =
          std::abs(theta) <= 3 * kQuarterPi ? std::abs(theta) : std::numbers::pi - std::abs(theta);
      VARKON_LOG_TAGGED(kLogTrace, "cur_face_rip is {}", r);
      RipFilterState& rip = rip_state_[id];
      const double pred = rip.trend + rip.level;
      if (!rip.initialised) {
        rip.level = r;
        rip.initialised = true;
      } else {
        rip.level = 0.5 * r + 0.5 * pred;
        rip.trend += 0.005 * (r - pred);
      }
      r = rip.level;
      VARKON_LOG_TAGGED(kLogTrace, "filtered_cur_face_rip [{}] [{:.2f}]", id, r);
      BoxFilterState& box_state = box_state_[id];
      // The smoothed angle decides, so one tilted frame need not switch branches: after a settled
      // 0, a measured 80 degrees gives 40 and the box is still reshaped.
      if (r <= kQuarterPi) {
        // Weight of the reshaped edges: 1 for level eyes, 0.5 at 22.5 degrees, 0 at 45, where the
        // target equals the input box. This avoids a jump in the target at the branch limit.
        const double we = (kQuarterPi - r) / kQuarterPi;
        const auto [min_x, max_x] = ExtentX(keypoints, i, p);
        // With the ear outside its eye, the edge lies w of the way from eye to ear: eye 0.4, ear
        // 0.1 and w = 0.8 give 0.16. Otherwise the outermost keypoint is used. The right edge
        // mirrors this.
        double left = eye_a[0] > ear_a[0] ? (1 - w) * eye_a[0] + w * ear_a[0] : min_x;
        double right = ear_b[0] > eye_b[0] ? (1 - w) * eye_b[0] + w * ear_b[0] : max_x;
        const double width = cur[2] - cur[0];
        // Also catches edges that have crossed, since their difference is negative. For a box from
        // 0.2 to 0.8 the limit is 0.42, and the replacement edges 0.29 and 0.71 are exactly that
        // far apart.
        if (right - left < 0.7 * width) {
          left = cur[0] + 0.15 * width;
          right = cur[2] - 0.15 * width;
        }
        VARKON_LOG_TAGGED(kLogTrace, "modified_bbox_cor_left is {}, original left is {}", left,
                          cur[0]);
        VARKON_LOG_TAGGED(kLogTrace, "modified_bbox_cor_right is {}, original right is {}", right,
                          cur[2]);
        VARKON_LOG_TAGGED(kLogTrace, "weight_ee is {}", we);
        const Box target = {(1 - we) * cur[0] + we * left, cur[1], (1 - we) * cur[2] + we * right,
                            cur[3]};
        FilterBox(&box_state, target);
        out->insert(out->end(), box_state.level.begin(), box_state.level.end());
        // The unfiltered input is stored, so the next similarity compares input with input and
        // smoothing lag cannot pass for movement.
        previous_box_[id] = cur;
        last_output_[id] = box_state.level;
      } else {
        VARKON_LOG_TAGGED(kLogTrace,
                          "keep using original bbox as the rip {} is out of threshold {}", theta,
                          kQuarterPi);
        // The filter keeps running on the plain box, so the output glides between the two shapes
        // when the roll crosses the limit.
        FilterBox(&box_state, cur);
        out->insert(out->end(), box_state.level.begin(), box_state.level.end());
        previous_box_[id] = cur;
        last_output_[id] = cur;
      }
    }
  }

  std::shared_ptr<DataPacket> bbox_in_, bbox_shape_option_, ear_x_weight_, eye_ear_kp_location_,
      keypoints_in_, points_per_box_, similarity_threshold_packet_, tracked_id_, enable_, bbox_out_;
  // The names in the string and the pointers after it are in the same order; a new port has to be
  // added at the same position in both.
  PortBinder binder_{
      "bbox_in , bbox_shape_option , ear_x_weight , eye_ear_kp_location , keypoints_in , "
      "points_per_box , similarity_threshold , tracked_id , enable , bbox_out",
      &bbox_in_,
      &bbox_shape_option_,
      &ear_x_weight_,
      &eye_ear_kp_location_,
      &keypoints_in_,
      &points_per_box_,
      &similarity_threshold_packet_,
      &tracked_id_,
      &enable_,
      &bbox_out_};
  std::unordered_map<uint32_t, RipFilterState> rip_state_;
  std::unordered_map<uint32_t, BoxFilterState> box_state_;
  std::unordered_map<uint32_t, Box> previous_box_;
  std::unordered_map<uint32_t, Box> last_output_;
  double similarity_threshold_ = 0.86;
  int mode_ = kEyesEarBox;
};

VARKON_REGISTER_CALCULATOR(DetectResultReshapeCalculator);

}  // namespace varkon
