/*
 * Turns detected boxes into a crop rectangle that follows them smoothly. SetFrameSize must come
 * first, since it derives the limits and boxes the rest works with; Initialize then fills the
 * history and sets the first crop. Update adds one target to the history, votes a region out of it
 * and, when the crop no longer fits, plans a path of edge changes. Step applies one entry of that
 * path to the crop. Two copies of the settings are in play: settings_ takes changes at once,
 * active_ is refreshed only by SetFrameSize.
 */
#include "framing_engine/user_framing_engine.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "framing_engine/step_profiles.h"

namespace varkon {
namespace {

// Starting value for the minima when boxes are united, so a left or top edge beyond it would not
// be picked up.
constexpr float kRegionFar = 9999.0f;
constexpr float kSmallFrameWidth = 640.0f;
constexpr int kSmallFrameSpeed = 30;
constexpr float kSmallFrameMinSize = 0.5f;

// v truncated toward zero into [lo, hi]; NaN gives lo. Pixel values of any size never
// reach an int conversion out of range.
int64_t ClampedTrunc(double v, int64_t lo, int64_t hi) {
  // Written as a negated comparison so that NaN, which compares false, takes this branch too.
  if (!(v > static_cast<double>(lo))) return lo;
  if (v >= static_cast<double>(hi)) return hi;
  return static_cast<int64_t>(v);
}

// Grows [lo, hi] by need (at least 0), split evenly; what the upper side cannot take below
// limit is taken on the lower side, down to 0.
void GrowSpan(float& lo, float& hi, float need, float limit) {
  // For [60, 90], need 40 and limit 100: lo goes to 40, hi wants 110 but stops at 100, and the
  // missing 10 move lo on to 30, giving a span of 70.
  const float d = std::max(need, 0.0f);
  const float lo1 = std::max(lo - d / 2, 0.0f);
  const float moved = lo - lo1;
  const float hi1 = std::min(hi + d - moved, limit);
  const float lo2 = std::max(lo1 - (d - moved - (hi1 - hi)), 0.0f);
  lo = lo2;
  hi = hi1;
}

FramingBox MakeBox(float x1, float y1, float x2, float y2) {
  FramingBox b;
  b.x1 = x1;
  b.y1 = y1;
  b.x2 = x2;
  b.y2 = y2;
  return b;
}

// Edge by edge a - b; tag and label stay at their defaults, as the result is a change and not a
// box.
FramingBox Difference(const FramingBox& a, const FramingBox& b) {
  FramingBox d;
  d.x1 = a.x1 - b.x1;
  d.y1 = a.y1 - b.y1;
  d.x2 = a.x2 - b.x2;
  d.y2 = a.y2 - b.y2;
  return d;
}

// Both list the edges in the order x1, y1, x2, y2, so one index means the same edge in a delta, a
// step and a scale. The pointers are good only while the box lives.
std::array<float*, 4> Refs(FramingBox& b) { return {&b.x1, &b.y1, &b.x2, &b.y2}; }
std::array<float, 4> Values(const FramingBox& b) { return {b.x1, b.y1, b.x2, b.y2}; }

// Cell indices [floor(lo / cell), floor(hi / cell)) of one box side, clamped into the
// grid's count cells: a box reaching past the last row or column votes for it. An empty
// range votes for nothing.
bool GridRange(float lo, float hi, int cell, int count, int* first, int* end) {
  // With cells of 40, a side from 100 to 250 gives 2 and 6, so cells 2 to 5. A side within a
  // single cell gives equal indices and is turned away below, as is NaN.
  const double a = std::floor(lo / static_cast<float>(cell));
  const double b = std::floor(hi / static_cast<float>(cell));
  if (!(a < b)) return false;
  *first = static_cast<int>(ClampedTrunc(a, 0, count - 1));
  *end = std::max(static_cast<int>(ClampedTrunc(b, 0, count)), *first + 1);
  return true;
}

}  // namespace

// The divisor is raised to at least 1 before SmallMotionRate divides by it. The two step lists are
// built here once, from the speed at this time, and later changes of speed do not resize them.
UserFramingEngine::UserFramingEngine(const UserFramingConfig& config) : settings_(config) {
  settings_.rate_divisor = std::max<uint8_t>(settings_.rate_divisor, 1);
  gaussian_steps_ = GaussianSteps(settings_.speed, 10.0, 1.0);
  uniform_steps_ = UniformSteps(SmallMotionRate(), settings_.speed);
  // The product of 8 and 32 bits is kept within 32.
  const int64_t limit = int64_t{settings_.rate_divisor} * settings_.miss;
  // At least 1, so Initialize gives the history at least one entry; the defaults give 1 * 3 = 3.
  // SetPreset may change miss later, but this limit stays.
  miss_limit_ =
      static_cast<int32_t>(std::clamp<int64_t>(limit, 1, std::numeric_limits<int32_t>::max()));
}

// Integer division: 30 frames with divisor 4 give 7.
int UserFramingEngine::SmallMotionRate() const {
  return settings_.frame_rate / settings_.rate_divisor;
}

// Writes settings_ only. The square options act on the next AddDetections, while margins, boundary
// factor and vote threshold are read from active_ and so wait for the next SetFrameSize. An
// unknown preset keeps the margins but still gets the three common values set first.
void UserFramingEngine::SetPreset(int preset, bool aux) {
  UserFramingConfig& s = settings_;
  s.miss = 3;
  s.vote_threshold = 2;
  s.boundary_factor = 0.8f;
  auto margins = [&s](float top, float bottom, float sides, bool square, float alpha) {
    s.margin_top = top;
    s.margin_bottom = bottom;
    s.margin_sides = sides;
    s.square = square;
    s.square_alpha = alpha;
  };
  switch (preset) {
    case 1:
      margins(0.1f, 0.08f, 0.1f, false, 0.0f);
      break;
    case 2:
      margins(0.1f, 0.08f, 0.1f, true, 0.0f);
      break;
    case 3:
      if (!aux) {
        margins(0.15f, 0.03f, 0.01f, true, 0.4f);
        break;
      }
      // With an auxiliary box the roles swap: the primary box gets wide margins and keeps its
      // shape, and the auxiliary one gets the narrow margins and the square cut that the primary
      // has without it.
      margins(0.45f, 0.5f, 0.7f, false, 0.0f);
      s.miss = 2;
      s.vote_threshold = 6;
      s.boundary_factor = 0.25f;
      s.aux_margin_top = 0.05f;
      s.aux_margin_bot = 0.03f;
      s.aux_margin_sides = 0.01f;
      s.aux_square = true;
      s.aux_square_alpha = 0.4f;
      break;
    default:
      break;
  }
}

void UserFramingEngine::SetFrameSize(float width, float height) {
  settings_.frame_height = height;
  const int64_t whole_width =
      ClampedTrunc(width, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max());
  // Scales the threshold with the width, 10 pixels at 1280 and 15 at 1920; the 64-bit product
  // cannot overflow.
  settings_.small_motion_th = static_cast<int32_t>(whole_width * 10 / 1280);
  settings_.frame_width = width;
  active_ = settings_;
  // At 1280 x 720 with min_size 0.3 the smallest crop is 216 high and, by the frame's aspect, 384
  // wide. The aspect must be set before the width is worked out.
  min_crop_height_ = std::floor(active_.frame_height * active_.min_size);
  active_.aspect = active_.frame_width / active_.frame_height;
  min_crop_width_ = std::floor(active_.aspect * min_crop_height_);
  frame_box_ = MakeBox(0.0f, 0.0f, width, height);
  // The middle half of the frame, (320, 180) to (960, 540) at 1280 x 720; it stands in as the
  // target when nothing has been detected.
  centre_box_ = MakeBox(0.25f * width, 0.25f * height, 0.75f * width, 0.75f * height);
  // PlanPath and Update take speed and adaptive_speed from settings_, so these act from the next
  // plan on. They stay in place if a wider frame follows.
  if (width <= kSmallFrameWidth) {
    settings_.min_size = kSmallFrameMinSize;
    settings_.speed = kSmallFrameSpeed;
    settings_.adaptive_speed = false;
  }
}

// Keeps the tag but drops the label. A box wholly outside comes back inverted: x from 1300 to 1400
// in a 1280 frame becomes 1300 to 1280, width -20, so callers must cope with negative sizes.
FramingBox UserFramingEngine::ClipToFrame(const FramingBox& b) const {
  FramingBox c = b;
  c.x1 = std::max(b.x1, frame_box_.x1);
  c.y1 = std::max(b.y1, frame_box_.y1);
  c.x2 = std::min(b.x2, frame_box_.x2);
  c.y2 = std::min(b.y2, frame_box_.y2);
  c.label.clear();
  return c;
}

// Grows only the sides that are too short: a width of 300 against a minimum of 384 gains 42 on
// each side where the frame has room.
FramingBox UserFramingEngine::EnforceMinSize(const FramingBox& b) const {
  FramingBox c = b;
  if (min_crop_width_ > b.width()) {
    GrowSpan(c.x1, c.x2, min_crop_width_ - b.width(), active_.frame_width);
  }
  if (min_crop_height_ > b.height()) {
    GrowSpan(c.y1, c.y2, min_crop_height_ - b.height(), active_.frame_height);
  }
  return c;
}

// Only ever grows the shorter direction, so a minimum size already met is not lost. At 16:9 a 400
// x 400 box needs a width of about 711 and gains 311 in x.
FramingBox UserFramingEngine::EnforceAspect(const FramingBox& b) const {
  FramingBox c = b;
  const float w = b.width();
  const float h = b.height();
  const float t = active_.aspect * h;
  if (w > t) {
    GrowSpan(c.y1, c.y2, w / active_.aspect - h, active_.frame_height);
  } else if (t > w) {
    GrowSpan(c.x1, c.x2, t - w, active_.frame_width);
  }
  return c;
}

// The order matters: GrowSpan expects a span inside the frame, so clipping comes first, and the
// aspect comes last because growing to the minimum size can change it.
FramingBox UserFramingEngine::Constrain(const FramingBox& b) const {
  return EnforceAspect(EnforceMinSize(ClipToFrame(b)));
}

// Margins follow the shorter side: a 200 x 100 box at scale 1 with sides 0.1 and top 0.12 gains 10
// pixels left and right and 12 above, before clipping.
FramingBox UserFramingEngine::ExpandWithMargins(const FramingBox& b, float scale, bool aux) const {
  const float s = scale * std::min(b.width(), b.height());
  const float top = aux ? active_.aux_margin_top : active_.margin_top;
  const float bottom = aux ? active_.aux_margin_bot : active_.margin_bottom;
  const float sides = aux ? active_.aux_margin_sides : active_.margin_sides;
  FramingBox e = b;
  e.x1 -= s * sides;
  e.x2 += s * sides;
  e.y1 -= s * top;
  e.y2 += s * bottom;
  return ClipToFrame(e);
}

// Kind 0 takes the primary square options, other kinds the auxiliary ones. The output is cleared
// first, so it must not be the input vector.
void UserFramingEngine::AddDetections(const std::vector<FramingDetection>& in,
                                      std::vector<FramingDetection>* out, int kind) const {
  out->clear();
  const bool square = kind == 0 ? settings_.square : settings_.aux_square;
  const float alpha = kind == 0 ? settings_.square_alpha : settings_.aux_square_alpha;
  for (const FramingDetection& detection : in) {
    FramingDetection prepared;
    // The cast assigns just the box part, which is why the score is copied separately.
    static_cast<FramingBox&>(prepared) = ClipToFrame(detection);
    prepared.score = detection.score;
    if (square) {
      FramingBox& c = prepared;
      const float w = c.width();
      const float h = c.height();
      // A tall box keeps its top, 100 x 300 becoming the upper 100 x 100; a wide one keeps a
      // square around its horizontal centre.
      if (h > w) {
        c.y2 = c.y1 + w;
      } else {
        c.x1 = c.x1 + w / 2 - h / 2;
        c.x2 = c.x1 + h;
      }
      // Trims both sides and the bottom but not the top: a square of 100 with alpha 0.4 loses 20
      // at each of the three and ends 60 wide and 80 high.
      if (alpha > 0.0f) {
        const float d = c.width() * alpha * 0.5f;
        c.x1 += d;
        c.x2 -= d;
        c.y2 -= d;
      }
    }
    out->push_back(std::move(prepared));
  }
}

// Starts from an inverted box that the first united box replaces. At least one list must hold a
// box, or the inverted start is returned; callers check this. An auxiliary box is skipped only for
// a primary one, so some box is then united.
FramingBox UserFramingEngine::TargetFromDetections(const std::vector<FramingDetection>& primary,
                                                   const std::vector<FramingDetection>& aux) const {
  FramingBox target = MakeBox(kRegionFar, kRegionFar, 0.0f, 0.0f);
  auto unite = [&target](const FramingBox& e) {
    target.x1 = std::min(target.x1, e.x1);
    target.y1 = std::min(target.y1, e.y1);
    target.x2 = std::max(target.x2, e.x2);
    target.y2 = std::max(target.y2, e.y2);
  };
  for (const FramingDetection& b : primary) unite(ExpandWithMargins(b, 1.0f, false));
  for (const FramingDetection& a : aux) {
    // A box that holds at least half of a primary box adds nothing of its own.
    const bool covers_primary = std::any_of(primary.begin(), primary.end(), [&a](const auto& b) {
      const float inter = std::max(std::min(a.y2, b.y2) - std::max(a.y1, b.y1), 0.0f) *
                          std::max(std::min(a.x2, b.x2) - std::max(a.x1, b.x1), 0.0f);
      // An inverted box counts as area 0 and is never covered, which also keeps the division below
      // from a zero area.
      const float area = std::max(b.width(), 0.0f) * std::max(b.height(), 0.0f);
      return area > 0.0f && inter / area >= 0.5f;
    });
    if (!covers_primary) unite(ExpandWithMargins(a, 1.0f, true));
  }
  return target;
}

// A frame without detections repeats the newest target, so the history keeps its length and the
// crop holds still. The count of such frames in a row goes back to 0 with the next detection.
void UserFramingEngine::UpdateHistory(const std::vector<FramingDetection>& primary,
                                      const std::vector<FramingDetection>& aux) {
  FramingBox target;
  if (primary.empty() && aux.empty()) {
    target = history_.empty() ? centre_box_ : history_.back();
    if (miss_count_ < std::numeric_limits<int32_t>::max()) ++miss_count_;
  } else {
    target = TargetFromDetections(primary, aux);
    miss_count_ = 0;
  }
  // The equality holds once per run of misses. At that moment, unless the last target is to be
  // kept, the whole history turns into the centre box, and further misses repeat it from the back.
  if (miss_count_ != miss_limit_ || settings_.missing_keep_last) {
    if (history_.size() < 2) {
      history_.clear();
    } else {
      history_.erase(history_.begin());
    }
    history_.push_back(std::move(target));
    return;
  }
  for (FramingBox& entry : history_) entry = centre_box_;
}

// Finds the region that enough of the history agrees on, so a box seen in too few entries does not
// pull the crop. A threshold of 1 needs no votes and gives the plain union.
FramingBox UserFramingEngine::GridRegion(const std::vector<FramingBox>& history) const {
  if (active_.vote_threshold == 1) {
    if (history.empty()) return FramingBox();
    FramingBox region = history.front();
    for (const FramingBox& b : history) {
      region.x1 = std::min(region.x1, b.x1);
      region.y1 = std::min(region.y1, b.y1);
      region.x2 = std::max(region.x2, b.x2);
      region.y2 = std::max(region.y2, b.y2);
    }
    return region;
  }
  // Frames under 18 lines still get cells of one pixel.
  const int cell = static_cast<int>(
      ClampedTrunc(active_.frame_height / 18.0, 1, std::numeric_limits<int32_t>::max()));
  std::array<std::array<int32_t, kGridCols>, kGridRows> grid{};
  for (const FramingBox& b : history) {
    int c0, c1, r0, r1;
    if (!GridRange(b.x1, b.x2, cell, kGridCols, &c0, &c1)) continue;
    if (!GridRange(b.y1, b.y2, cell, kGridRows, &r0, &r1)) continue;
    for (int r = r0; r < r1; ++r) {
      for (int c = c0; c < c1; ++c) ++grid[r][c];
    }
  }
  // The best vote in each column and row is enough to find the outer limits of the agreed area.
  std::array<int32_t, kGridCols> col_max{};
  std::array<int32_t, kGridRows> row_max{};
  for (int r = 0; r < kGridRows; ++r) {
    for (int c = 0; c < kGridCols; ++c) {
      col_max[c] = std::max(col_max[c], grid[r][c]);
      row_max[r] = std::max(row_max[r], grid[r][c]);
    }
  }
  const int threshold = active_.vote_threshold;
  // The first cell whose maximum reaches the threshold, and two past the last one; the
  // whole grid when none does.
  auto first_and_end = [threshold](const auto& maxima, int* first, int* end) {
    const int count = static_cast<int>(maxima.size());
    *first = 0;
    *end = count;
    for (int i = 0; i < count; ++i) {
      if (maxima[i] >= threshold) {
        *first = i;
        break;
      }
    }
    // GridRange leaves out the cell holding the far edge, so a box whose last voted cell is i ends
    // below cell i + 2. With cells of 40, x2 = 250 votes up to column 5 and passes the bound of
    // 280.
    for (int i = count - 1; i >= 0; --i) {
      if (maxima[i] >= threshold) {
        *end = i + 2;
        break;
      }
    }
  };
  int left, right, top, bottom;
  first_and_end(col_max, &left, &right);
  first_and_end(row_max, &top, &bottom);
  const float left_px = static_cast<float>(int64_t{left} * cell);
  const float right_px = static_cast<float>(int64_t{right} * cell);
  const float top_px = static_cast<float>(int64_t{top} * cell);
  const float bottom_px = static_cast<float>(int64_t{bottom} * cell);
  // Edges come from real boxes, not from cell borders. With cells of 40, threshold 2 and wide
  // boxes starting at 20, 100 and 110, column 2 is the first with enough votes; 20 lies left of
  // its 80 pixels and is ignored, so x1 is 100.
  FramingBox region = MakeBox(active_.frame_width, active_.frame_height, 0.0f, 0.0f);
  for (const FramingBox& b : history) {
    if (b.x1 < region.x1 && b.x1 >= left_px) region.x1 = b.x1;
    if (b.y1 < region.y1 && b.y1 >= top_px) region.y1 = b.y1;
    if (b.x2 > region.x2 && b.x2 <= right_px) region.x2 = b.x2;
    if (b.y2 > region.y2 && b.y2 <= bottom_px) region.y2 = b.y2;
  }
  return region;
}

// Also stores the voted region in target_region_, which Update hands to ShouldMove.
// ExpandWithMargins already clips, so the remaining two steps complete the same chain as
// Constrain.
FramingBox UserFramingEngine::CropFromHistory(const std::vector<FramingBox>& history) {
  target_region_ = GridRegion(history);
  return EnforceAspect(
      EnforceMinSize(ExpandWithMargins(target_region_, active_.boundary_factor, false)));
}

bool UserFramingEngine::ShouldMove(const FramingBox& g, const FramingBox& t, const FramingBox& c,
                                   int32_t idle_frames) const {
  // The region sticks out of the crop by more than one pixel on some side; smaller excesses are
  // tolerated to avoid jitter.
  if (c.x1 - 1 > g.x1 || c.y1 - 1 > g.y1 || g.x2 - 1 > c.x2 || g.y2 - 1 > c.y2) return true;
  const FramingBox e = ExpandWithMargins(t, active_.boundary_factor, false);
  // The crop is looser than needed. It must exceed the target with margins added once more, in
  // both directions, so a slightly large crop stays put.
  if (c.width() > e.width() && c.height() > e.height()) return true;
  // Idle frames over the frame rate are seconds: 300 frames at 30 make 10. Then the region's
  // centre must lie in the middle third of the crop, such as 200 to 300 for a crop from 100 to
  // 400.
  if (static_cast<float>(idle_frames) / static_cast<float>(active_.frame_rate) >=
      active_.recenter) {
    const float cx = (g.x1 + g.x2) / 2;
    const float cy = (g.y1 + g.y2) / 2;
    const float w = c.width();
    const float h = c.height();
    const bool centred = c.x1 + w / 3 <= cx && cx <= c.x1 + 2 * w / 3 && c.y1 + h / 3 <= cy &&
                         cy <= c.y1 + 2 * h / 3;
    return !centred;
  }
  return false;
}

// Splits each edge's change on its own: large ones follow the bell curve or an even share per
// step, small ones the uniform list. In adaptive mode the uniform list is read by the same index,
// so it must be at least as long as the bell-shaped one.
void UserFramingEngine::PlanPath(const std::vector<float>& gauss, const std::vector<float>& uniform,
                                 const FramingBox& delta) {
  path_.clear();
  const float t = static_cast<float>(settings_.small_motion_th);
  const std::array<float, 4> d = Values(delta);
  const bool adaptive = settings_.adaptive_speed;
  const size_t n = adaptive ? gauss.size() : uniform.size();
  for (size_t i = 0; i < n; ++i) {
    FramingBox step;
    const std::array<float*, 4> out = Refs(step);
    for (size_t k = 0; k < 4; ++k) {
      if (std::fabs(d[k]) > t) {
        *out[k] = adaptive ? d[k] * gauss[i] : d[k] / static_cast<float>(settings_.speed);
      } else {
        *out[k] = d[k] * uniform[i];
      }
    }
    path_.push_back(step);
  }
}

void UserFramingEngine::Replan(const std::vector<float>& gauss, const std::vector<float>& uniform,
                               const FramingBox& delta) {
  const int32_t r = remaining_steps_;
  // Index of the fastest step, about 20 for 60 steps.
  const int64_t peak = gaussian_steps_.empty()
                           ? 0
                           : std::max_element(gaussian_steps_.begin(), gaussian_steps_.end()) -
                                 gaussian_steps_.begin();
  std::array<float, 4> planned{};
  const int64_t length = static_cast<int64_t>(path_.size());
  // Sums the steps still to be applied, the last r of the path; this is where the running move
  // would end up relative to now. With more steps left than entries the sum stays 0.
  if (r <= length) {
    for (int64_t i = std::max<int64_t>(length - r, 0); i < length; ++i) {
      const std::array<float, 4> step = Values(path_[static_cast<size_t>(i)]);
      for (size_t k = 0; k < 4; ++k) planned[k] += step[k];
    }
  }
  const std::array<float, 4> d = Values(delta);
  const std::array<float, 4> scale = {settings_.replan_scale_tl, settings_.replan_scale_tl,
                                      settings_.replan_scale_br, settings_.replan_scale_br};
  bool beyond10 = false;
  bool beyond50 = false;
  for (size_t k = 0; k < 4; ++k) {
    const float dev = std::fabs(planned[k] - d[k]);
    beyond10 = beyond10 || dev > 10.0f * scale[k];
    beyond50 = beyond50 || dev > 50.0f * scale[k];
  }
  // Up to the peak a deviation over 10 pixels is worth a new path, for example with 15 of 60 steps
  // done and 45 left. Later only one over 50 restarts the move at full length; anything smaller
  // lets the current path finish.
  if (beyond10 && int64_t{settings_.speed} - r <= peak) {
    // The rest of the move is compressed into the steps it has left.
    PlanPath(GaussianSteps(r, 10.0, 1.0), UniformSteps(SmallMotionRate(), r), delta);
  } else if (beyond50) {
    remaining_steps_ = settings_.speed;
    PlanPath(gauss, uniform, delta);
  }
}

// Fills the history with equal copies of one target, so the first votes are unanimous and later
// updates replace them one at a time. The first crop is either the full frame or the one this
// history asks for.
void UserFramingEngine::Initialize(const std::vector<FramingDetection>& primary,
                                   const std::vector<FramingDetection>& aux) {
  FramingBox target;
  if (primary.empty() && aux.empty()) {
    target = centre_box_;
    if (miss_count_ < std::numeric_limits<int32_t>::max()) ++miss_count_;
  } else {
    target = TargetFromDetections(primary, aux);
  }
  history_.assign(static_cast<size_t>(miss_limit_), target);
  if (settings_.start_full_frame) {
    crop_ = Constrain(MakeBox(0.0f, 0.0f, settings_.frame_width, settings_.frame_height));
  } else {
    crop_ = CropFromHistory(history_);
  }
}

// CropFromHistory must run before ShouldMove because it refreshes target_region_. A new path is
// planned from the present crop when no move is running; otherwise Replan decides whether the
// running one still fits. If no move is needed, a running path is left alone.
void UserFramingEngine::Update(const std::vector<FramingDetection>& primary,
                               const std::vector<FramingDetection>& aux) {
  UpdateHistory(primary, aux);
  const FramingBox target = CropFromHistory(history_);
  if (!ShouldMove(target_region_, target, crop_, idle_frames_)) return;
  const FramingBox delta = Difference(target, crop_);
  if (remaining_steps_ == 0) {
    remaining_steps_ = settings_.speed;
    PlanPath(gaussian_steps_, uniform_steps_, delta);
  } else {
    Replan(gaussian_steps_, uniform_steps_, delta);
  }
}

void UserFramingEngine::Step() {
  if (remaining_steps_ <= 0) {
    if (idle_frames_ < std::numeric_limits<int32_t>::max()) ++idle_frames_;
    return;
  }
  // A small frame's speed can exceed the length of a path planned over the engine's own
  // step lists; such a path is linear, so a step beyond it repeats its last entry and the
  // move still arrives. An empty path moves nothing.
  if (!path_.empty()) {
    const int64_t last = static_cast<int64_t>(path_.size()) - 1;
    // A path of 60 with 60 steps left starts at entry 0 and with 1 left reaches entry 59. After a
    // compressed replan the path is as long as the steps left, so it too starts at 0.
    const int64_t index =
        std::min(std::abs(static_cast<int64_t>(path_.size()) - remaining_steps_), last);
    const FramingBox& step = path_[static_cast<size_t>(index)];
    FramingBox moved = crop_;
    moved.x1 += step.x1;
    moved.y1 += step.y1;
    moved.x2 += step.x2;
    moved.y2 += step.y2;
    // The four edges move by separate amounts, so every step has to restore the frame limits,
    // minimum size and aspect.
    crop_ = Constrain(moved);
  }
  --remaining_steps_;
  // Idle time counts from the last step of a move, so recentring cannot trigger during one.
  idle_frames_ = 0;
}

}  // namespace varkon
