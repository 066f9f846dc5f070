// BlockMatchSearchCalculator: keeps detected objects tracked between detector runs by
// searching each object's registered patch in the current grey frame, and decides when
// the detector has to run again ("detector_enable").
//
// Ports: feedbacks "last_detector_enable", "id", "bbox", "score", "keypoints", "pose" (the
// detector's results of the previous frame) and "patch" (their 16 x 16 grey patches);
// inputs "clean_register", "frame", "skip", "input_crop_xywh", "search_threshold",
// "detect_n_by_m", "num_keypoints", "num_poses", "iou_threshold", "register_threshold",
// "bm_feature_type"; outputs "detector_enable", "tracked_id", "tracked_roi",
// "tracked_score", "tracked_keypoints", "tracked_pose".
// Example node:
//   {"tag": "tracker", "type": "varkon::BlockMatchSearchCalculator",
//    "inputs": {"detect_n_by_m": [2, 5], "num_keypoints": 12}}
#include <array>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <fmt/ranges.h>

#include "calculators/calculator_base.h"
#include "calculators/calculator_registry.h"
#include "calculators/core/block_matcher/block_match_feature_table.h"
#include "calculators/core/block_matcher/block_match_gray_image.h"
#include "calculators/core/block_matcher/safe_divide.h"
#include "calculators/core/cpu_frame.h"
#include "calculators/face_detector/detection_record.h"
#include "framework/make_status.h"
#include "framework/port_binder.h"
#include "logging/log.h"
#include "motion_search/block_match_primitives.h"
#include "motion_search/block_matcher.h"

