/*
 * Finds one eye on a small gray canvas by sliding a window over it and scoring each position with
 * three stages of table lookups. kdr_eye_cascade_init first lays a model out for one side, and
 * kdr_eye_codes turns the canvas into the code planes that both sides read. kdr_eye_locate then
 * drives the search: it lowers or raises the thresholds per attempt, scans, clusters the accepted
 * windows and grades the largest cluster. The functions keep no state of their own; buffers belong
 * to the caller.
 */
#include "face_attributes/kdr_eye_cascade.h"

#include <cstring>

#include "face_attributes/kdr_wrap.h"

namespace {

constexpr int32_t W = kdr_eye_canvas_width;
constexpr int32_t H = kdr_eye_canvas_height;
// Codes are computed where the largest box (5) at the largest distance (5) stays inside.
constexpr int32_t kCodeBorder = 3 * 5 / 2;
constexpr int32_t kSuccessClusterSize = 10;

// Index -1 stands for the empty sum before the first row or column, which boxes touching the top
// or left edge ask for.
int32_t IntegralAt(const int32_t* integral, int32_t r, int32_t c) {
  return r < 0 || c < 0 ? 0 : integral[r * W + c];
}

}  // namespace

// Mirroring twice gives the code back, so the same function serves both directions: 0x08 (right)
// becomes 0x80 (left) and the reverse.
uint8_t kdr_eye_mirror_code(uint8_t code) {
  // Up-left <-> up-right, right <-> left, down-right <-> down-left; up and down stay.
  constexpr int kTo[8] = {2, 1, 0, 7, 6, 5, 4, 3};
  uint8_t out = 0;
  for (int k = 0; k < 8; ++k) {
    if (code & (1 << k)) out |= static_cast<uint8_t>(1 << kTo[k]);
  }
  return out;
}

void kdr_eye_cascade_init(kdr_eye_cascade* c, const kdr_eye_model* model, bool right) {
  c->geometry = right ? kdr_right_eye_geometry : kdr_left_eye_geometry;
  const kdr_eye_geometry& g = c->geometry;
  // A window origin is the eye position less the anchor, in canvas coordinates: 56 - 12 - 44 = 0
  // up to 75 - 12 - 44 = 19 for the left eye, 30 to 49 for the right.
  c->origin_x_min = g.x_min - g.anchor_x - kdr_eye_canvas_mx;
  c->origin_x_max = g.x_max - g.anchor_x - kdr_eye_canvas_mx;
  c->origin_y_min = g.y_min - g.anchor_y - kdr_eye_canvas_my;
  c->origin_y_max = g.y_max - g.anchor_y - kdr_eye_canvas_my;
  for (int i = 0; i < kdr_eye_learners; ++i) {
    const kdr_eye_learner& from = model->learners[i];
    kdr_eye_learner& to = c->learners[i];
    int32_t row = from.window_position / kdr_eye_window_width;
    int32_t col = from.window_position % kdr_eye_window_width;
    to.channel = from.channel;
    // Mirroring needs both steps: the window column is flipped, and the score table is reordered
    // because the neighbourhood read there is flipped too.
    if (right) {
      col = kdr_eye_window_width - 1 - col;
      for (int code = 0; code < 256; ++code) {
        to.scores[code] = from.scores[kdr_eye_mirror_code(static_cast<uint8_t>(code))];
      }
    } else {
      std::memcpy(to.scores, from.scores, sizeof to.scores);
    }
    to.window_position = static_cast<uint16_t>(row * kdr_eye_window_width + col);
    // The offset uses the canvas row length, so the scan only adds it to the origin: row 2, column
    // 18 gives 2 * 73 + 18 = 164.
    c->canvas_position[i] = row * W + col;
    c->weights[i] = model->weights[i];
  }
  int first = 0;
  for (int s = 0; s < kdr_eye_stages; ++s) {
    c->thresholds[s] = model->thresholds[s];
    uint32_t sum = 0;
    for (int i = first; i < first + kdr_eye_stage_learners[s]; ++i) sum += c->weights[i];
    c->stage_weight[s] = static_cast<int32_t>(sum);
    first += kdr_eye_stage_learners[s];
  }
}

