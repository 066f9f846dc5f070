// FaceMovingCropCalculator: one crop rectangle for the current frame from the faces of the
// previous one: a fixed-size crop slid so that the faces fit, faces dropped by priority
// when they do not, no crop for big or several medium faces, and a no-face strategy.
//
// Ports: feedbacks "bbox" (normalised x1, y1, x2, y2 per face), "score", "lifetime"; inputs
// "crop_ratio" (0.9), "width_height_ratio" (1), "min_size_ratio" (0.1), "max_size_ratio"
// (1), "bleed" (1), "frame_shape" ([height, width]), "no_face_strategy" ("no_crop"),
// "priority" ("equal"), "support_nagetive_coordinates" (false); output "crop_rect"
// ([x, y, width, height] in pixels, empty for the whole frame).
// Example node:
//   {"tag": "crop", "type": "varkon::FaceMovingCropCalculator",
//    "inputs": {"frame_shape": [1080, 1920], "no_face_strategy": "center_crop"}}
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <fmt/ranges.h>

#include "calculators/calculator_base.h"
#include "calculators/calculator_registry.h"
#include "calculators/face_detector/detect_name_tables.h"
#include "framework/make_status.h"
#include "framework/port_binder.h"
#include "logging/log.h"

namespace varkon {
namespace {

// Process sends each frame down one of two paths. Without faces, NoFaceCrop places the crop by
// strategy and frame counter. With faces, their heights decide whether to crop, Span measures
// them, ChooseRemoval drops some until they fit, and the crop takes one end of its free range,
// then the other on the next face crop. Face geometry stays in fractions of the frame until the
// rectangle is scaled to pixels. The counter and two flags carry over between frames, so results
// depend on frame order; Open resets them and needs the packets bound by SetupInterface.
enum NoFaceStrategy { kNoCrop = 0, kCenterCrop, kRandomCrop, kSweepCrop, kMixCrop };
enum Priority { kEqual = 0, kScoreFirst, kAreaFirst, kLifetimeFirst };

// The box pointer refers into the list held by Process and owns nothing, so an entry must not
// outlive that call.
struct FaceEntry {
  const double* box;
  double score, lifetime, area;
};

// A uniform draw in [low, high) from a generator seeded by the system's random source.
double UniformDraw(double low, double high) {
  // Each call seeds a new generator. Two 32-bit draws form one 64-bit number, o2 being the high
  // half, and dividing by 2^64 makes it a fraction: o2 = 2^31 with o1 = 0 gives 0.5.
  std::random_device source;
  std::mt19937 generator(source());
  const double o1 = generator(), o2 = generator();
  const double u = (o1 + o2 * 4294967296.0) / 18446744073709551616.0;
  return low + u * (high - low);
}

// Floor, then the lowest bit cleared: odd values go down by one.
double EvenFloor(double value) {
  const double floored = std::floor(value);
  // Values beyond int32_t, and NaN through the negated test, return unevened because casting them
  // would be undefined.
  if (!(std::abs(floored) < 2147483647.0)) return floored;
  return static_cast<double>(static_cast<int32_t>(floored) & ~1);
}

}  // namespace

class FaceMovingCropCalculator : public CalculatorBase {
 public:
  static constexpr const char* kContract = R"({
    "feedbacks": {"bbox": [], "score": [], "lifetime": []},
    "inputs": {
      "crop_ratio": 0.9, "width_height_ratio": 1, "min_size_ratio": 0.1, "max_size_ratio": 1,
      "bleed": 1, "frame_shape": [], "no_face_strategy": "no_crop", "priority": "equal",
      "support_nagetive_coordinates": false
    },
    "outputs": {"crop_rect": []}
  })";

  ~FaceMovingCropCalculator() override = default;

  Status SetupInterface(Interface* interface) override {
    return binder_.Bind(interface, "face_moving_crop_calculator.inf");
  }

  Status Open(Interface* /*interface*/) override {
    frame_counter_ = 0;
    alternate_ = false;
    cropping_ = false;
    // These settings are copied once, so a later change on their ports waits for the next Open;
    // frame_shape is read in every Process.
    crop_ratio_ = crop_ratio_packet_->AsNumber();
    width_height_ratio_ = width_height_ratio_packet_->AsNumber();
    min_size_ratio_ = min_size_ratio_packet_->AsNumber();
    max_size_ratio_ = max_size_ratio_packet_->AsNumber();
    bleed_ = bleed_packet_->AsNumber();
    const std::string strategy = no_face_strategy_->ToString();
    const std::string priority = priority_packet_->ToString();
    const auto strategy_entry = NoFaceStrategyTable().find(strategy);
    if (strategy_entry == NoFaceStrategyTable().end()) {
      return MakeStatus<StatusCode::kInvalidConfiguration>("Unknown no_face_strategy: {}",
                                                           strategy);
    }
    const auto priority_entry = CropPriorityTable().find(priority);
    if (priority_entry == CropPriorityTable().end()) {
      return MakeStatus<StatusCode::kInvalidConfiguration>("Unknown priority: {}", priority);
    }
    // The table's numbers are compared with the enums above, so both must keep the same numbering.
    strategy_ = strategy_entry->second;
    priority_ = priority_entry->second;
    negative_coordinates_ = support_negative_->AsBool();
    return OkStatus();
  }

  Status Process(Interface* /*interface*/) override {
    const std::vector<double> boxes = bbox_->AsList();
    const std::vector<double> scores = score_->AsList();
    const std::vector<double> lifetimes = lifetime_->AsList();
    const std::vector<double> frame_shape = frame_shape_->AsList();
    const size_t n = boxes.size() / 4;
    if (!scores.empty() && scores.size() != n) {
      return MakeStatus<StatusCode::kCalculatorAborted>(
          "score size is not equal to box size! {}!={}", scores.size(), n);
    }
    if (!lifetimes.empty() && lifetimes.size() != n) {
      return MakeStatus<StatusCode::kCalculatorAborted>(
          "lifetime size is not equal to box size! {}!={}", lifetimes.size(), n);
    }
    // A frame of no width or height would be divided by.
    if (frame_shape.size() < 2 || !(frame_shape[0] > 0) || !(frame_shape[1] > 0)) {
      return MakeStatus<StatusCode::kCalculatorAborted>("Invalid frame shape: [{:.0f}]",
                                                        fmt::join(frame_shape, ","));
    }
    const double H = frame_shape[0], W = frame_shape[1];
    std::vector<double>& rect = *crop_rect_->list_value;
    // Clearing comes after the checks, so a refused frame keeps the previous crop and leaves the
    // counter alone. Returning early from here on means the whole frame.
    rect.clear();
    ++frame_counter_;
    if (n == 0) {
      NoFaceCrop(H, W, &rect);
      return OkStatus();
    }

    std::vector<FaceEntry> faces;
    int big = 0, medium = 0, tiny = 0;
    for (size_t i = 0; i < n; ++i) {
      const double* box = &boxes[4 * i];
      faces.push_back({box, scores.empty() ? 0 : scores[i], lifetimes.empty() ? 0 : lifetimes[i],
                       (box[2] - box[0]) * (box[3] - box[1])});
      // Heights are fractions of the frame. With limits 0.1 and 1, a height of 0.1 is tiny, 0.2 is
      // medium and exactly 1 is still medium.
      const double h = box[3] - box[1];
      if (h > max_size_ratio_) {
        ++big;
      } else if (h > min_size_ratio_) {
        ++medium;
      } else {
        ++tiny;
      }
    }
    VARKON_LOG_TAGGED(kLogDebug, "face: big {}, med {}, tiny {}", big, medium, tiny);
    // The last condition concerns a lone medium face: frame 1 crops and sets the flag, frame 2
    // finds it set, clears it and returns the whole frame, and frame 3 crops again.
    if (big > 0 || medium > 1 || (cropping_ && tiny == 0)) {
      cropping_ = false;
      return OkStatus();
    }
    std::stable_sort(faces.begin(), faces.end(),
                     [](const FaceEntry& a, const FaceEntry& b) { return a.box[0] < b.box[0]; });
    auto [left, right] = Span(faces);
    rect.resize(4);
    double& x = rect[0];
    double& y = rect[1];
    double& width = rect[2];
    double& height = rect[3];
    height = crop_ratio_;
    // H / W converts to a fraction of the frame width: 0.9 * 1 * 1080 / 1920 = 0.50625, or 972
    // pixels.
    width = crop_ratio_ * width_height_ratio_ * H / W;
    y = (1 - crop_ratio_) * 0.5;
    const auto margin = [this](const FaceEntry& face) {
      return bleed_ * (face.box[2] - face.box[0]);
    };
    double distance = (right - left) + margin(faces.front()) + margin(faces.back());
    // Each pass erases one face, so the loop ends. Faces at 0.05-0.07, 0.30-0.33 and 0.50-0.52
    // with bleed 1 need 0.51 against 0.50625; without the first they need 0.27 and fit.
    while (distance > width) {
      VARKON_LOG_TAGGED(kLogTrace, "face dist {}, crop rect {}", distance, width);
      faces.erase(faces.begin() + static_cast<std::ptrdiff_t>(ChooseRemoval(faces)));
      if (faces.empty()) {
        cropping_ = false;
        rect.clear();
        return OkStatus();
      }
      std::tie(left, right) = Span(faces);
      distance = (right - left) + margin(faces.front()) + margin(faces.back());
    }
    // At a the crop's right edge meets the right margin, at b its left edge meets the left margin.
    // Faces at 0.30-0.32 and 0.40-0.42 give a = 0.44 - 0.50625 = -0.06625 and b = 0.28.
    const double a = right + margin(faces.back()) - width;
    const double b = left - margin(faces.front());
    const double lo = std::min(a, b), hi = std::max(a, b);
    x = alternate_ ? hi : lo;
    alternate_ = !alternate_;
    // The flag has already flipped, so the end printed with true is the one just used.
    VARKON_LOG_TAGGED(kLogDebug, "sweep range [{}({}), {}({})]", lo, alternate_, hi, !alternate_);
    x *= W;
    width *= W;
    y *= H;
    height *= H;
    if (!negative_coordinates_) {
      width = std::max(0.0, std::min(width, W));
      // Sizes are limited before positions so that W - width and H - height cannot be negative as
      // upper bounds.
      height = std::max(0.0, std::min(height, H));
      x = std::max(0.0, std::min(x, W - width));
      y = std::max(0.0, std::min(y, H - height));
    }
    cropping_ = true;
    for (double& value : rect) value = EvenFloor(value);
    VARKON_LOG_TAGGED(kLogDebug, "moving crop: [{:.0f}]", fmt::join(rect, ","));
    return OkStatus();
  }

 private:
  std::pair<double, double> Span(const std::vector<FaceEntry>& faces) const {
    double left = faces.front().box[0], right = faces.back().box[2];
    if (negative_coordinates_ && faces.size() > 1) {
      double span = right - left;
      for (size_t k = faces.size() - 1; k >= 1; --k) {
        // Joins the frame's sides by shifting faces from k onward left by one frame width. Faces
        // at 0.01-0.03 and 0.96-0.98 span 0.97 plainly but 0.03 - 0.96 + 1 = 0.07 wrapped, from
        // -0.04 to 0.03.
        const double wrapped = faces[k - 1].box[2] - faces[k].box[0] + 1.0;
        if (wrapped < span) {
          span = wrapped;
          left = faces[k].box[0] - 1.0;
          right = faces[k - 1].box[2];
        }
      }
    }
    return {left, right};
  }

  // The face with the largest key goes. Score, area and lifetime are negated so that the smallest
  // value loses its place.
  size_t ChooseRemoval(const std::vector<FaceEntry>& faces) const {
    const auto key = [&](const FaceEntry& face) {
      switch (priority_) {
        case kScoreFirst:
          return -face.score;
        case kAreaFirst:
          return -face.area;
        case kLifetimeFirst:
          return -face.lifetime;
        default: {
          // Centres 0.06, 0.315 and 0.51 have mean 0.295, so the first, 0.235 away, is dropped.
          double mean = 0;
          for (const FaceEntry& f : faces) mean += (f.box[0] + f.box[2]) / 2;
          mean /= static_cast<double>(faces.size());
          return std::abs((face.box[0] + face.box[2]) / 2 - mean);
        }
      }
    };
    size_t chosen = 0;
    double extreme = key(faces[0]);
    for (size_t i = 1; i < faces.size(); ++i) {
      const double value = key(faces[i]);
      // The strict comparison leaves ties to the leftmost face, as the list is sorted.
      if (value > extreme) {
        extreme = value;
        chosen = i;
      }
    }
    return chosen;
  }

  // Expects an empty rect: a strategy that places nothing leaves it empty, which means the whole
  // frame.
  void NoFaceCrop(double H, double W, std::vector<double>* rect) {
    double h = crop_ratio_ * H;
    double w = h * width_height_ratio_;
    // Kept inside the frame: a crop larger than the frame, such as a square one on a
    // portrait frame, is narrowed to it.
    w = std::clamp(w, 0.0, W);
    h = std::clamp(h, 0.0, H);
    const auto place = [&](double x, double y) {
      *rect = {std::clamp(x, 0.0, W - w), std::clamp(y, 0.0, H - h), w, h};
    };
    switch (strategy_) {
      case kCenterCrop:
        place((W - w) * 0.5, (H - h) * 0.5);
        break;
      case kRandomCrop: {
        const double y = UniformDraw(0, H - h);
        place(UniformDraw(0, W - w), y);
        break;
      }
      case kSweepCrop:
      case kMixCrop: {
        const double y = (H - h) * 0.5;
        // Half a crop per step: a 972 pixel crop steps by 486, and 1920 / 486 gives 3 positions,
        // at 0, 486 and 972, the last pulled back to 948 by place.
        const auto step = static_cast<uint64_t>(w * 0.5);
        double d = static_cast<double>(step);
        // A crop under 2 pixels wide has step 0, and this divisor avoids dividing by zero.
        if (!(d > DBL_EPSILON)) d = DBL_EPSILON;
        const double quotient = W / d;
        const uint64_t positions = quotient < 1.8e19 ? static_cast<uint64_t>(quotient) : 0;
        const uint64_t slots = strategy_ == kMixCrop ? positions + 1 : positions;
        // No position (a frame narrower than the step) leaves the whole frame.
        if (slots == 0) break;
        const uint64_t slot = frame_counter_ % slots;
        // Reached by the mix strategy, whose extra slot is the whole frame. With 3 positions,
        // counter 3 leaves no crop and counter 4 starts again at x = 0.
        if (slot == positions) break;
        place(static_cast<double>(slot * step), y);
        break;
      }
      default:
        break;
    }
    for (double& value : *rect) value = EvenFloor(value);
    // Like a face frame, a no-face frame leaves the flag telling whether it cropped.
    cropping_ = !rect->empty();
    VARKON_LOG_TAGGED(kLogDebug, "no face crop: [{:.0f}]", fmt::join(*rect, ","));
  }

  std::shared_ptr<DataPacket> bleed_packet_, crop_ratio_packet_, frame_shape_,
      max_size_ratio_packet_, min_size_ratio_packet_, no_face_strategy_, priority_packet_,
      support_negative_, width_height_ratio_packet_, bbox_, enable_, lifetime_, score_, crop_rect_;
  // Names and addresses pair up by position, so a port must be added or moved in both lists alike.
  PortBinder binder_{
      "bleed , crop_ratio , frame_shape , max_size_ratio , min_size_ratio , no_face_strategy , "
      "priority , support_nagetive_coordinates , width_height_ratio , bbox , enable , lifetime , "
      "score , crop_rect",
      &bleed_packet_,
      &crop_ratio_packet_,
      &frame_shape_,
      &max_size_ratio_packet_,
      &min_size_ratio_packet_,
      &no_face_strategy_,
      &priority_packet_,
      &support_negative_,
      &width_height_ratio_packet_,
      &bbox_,
      &enable_,
      &lifetime_,
      &score_,
      &crop_rect_};
  // Face frames count too, so a sweep resumes where the counter has got to, not after its own last
  // position.
  uint64_t frame_counter_ = 0;
  bool alternate_ = false;
  bool cropping_ = false;
  double crop_ratio_ = 0.9, width_height_ratio_ = 1, min_size_ratio_ = 0.1, max_size_ratio_ = 1,
         bleed_ = 1;
  int strategy_ = kNoCrop;
  int priority_ = kEqual;
  bool negative_coordinates_ = false;
};

VARKON_REGISTER_CALCULATOR(FaceMovingCropCalculator);

}  // namespace varkon