namespace varkon {
namespace {

// One object carried between detector runs. Register fills or refreshes it from a detection, Track
// searches for it, and EmitTracks publishes it or drops it. The registered box, keypoints and pose
// stay as the detector gave them; tracked_box and motion hold the latest successful search.
struct TrackedObject {
  // Set by Track and consumed by EmitTracks in the same frame, which erases lost objects, so an
  // object enters the next search with false.
  bool lost = false;
  double score = 0;
  // Corners x1, y1, x2, y2 as fractions of the crop, or of the frame without one. Both the search
  // area and the IoU test start from this box, not from tracked_box.
  std::array<double, 4> registered_box{};
  std::vector<double> keypoints;
  std::vector<double> pose;
  uint32_t id = 0;
  // Counts detections, not frames: 1 at registration, one more at each refresh.
  uint64_t lifetime = 0;
  // Measured from the registered place rather than from the previous frame, so it is added once to
  // the registered keypoints and does not accumulate.
  double motion[2] = {0, 0};
  std::array<double, 4> tracked_box{};
  // Empty until Register emplaces it. Track dereferences it unchecked, so no object may enter
  // objects_ without a matcher.
  std::optional<BlockMatcher> matcher;
};

}  // namespace

// Works in a loop with the detector: the signal set on one frame returns as last_detector_enable
// on the next, and the patches may come later still. Process updates its counters, leaves early
// where nothing is to be tracked, and otherwise runs Register, Track and EmitTracks in that order,
// so a new detection is already searched for in the current frame.
class BlockMatchSearchCalculator : public CalculatorBase {
 public:
  // With the default detect_n_by_m of [0, 0] nothing is tracked, and the detector is requested on
  // each counted frame that is not waiting for a patch.
  static constexpr const char* kContract = R"({
    "feedbacks": {
      "last_detector_enable": false, "id": [], "bbox": [], "score": [], "keypoints": [],
      "pose": [], "patch": {"format": "uint8", "layout": "nchw"}
    },
    "inputs": {
      "clean_register": true, "frame": {}, "skip": false, "input_crop_xywh": [],
      "search_threshold": 320000, "detect_n_by_m": [0, 0], "num_keypoints": 0,
      "num_poses": 0, "iou_threshold": 0.3, "register_threshold": 0,
      "bm_feature_type": "bm_mlbp_feature"
    },
    "outputs": {
      "detector_enable": false, "tracked_id": [], "tracked_roi": [], "tracked_score": [],
      "tracked_keypoints": [], "tracked_pose": []
    }
  })";

  Status SetupInterface(Interface* interface) override {
    return binder_.Bind(interface, "block_match_search_calculator.inf");
  }

  // Resets the run's state and reads the thresholds and counts, which then hold until the next
  // Open. The crop, clean_register, skip and bm_feature_type are read while processing and may
  // change between frames.
  Status Open(Interface* /*interface*/) override {
    frame_count_ = 0;
    detector_frame_count_ = 0;
    detect_streak_ = 0;
    frames_since_detection_ = 0;
    search_threshold_ = search_threshold_packet_->AsInt();
    std::vector<int> n_by_m = detect_n_by_m_->AsVector<int>();
    // Missing values become 0: [2] gives n_ = 2 and m_ = 0, which turns tracking off.
    n_by_m.resize(2, 0);
    n_ = n_by_m[0];
    m_ = n_by_m[1];
    num_keypoints_ = num_keypoints_packet_->AsInt();
    num_poses_ = num_poses_packet_->AsInt();
    // Register multiplies these counts with size_t values and uses them as iterator offsets, where
    // a negative one would turn into a huge number.
    if (num_keypoints_ < 0 || num_poses_ < 0) {
      return MakeStatus<StatusCode::kInvalidConfiguration>(
          "num_keypoints ({}) and num_poses ({}) must not be negative", num_keypoints_, num_poses_);
    }
    iou_threshold_ = iou_threshold_packet_->AsNumber();
    register_threshold_ = register_threshold_packet_->AsNumber();
    turbo_ = false;
    pending_ = false;
    objects_.clear();
    return OkStatus();
  }

  Status Process(Interface* interface) override {
    const std::vector<double> boxes = bbox_->AsList();
    const bool last_enable = last_detector_enable_->AsBool();
    // Leaves before the lists are cleared or a counter moves, so the last counted frame's tracks
    // stay on the outputs and the tracking window stands still.
    if (skip_->AsBool()) {
      *detector_enable_->bool_value = false;
      return OkStatus();
    }
    // Cleared ahead of all the branches below, so an early return publishes no tracks of an older
    // frame.
    for (const auto* list :
         {&tracked_id_, &tracked_roi_, &tracked_score_, &tracked_keypoints_, &tracked_pose_}) {
      (*list)->list_value->clear();
    }
    ++frame_count_;
    const bool patch_ready = patch_->state == PacketState::kReady;
    // Must be computed before pending_ is updated. If the detector was on at frame 2 and its patch
    // comes at frame 3, last_enable is false by then and only the old pending_ marks the
    // detections as new.
    const bool fresh = (last_enable || pending_) && patch_ready;
    // The first counted frame keeps the false set by Open, so it cannot start a wait for a patch.
    if (frame_count_ > 1) pending_ = (pending_ || last_enable) && !patch_ready;
    VARKON_LOG_TAGGED(kLogTrace, "last_enabled: {}, pending: {}", last_enable, pending_);
    if (last_enable) {
      // The frame after a request counts as 1, so m_ = 5 tracks on counts 1 to 5 and leaves the
      // window at 6.
      frames_since_detection_ = 1;
      ++detect_streak_;
      ++detector_frame_count_;
    } else {
      ++frames_since_detection_;
      detect_streak_ = 0;
    }
    bool& enable = *detector_enable_->bool_value;

    if (m_ == 0 || frames_since_detection_ > m_) {
      // Objects are neither searched nor erased here. While a patch is awaited the signal stays
      // off, so no second request overtakes the first.
      enable = !pending_;
      VARKON_LOG_TAGGED(kLogTrace, "{}: signal={}, detect={}, track={}", __LINE__, enable,
                        detect_streak_, frames_since_detection_);
      return OkStatus();
    }
    if (objects_.empty() && boxes.empty() && fresh) {
      // The detector ran and found nothing.
      turbo_ = false;
      enable = false;
      // A late patch arrives with last_enable false, after the count has grown during the wait;
      // setting it back makes the window run from the empty result.
      frames_since_detection_ = 1;
      ++detector_frame_count_;
      VARKON_LOG_TAGGED(kLogTrace, "{}: signal={}, detect={}, track={}, turbo={}", __LINE__, enable,
                        detect_streak_, frames_since_detection_, turbo_);
      return OkStatus();
    }
    if (objects_.empty() && !(!boxes.empty() && fresh)) {
      // With nothing to track or register, the first frame or a turbo_ left by an earlier loss
      // requests the detector; otherwise the signal waits until the count exceeds m_.
      enable = pending_ ? false : (frame_count_ == 1 || turbo_);
      VARKON_LOG_TAGGED(kLogTrace, "{}: signal={}, detect={}, track={}, turbo={}", __LINE__, enable,
                        detect_streak_, frames_since_detection_, turbo_);
      return OkStatus();
    }
    // Depends on last_enable, not on fresh: when the patch is late, the old objects go before
    // their replacements arrive.
    if (clean_register_->AsBool() && last_enable) objects_.clear();
    if (!boxes.empty() && fresh) VARKON_RETURN_IF_ERROR(Register(interface, boxes));
    VARKON_RETURN_IF_ERROR(Track(interface));
    const bool any_lost = EmitTracks();
    // After a loss turbo_ holds while the detector has been on for at most n_ frames in a row;
    // without one it needs a streak of 0.
    turbo_ = any_lost ? detect_streak_ <= n_ : detect_streak_ <= 0;
    // A loss requests the detector at once. Without a loss the second term needs a streak of 0
    // together with fresh, which happens when a patch arrives late.
    enable = pending_ ? false : (any_lost || (turbo_ && fresh));
    VARKON_LOG_TAGGED(kLogTrace, "{}: signal={}, detect={}, track={}, turbo={}", __LINE__, enable,
                      detect_streak_, frames_since_detection_, turbo_);
    return OkStatus();
  }

  Status Close(Interface* /*interface*/) override {
    if (ShouldLog(kLogInfo)) {
      LogFormatted(kLogInfo, std::string_view(), "[BM] Skip rate: {:.2f}%",
                   100.0 * SafeDivide(frame_count_ - detector_frame_count_, frame_count_));
    }
    return OkStatus();
  }

 private:
  // Turns the flat detection lists into objects, four box values per object. All checks come
  // before the loop, so refused input leaves objects_ as it was on entry.
  Status Register(Interface* interface, const std::vector<double>& boxes) {
    const std::shared_ptr<MemoryObject> patch = patch_->object_value;
    const std::shared_ptr<MemoryObject> frame = frame_->object_value;
    if (!patch || !frame) return MakeStatus<StatusCode::kBadAlloc>("Can't get memory");
    const std::vector<double> crop = input_crop_->AsList();
    const std::vector<unsigned int> ids = id_->AsVector<unsigned int>();
    const std::vector<double> keypoints = keypoints_->AsList();
    const std::vector<double> poses = pose_->AsList();
    const std::vector<double> scores = score_->AsList();
    const std::string feature_name = bm_feature_type_->ToString();
    const auto feature = BlockMatchFeatureTable().find(feature_name);
    if (feature == BlockMatchFeatureTable().end()) {
      return MakeStatus<StatusCode::kInvalidConfiguration>("Unknown bm_feature_type {}",
                                                           feature_name);
    }
    const size_t count = boxes.size() / 4;
    // With a configured size of 0 the group count is taken as matching, but any value in the list
    // then sets partial, because groups times 0 is 0.
    const size_t keypoint_groups = num_keypoints_ ? keypoints.size() / num_keypoints_ : count;
    const size_t pose_groups = num_poses_ ? poses.size() / num_poses_ : count;
    // Whole groups only: a partial group would be read past the end of its list.
    const bool partial = keypoints.size() != keypoint_groups * num_keypoints_ ||
                         poses.size() != pose_groups * num_poses_;
    if (count != keypoint_groups || count != pose_groups || count != ids.size() ||
        count != scores.size() || partial) {
      return MakeStatus<StatusCode::kInvalidArguments>(
          "Number of boxes ({}) is not equal to id({})/score({})/points({})/pose({})", count,
          ids.size(), scores.size(), keypoint_groups, pose_groups);
    }
    if (count == 0) return OkStatus();
    // Each matcher reads 16 x 16 bytes per object: a patch memory of another block size,
    // or of fewer patches than boxes (boxes and patches of different frames), is refused.
    const Shape& shape = patch->shape;
    if (shape.size() != 3 || shape[1] != kBlockSize || shape[2] != kBlockSize || shape[0] < count) {
      return MakeStatus<StatusCode::kInvalidArguments>(
          "patch memory [{}] does not hold {} patches of {}x{}", fmt::join(shape, ","), count,
          kBlockSize, kBlockSize);
    }
    CpuFrameLock patch_lock;
    VARKON_RETURN_IF_ERROR(patch_lock.Lock(interface, patch, false));
    cv::Mat patches;
    VARKON_RETURN_IF_ERROR(
        patch_lock.Wrap(&patches, MemoryFormat::kL, Shape{count * kBlockSize, kBlockSize}));

    // Boxes are fractions of the crop if one is given, else of the frame. If neither yields a
    // size, both stay 0 and the loop skips all boxes.
    double width = 0, height = 0;
    if (!crop.empty()) {
      if (crop.size() != 4) {
        return MakeStatus<StatusCode::kInvalidArguments>("input_crop_xywh needs 4 values, got {}",
                                                         crop.size());
      }
      width = crop[2];
      height = crop[3];
    } else if (frame->shape.size() >= 2) {
      width = static_cast<double>(frame->shape[1]);
      height = static_cast<double>(frame->shape[0]);
    }
    for (size_t i = 0; i < count; ++i) {
      const std::array<double, 4> box = {boxes[4 * i], boxes[4 * i + 1], boxes[4 * i + 2],
                                         boxes[4 * i + 3]};
      const double w = box[2] - box[0], h = box[3] - box[1];
      // Written as negations so that NaN is rejected too. The index still advances, so later boxes
      // keep their own patch, id and score.
      if (!(height > 0) || !(width > 0) || !(w > 0) || !(h > 0)) continue;
      // Patch pixels per image pixel: a 48-pixel box in a 320-pixel frame has w = 0.15, and 16 /
      // 320 / 0.15 = 1/3, so one patch pixel spans three image pixels.
      const double scale_x = SafeDivide(16, width) / w;
      const double scale_y = SafeDivide(16, height) / h;
      // The patches are stacked vertically, so patch 2 starts at row 32.
      const uint8_t* patch_data = patches.ptr<uint8_t>(static_cast<int>(i) * kBlockSize);
      const std::vector<double> object_keypoints(keypoints.begin() + i * num_keypoints_,
                                                 keypoints.begin() + (i + 1) * num_keypoints_);
      const std::vector<double> object_pose(poses.begin() + i * num_poses_,
                                            poses.begin() + (i + 1) * num_poses_);
      // The first object with the same id or enough overlap wins. Objects added earlier in this
      // loop take part, so two overlapping boxes of one detection end up as one object.
      TrackedObject* match = nullptr;
      for (TrackedObject& object : objects_) {
        if (object.id == ids[i] || IoU(box, object.registered_box) >= iou_threshold_) {
          match = &object;
          break;
        }
      }
      if (match != nullptr) {
        // A refresh keeps the object's own id even when it matched by overlap under a new one, and
        // its score is not held against register_threshold_.
        match->tracked_box = match->registered_box = box;
        match->score = scores[i];
        match->keypoints = object_keypoints;
        match->pose = object_pose;
        ++match->lifetime;
        match->lost = false;
        match->matcher.emplace(patch_data, scale_x, scale_y, search_threshold_, feature->second);
        VARKON_LOG_TAGGED(kLogDebug, "Object matching tracked {}", ids[i]);
      } else if (scores[i] > register_threshold_) {
        TrackedObject object;
        object.score = scores[i];
        object.registered_box = object.tracked_box = box;
        object.keypoints = object_keypoints;
        object.pose = object_pose;
        object.id = ids[i];
        object.lifetime = 1;
        object.matcher.emplace(patch_data, scale_x, scale_y, search_threshold_, feature->second);
        // Newest first, which is also the output order: detections 7, 9 come out as 9, 7.
        objects_.push_front(std::move(object));
        VARKON_LOG_TAGGED(kLogDebug, "Register new object {}", ids[i]);
      } else {
        VARKON_LOG_TAGGED(kLogDebug, "Reject to register object {}(score {:.2f})", ids[i],
                          scores[i]);
      }
    }
    return OkStatus();
  }

  // Searches the current frame for all objects. Failures on the frame return before the loop, so
  // they leave no object marked as lost.
  Status Track(Interface* interface) {
    const std::shared_ptr<MemoryObject> frame = frame_->object_value;
    if (!frame) return MakeStatus<StatusCode::kBadAlloc>("Can't get memory");
    CpuFrameLock frame_lock;
    VARKON_RETURN_IF_ERROR(frame_lock.Lock(interface, frame, false));
    cv::Mat gray;
    VARKON_RETURN_IF_ERROR(ToGrayImage(frame_lock, *frame, input_crop_->AsList(), &gray));
    for (TrackedObject& object : objects_) {
      const auto& [x1, y1, x2, y2] = object.registered_box;
      const double w = x2 - x1, h = y2 - y1;
      // Left, top, width and height: the registered box widened by a quarter of its size on each
      // side. A 48-pixel box at x = 60 is searched from 48 over 72 pixels, however far it has
      // already moved.
      const double search[4] = {x1 - 0.25 * w, y1 - 0.25 * h, 1.5 * w, 1.5 * h};
      const BlockMatchResult result =
          object.matcher->Search(gray.data, gray.cols, gray.rows, search);
      if (!object.lost && object.matcher->lost()) {
        VARKON_LOG_TAGGED(kLogDebug, "Tracker lost on {}, distance {}", object.id,
                          frames_since_detection_);
      }
      object.lost = object.matcher->lost();
      // On a loss the previous box and motion stay untouched.
      if (!object.lost) {
        object.motion[0] = result.displacement_x;
        object.motion[1] = result.displacement_y;
        object.tracked_box = {result.left, result.top, result.left + result.width,
                              result.top + result.height};
        VARKON_LOG_TAGGED(kLogDebug, "Tracker {} matched [{:.4f}], mv [{:.4f}]", object.id,
                          fmt::join(object.tracked_box, ","), fmt::join(object.motion, ","));
      }
    }
    return OkStatus();
  }

  // The searched image is continuous: the matcher reads rows at a stride of its width.
  static Status ToGrayImage(const CpuFrameLock& lock, const MemoryObject& frame,
                            const std::vector<double>& crop, cv::Mat* gray) {
    cv::Mat frame_mat;
    VARKON_RETURN_IF_ERROR(lock.Wrap(&frame_mat, frame.format, frame.shape));
    const int height = static_cast<int>(frame.shape[0]);
    VARKON_RETURN_IF_ERROR(GrayImageOf(frame.format, frame_mat, height, gray));
    VARKON_RETURN_IF_ERROR(CropGrayImage(crop, gray));
    // A crop or padded rows make the stride exceed the width. Cloning after the crop copies just
    // the part to be searched.
    if (!gray->isContinuous()) *gray = gray->clone();
    return OkStatus();
  }

  // Appends the found objects to the parallel output lists in objects_ order, erases the lost ones
  // and tells Process whether there were any.
  bool EmitTracks() {
    bool any_lost = false;
    for (const TrackedObject& object : objects_) {
      if (object.lost) {
        any_lost = true;
        continue;
      }
      tracked_id_->list_value->push_back(object.id);
      tracked_roi_->list_value->insert(tracked_roi_->list_value->end(), object.tracked_box.begin(),
                                       object.tracked_box.end());
      tracked_score_->list_value->push_back(object.score);
      for (size_t k = 0; k < object.keypoints.size(); ++k) {
        // Keypoint values alternate x and y, so even positions take the horizontal motion and odd
        // ones the vertical.
        tracked_keypoints_->list_value->push_back(object.keypoints[k] + object.motion[k % 2]);
      }
      tracked_pose_->list_value->insert(tracked_pose_->list_value->end(), object.pose.begin(),
                                        object.pose.end());
    }
    if (any_lost) std::erase_if(objects_, [](const TrackedObject& o) { return o.lost; });
    return any_lost;
  }

  std::shared_ptr<DataPacket> bm_feature_type_, detect_n_by_m_, frame_, input_crop_,
      iou_threshold_packet_, num_keypoints_packet_, num_poses_packet_, register_threshold_packet_,
      search_threshold_packet_, bbox_, enable_, skip_, id_, keypoints_, last_detector_enable_,
      patch_, pose_, score_, detector_enable_, tracked_id_, tracked_keypoints_, tracked_pose_,
      tracked_roi_, tracked_score_, clean_register_;
  // The names and the addresses below stand in the same order; a new port has to go into both at
  // the same position.
  PortBinder binder_{
      "bm_feature_type , detect_n_by_m , frame , input_crop_xywh , iou_threshold , "
      "num_keypoints , num_poses , register_threshold , search_threshold , bbox , enable , "
      "skip , id , keypoints , last_detector_enable , patch , pose , score , detector_enable , "
      "tracked_id , tracked_keypoints , tracked_pose , tracked_roi , tracked_score , "
      "clean_register",
      &bm_feature_type_,
      &detect_n_by_m_,
      &frame_,
      &input_crop_,
      &iou_threshold_packet_,
      &num_keypoints_packet_,
      &num_poses_packet_,
      &register_threshold_packet_,
      &search_threshold_packet_,
      &bbox_,
      &enable_,
      &skip_,
      &id_,
      &keypoints_,
      &last_detector_enable_,
      &patch_,
      &pose_,
      &score_,
      &detector_enable_,
      &tracked_id_,
      &tracked_keypoints_,
      &tracked_pose_,
      &tracked_roi_,
      &tracked_score_,
      &clean_register_};

  // Frames processed without skip.
  uint64_t frame_count_ = 0;
  uint64_t detector_frame_count_ = 0;
  // Consecutive frames with last_detector_enable set; one frame without it resets the count to 0.
  int32_t detect_streak_ = 0;
  int32_t frames_since_detection_ = 0;
  int32_t search_threshold_ = 320000;
  // n_ bounds the detector streak that keeps turbo_ on after a loss; m_ is the number of frames
  // tracked per detection.
  int32_t n_ = 0, m_ = 0;
  int32_t num_keypoints_ = 0, num_poses_ = 0;
  double iou_threshold_ = 0.3;
  double register_threshold_ = 0;
  bool turbo_ = false;
  // True while a requested detection's patch has not arrived; it holds detector_enable off.
  bool pending_ = false;
  std::deque<TrackedObject> objects_;
};

VARKON_REGISTER_CALCULATOR(BlockMatchSearchCalculator);

}  // namespace varkon