void kdr_eye_codes(const uint8_t* canvas, int32_t* integral, int32_t* box,
                   uint8_t* const codes[4]) {
  for (int32_t r = 0; r < H; ++r) {
    int32_t row_sum = 0;
    for (int32_t c = 0; c < W; ++c) {
      row_sum += canvas[r * W + c];
      integral[r * W + c] = (r > 0 ? integral[(r - 1) * W + c] : 0) + row_sum;
    }
  }
  // Box sums of sizes 1, 3, 5 centred on every pixel whose box lies inside the canvas.
  for (int ch = 0; ch < 3; ++ch) {
    const int32_t half = ch;
    int32_t* plane = box + ch * kdr_eye_canvas_pixels;
    for (int32_t r = half; r < H - half; ++r) {
      for (int32_t c = half; c < W - half; ++c) {
        plane[r * W + c] = IntegralAt(integral, r + half, c + half) -
                           IntegralAt(integral, r - half - 1, c + half) -
                           IntegralAt(integral, r + half, c - half - 1) +
                           IntegralAt(integral, r - half - 1, c - half - 1);
      }
    }
  }
  // Bit k belongs to neighbour k, clockwise from up-left; kdr_eye_mirror_code relies on this
  // order.
  constexpr int kDx[8] = {-1, 0, 1, 1, 1, 0, -1, -1};
  constexpr int kDy[8] = {-1, -1, -1, 0, 1, 1, 1, 0};
  for (int ch = 0; ch < 3; ++ch) {
    const int32_t s = 2 * ch + 1;
    const int32_t* plane = box + ch * kdr_eye_canvas_pixels;
    for (int32_t r = kCodeBorder; r <= H - 9; ++r) {
      for (int32_t c = kCodeBorder; c <= W - 9; ++c) {
        const int32_t centre = plane[r * W + c];
        uint8_t code = 0;
        for (int k = 0; k < 8; ++k) {
          // The comparison is strict, so equal sums leave the bit clear and a flat area gets code
          // 0.
          if (plane[(r + kDy[k] * s) * W + c + kDx[k] * s] > centre) code |= 1 << k;
        }
        codes[ch][r * W + c] = code;
      }
    }
  }
  // Channel 3 repeats channel 2, so a learner may name either.
  std::memcpy(codes[3], codes[2], kdr_eye_canvas_pixels);
}

void kdr_eye_attempt_thresholds(const kdr_eye_cascade* cascade, int attempt, int32_t out[3]) {
  for (int s = 0; s < kdr_eye_stages; ++s) {
    int32_t t = cascade->thresholds[s];
    // The shift rounds down: 40 becomes 31, then 24. A negative threshold moves towards zero, -40
    // to -32, and so gets stricter.
    for (int r = 0; r < attempt; ++r) t = kdr_wmul(t, 819) >> 10;
    out[s] = t;
  }
}

int32_t kdr_eye_scan(const kdr_eye_cascade* c, const uint8_t* const codes[4],
                     const int32_t thresholds[3], kdr_eye_candidate* candidates) {
  int32_t count = 0;
  for (int32_t y = c->origin_y_min; y <= c->origin_y_max; ++y) {
    for (int32_t x = c->origin_x_min; x <= c->origin_x_max;) {
      const int32_t origin = y * W + x;
      int32_t score = 0;
      int first = 0;
      int failed = -1;
      for (int s = 0; s < kdr_eye_stages && failed < 0; ++s) {
        int32_t sum = 0;
        for (int i = first; i < first + kdr_eye_stage_learners[s]; ++i) {
          const kdr_eye_learner& l = c->learners[i];
          const uint8_t code = codes[l.channel][origin + c->canvas_position[i]];
          sum = kdr_wadd(sum, kdr_wmul(static_cast<int32_t>(c->weights[i]), l.scores[code]));
        }
        // Dividing by the stage's total weight makes scores comparable between stages: if every
        // learner scores 127, the result is 127 * 1024 whatever the weights.
        score = c->stage_weight[s] > 0 ? kdr_wmul(sum, 1024) / c->stage_weight[s] : 0;
        // A score equal to the threshold fails.
        if (score <= thresholds[s]) failed = s;
        first += kdr_eye_stage_learners[s];
      }
      if (failed >= 0) {
        // A window that fails early is far from an eye: skip one position per stage it
        // did not reach, besides the next one.
        x += 1 + (kdr_eye_stages - failed);
        continue;
      }
      candidates[count++] = {x + c->geometry.anchor_x, y + c->geometry.anchor_y, score};
      ++x;
    }
  }
  return count;
}

