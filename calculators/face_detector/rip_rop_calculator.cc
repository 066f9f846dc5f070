// RIPROPCalculator: per face the in-plane angle (from the eye line) and an out-of-plane
// angle (from how far the mouth lies beside the line through the middle of the ears),
// smoothed per track id, in degrees.
//
// Ports: inputs "keypoints_in" (points_per_box points per face, x then y),
// "eye_mouse_ear_kp_location" ([0, 1, 3, 4, 5]: eye, eye, mouth, ear, ear),
// "points_per_box" (6), "tracked_id" (one per face); output "rip_rop_out" ([RIP, ROP] per
// face).
// Example node:
//   {"tag": "rotation", "type": "varkon::RIPROPCalculator"}
#include <algorithm>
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
#include "framework/make_status.h"
#include "framework/port_binder.h"
#include "logging/log.h"

namespace varkon {
namespace {

constexpr double kHalfPi = std::numbers::pi / 2;
constexpr double kRipAlpha = 0.5, kRipBeta = 0.005;
constexpr double kRopAlpha = 0.0, kRopBeta = 0.0;

struct RotationSmoother {
  double rip_trend = 0, rop_trend = 0, rip_level = 0, rop_level = 0;
  bool initialised = false;
};

struct Point {
  double x, y;
};

// The mouth's signed angle beside the perpendicular through the middle N of the ears A
// and B: Q is the point at the mouth's distance from AB beyond N on that perpendicular,
// on the side away from the top edge of the image. Ears at one point leave no line: 0.
// Equal to P0 + (L0 + dM) (N - P0) / L0 with P0 where the perpendicular meets y = 0.
double OutOfPlaneAngle(Point m, Point a, Point b) {
  const double dx = b.x - a.x, dy = b.y - a.y;
  const double ab = std::sqrt(dx * dx + dy * dy);
  if (!(ab > 0)) return 0;
  const Point n = {(a.x + b.x) / 2, (a.y + b.y) / 2};
  const double dm = std::abs((m.x - a.x) * dy - (m.y - a.y) * dx) / ab;
  // The direction from where the perpendicular meets y = 0 towards N. Ears one above the
  // other (dx = 0) or N on y = 0 give the perpendicular no such point: the mouth's side
  // of AB is taken instead of dividing by zero.
  double side = n.y * dx < 0 ? -1.0 : 1.0;
  if (dx == 0 || n.y == 0) side = (m.x - n.x) * -dy + (m.y - n.y) * dx < 0 ? -1.0 : 1.0;
  const Point q = {n.x + dm * side * -dy / ab, n.y + dm * side * dx / ab};
  const double na = ab / 2;
  const double distance = std::hypot(m.x - q.x, m.y - q.y);
  const double rop = std::min(distance / na * std::numbers::pi * 0.25, kHalfPi);
  return m.x < q.x ? -rop : rop;
}

}  // namespace

class RIPROPCalculator : public CalculatorBase {
 public:
  static constexpr const char* kContract = R"({
    "inputs": {
      "keypoints_in": [], "eye_mouse_ear_kp_location": [0, 1, 3, 4, 5], "points_per_box": 6,
      "tracked_id": [],
    },
    "outputs": {"rip_rop_out": []}
  })";

  ~RIPROPCalculator() override = default;

  Status SetupInterface(Interface* interface) override {
    return binder_.Bind(interface, "rip_rop_calculator.inf");
  }

  Status Open(Interface* /*interface*/) override {
    locations_ = eye_mouse_ear_kp_location_->AsVector<int>();
    const int32_t points = points_per_box_->AsInt();
    // A face layout without five landmarks inside it cannot be read.
    if (points < 1 || points > (1 << 20)) {
      return MakeStatus<StatusCode::kInvalidConfiguration>("points_per_box {} is out of range",
                                                           points);
    }
    if (locations_.size() < 5) {
      return MakeStatus<StatusCode::kInvalidConfiguration>(
          "eye_mouse_ear_kp_location needs 5 indices, got {}", locations_.size());
    }
    for (int index : locations_) {
      if (index < 0 || index >= points) {
        return MakeStatus<StatusCode::kInvalidConfiguration>(
            "eye_mouse_ear_kp_location [{}] has indices outside the {} points",
            fmt::join(locations_, ","), points);
      }
    }
    values_per_face_ = 2 * points;
    return OkStatus();
  }

  Status Process(Interface* /*interface*/) override {
    const std::vector<double> keypoints = keypoints_in_->AsList();
    std::vector<double>& out = *rip_rop_out_->list_value;
    out.clear();
    const std::vector<unsigned int> ids = tracked_id_->AsVector<unsigned int>();
    // Absent ids are dropped, not kept reset: ids are never reused, so kept entries would
    // pile up over a long session.
    const std::unordered_set<uint32_t> present(ids.begin(), ids.end());
    std::erase_if(smoothers_, [&](const auto& entry) { return present.count(entry.first) == 0; });
    const size_t faces = keypoints.size() / size_t(values_per_face_);
    // Ids and faces out of step (the tracker and the detector disagree for a frame) give no
    // angles for that frame; the rest of the graph runs on.
    if (ids.size() != faces || keypoints.size() % size_t(values_per_face_) != 0) {
      VARKON_LOG_TAGGED(kLogDebug, "tracked_id size is not equal to face number! {}!={}/{}",
                        ids.size(), keypoints.size(), values_per_face_);
      return OkStatus();
    }
    for (size_t i = 0; i < faces; ++i) {
      const size_t base = i * size_t(values_per_face_);
      const auto point = [&](int index) {
        return Point{keypoints[base + 2 * size_t(locations_[index])],
                     keypoints[base + 2 * size_t(locations_[index]) + 1]};
      };
      const Point e0 = point(0), e1 = point(1), m = point(2), a = point(3), b = point(4);
      const double rip = std::clamp(std::atan2(e1.y - e0.y, e1.x - e0.x), -kHalfPi, kHalfPi);
      const double rop = OutOfPlaneAngle(m, a, b);
      RotationSmoother& s = smoothers_[ids[i]];
      const double rip_pred = s.rip_level + s.rip_trend;
      const double rop_pred = s.rop_level + s.rop_trend;
      if (!s.initialised) {
        s.rip_level = rip;
        s.rop_level = rop;
        s.initialised = true;
      } else {
        s.rip_level = (1 - kRipAlpha) * rip_pred + kRipAlpha * rip;
        s.rip_trend += kRipBeta * (rip - rip_pred);
        s.rop_level = (1 - kRopAlpha) * rop_pred + kRopAlpha * rop;
        s.rop_trend += kRopBeta * (rop - rop_pred);
      }
      const double rip_degrees = s.rip_level * 180 / std::numbers::pi;
      const double rop_degrees = s.rop_level * 180 / std::numbers::pi;
      out.push_back(rip_degrees);
      out.push_back(rop_degrees);
      VARKON_LOG_TAGGED(kLogDebug, "filtered rip rop are {}/{}", rip_degrees, rop_degrees);
    }
    return OkStatus();
  }

 private:
  std::shared_ptr<DataPacket> eye_mouse_ear_kp_location_, keypoints_in_, points_per_box_,
      tracked_id_, enable_, rip_rop_out_;
  PortBinder binder_{
      "eye_mouse_ear_kp_location , keypoints_in , points_per_box , tracked_id , enable , "
      "rip_rop_out",
      &eye_mouse_ear_kp_location_,
      &keypoints_in_,
      &points_per_box_,
      &tracked_id_,
      &enable_,
      &rip_rop_out_};
  std::vector<int> locations_;
  int32_t values_per_face_ = 12;
  std::unordered_map<uint32_t, RotationSmoother> smoothers_;
};

VARKON_REGISTER_CALCULATOR(RIPROPCalculator);

}  // namespace varkon