int32_t kdr_eye_cluster(kdr_eye_candidate* candidates, int32_t count, int32_t* labels,
                        kdr_eye_candidate* mean) {
  int32_t next_label = 0;
  for (int32_t i = 0; i < count; ++i) {
    int32_t label = -1;
    for (int32_t j = 0; j < i; ++j) {
      const int32_t dx = candidates[i].x - candidates[j].x;
      const int32_t dy = candidates[i].y - candidates[j].y;
      if (dx < -1 || dx > 1 || dy < -1 || dy > 1) continue;
      if (label < 0) {
        label = labels[j];
      } else if (labels[j] != label) {
        // Candidate i touches two clusters, so the later one found takes over the first label. Its
        // own label is left without members and loses the size comparison below.
        const int32_t old = labels[j];
        for (int32_t k = 0; k < i; ++k) {
          if (labels[k] == old) labels[k] = label;
        }
      }
    }
    labels[i] = label >= 0 ? label : next_label++;
  }
  // Labels are below `count`; the winner has the most members, the lowest label on a tie.
  int32_t best = -1, best_size = 0;
  for (int32_t label = 0; label < next_label; ++label) {
    int32_t size = 0;
    for (int32_t i = 0; i < count; ++i) size += labels[i] == label;
    if (size > best_size) {
      best = label;
      best_size = size;
    }
  }
  int32_t front = 0;
  int64_t sx = 0, sy = 0, ss = 0;
  for (int32_t i = 0; i < count; ++i) {
    if (labels[i] != best) continue;
    // Saved first, because the shift overwrites slot i. Slots after i are untouched, so their
    // labels can still be read.
    const kdr_eye_candidate member = candidates[i];
    // Members keep their scan order; the others shift back behind them.
    for (int32_t k = i; k > front; --k) {
      candidates[k] = candidates[k - 1];
      labels[k] = labels[k - 1];
    }
    candidates[front] = member;
    labels[front] = best;
    ++front;
    sx += member.x;
    sy += member.y;
    ss += member.score;
  }
  if (best_size > 0) {
    mean->x = static_cast<int32_t>(sx / best_size);
    mean->y = static_cast<int32_t>(sy / best_size);
    mean->score = static_cast<int32_t>(ss / best_size);
  }
  return best_size;
}

void kdr_eye_locate(const kdr_eye_cascade* c, const uint8_t* const codes[4],
                    kdr_eye_candidate* candidates, int32_t* labels, kdr_eye_location* out) {
  kdr_eye_candidate mean{};
  int32_t size = 0;
  int attempt = 0;
  bool succeeded = false;
  for (; attempt < 3; ++attempt) {
    int32_t thresholds[3];
    kdr_eye_attempt_thresholds(c, attempt, thresholds);
    const int32_t count = kdr_eye_scan(c, codes, thresholds, candidates);
    if (count == 0) {
      // With no window accepted, the centre of the ranges stands in as a cluster of one: (0 + 19)
      // / 2 = 9, plus anchor 12, gives x = 21 for the left eye.
      mean = {((c->origin_x_min + c->origin_x_max) >> 1) + c->geometry.anchor_x,
              ((c->origin_y_min + c->origin_y_max) >> 1) + c->geometry.anchor_y, 0};
      size = 1;
    } else {
      size = kdr_eye_cluster(candidates, count, labels, &mean);
    }
    if (size > kSuccessClusterSize) {
      succeeded = true;
      break;
    }
  }
  // The loop ends with attempt at 3 when no cluster was large enough; the last one made was 2, and
  // its mean is what gets reported.
  if (!succeeded) attempt = 2;
  int32_t u = mean.score;
  // Each extra attempt costs a quarter of the score, and failure costs three quarters-steps: 433
  // goes to 325, 244, 183, and a cluster of 5 then gives 183 - 5 = 178.
  for (int r = 0; r < (succeeded ? attempt : 3); ++r) u -= u >> 2;
  out->x = mean.x;
  out->y = mean.y;
  out->score = mean.score;
  out->cluster_size = size;
  out->attempt = attempt;
  out->confidence = u + (size - kSuccessClusterSize);
}
