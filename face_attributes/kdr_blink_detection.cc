/*
 * Scores how closed each eye is, from 0 to 100, on a gray image. For each eye a 24 by 24 patch is
 * cut at five slightly shifted positions, the model's learners are summed over its integral image,
 * and the mean is scaled and clamped. The public handle owns a core that holds the patch, the work
 * buffers and the last scores; kdr_blink_detection_run prepares the gray image, runs the core and
 * compares the scores with the handle's threshold. Each run overwrites the core, so one handle
 * must not be run from two threads at once.
 */
#include "face_attributes/kdr_blink_detection.h"

#include <algorithm>

#include "face_attributes/kdr_geometry.h"
#include "face_attributes/kdr_image.h"
#include "face_attributes/kdr_image_ops.h"
#include "face_attributes/kdr_mblbp.h"
#include "face_attributes/kdr_module.h"
#include "face_attributes/kdr_warp.h"
#include "face_attributes/kdr_wrap.h"

namespace {

constexpr char kRun[] = "kdr_blink_detection_run";
constexpr int32_t kPatch = 24;
// Shifts in x and y of the eye's place in the patch: none, then one pixel in each direction. The
// number of rows must match the division by 5 in blink_detection_core_run.
constexpr int32_t kJitter[5][2] = {{0, 0}, {-1, 0}, {0, -1}, {0, 1}, {1, 0}};

}  // namespace

struct kdr_blink_core {
  // Borrowed: the core never frees it, so the model must outlive the core.
  const kdr_blink_model* model;
  kdr_image patch;
  int32_t threshold;
  int32_t flag[2];
  int32_t raw[2];
  int32_t score[2];
  int32_t values[kPatch * kPatch];
  // One row and one column more than the patch, which is why the learners are summed with a stride
  // of 25.
  int32_t integral[(kPatch + 1) * (kPatch + 1)];
};

struct kdr_blink_detection_internal_t {
  kdr_version version;
  const char* description;
  int32_t threshold;
  kdr_blink_core* core;
};

kdr_blink_core* blink_detection_core_create(const kdr_config*, const kdr_blink_model* model) {
  // Zeroed memory makes the results read as 0 until the first run.
  auto* core = static_cast<kdr_blink_core*>(kdr_calloc(1, sizeof(kdr_blink_core)));
  if (core == nullptr) return nullptr;
  if (kdr_image_create(&core->patch, kPatch, kPatch, 0, kdr_format_gray, 0) != kdr_success) {
    kdr_free(core);
    return nullptr;
  }
  core->model = model;
  core->threshold = 50;
  return core;
}

// The patch is released first because its descriptor lies inside the core.
void blink_detection_core_destroy(kdr_blink_core* core) {
  if (core == nullptr) return;
  kdr_image_free(&core->patch);
  kdr_free(core);
}

// Index 0 is the left eye and 1 the right, in all three arrays.
void blink_detection_core_results(const kdr_blink_core* core, int32_t raw[2], int32_t score[2],
                                  int32_t flag[2]) {
  for (int e = 0; e < 2; ++e) {
    raw[e] = core->raw[e];
    score[e] = core->score[e];
    flag[e] = core->flag[e];
  }
}

// Returns error codes without logging them; kdr_blink_detection_run does the logging.
int32_t blink_detection_core_run(kdr_blink_core* core, const kdr_image* gray,
                                 const kdr_point* left_eye, const kdr_point* right_eye,
                                 int32_t mode) {
  if (core == nullptr || gray == nullptr || left_eye == nullptr || right_eye == nullptr) {
    return kdr_err_invalid_argument;
  }
  // Cleared before any later step can fail, so a failed run leaves zeros and not the scores of the
  // previous image.
  for (int e = 0; e < 2; ++e) core->flag[e] = core->raw[e] = core->score[e] = 0;
  const kdr_point l = *left_eye, r = *right_eye;
  const int32_t dx = kdr_wsub(r.x, l.x), dy = kdr_wsub(r.y, l.y);
  const int32_t d = kdr_point_distance(l, r);
  kdr_point left_outer{0, 0}, left_inner{0, 0}, right_inner{0, 0}, right_outer{0, 0};
  // Places two corners around each eye, a quarter of the eye distance away along the line between
  // the eyes. For eyes at (100, 80) and (140, 80), d is 40, q is 10 and o is (10, 0), so the left
  // corners are at x 90 and 110 and the right ones at 130 and 150. Multiplying before dividing
  // keeps the fraction that dx / d would lose. Below a distance of 4, q would be 0 and the corners
  // stay at the origin; the test also keeps d from being a zero divisor.
  if (d >= 4) {
    const int32_t q = d >> 2;
    const kdr_point o{kdr_wmul(q, dx) / d, kdr_wmul(q, dy) / d};
    left_outer = {kdr_wsub(l.x, o.x), kdr_wsub(l.y, o.y)};
    left_inner = {kdr_wadd(l.x, o.x), kdr_wadd(l.y, o.y)};
    right_inner = {kdr_wsub(r.x, o.x), kdr_wsub(r.y, o.y)};
    right_outer = {kdr_wadd(r.x, o.x), kdr_wadd(r.y, o.y)};
  }
  if (mode != BlinkD_OP_Avg5) return kdr_err_general;
  const int32_t columns = kPatch + 1;
  int32_t total[2] = {0, 0};
  for (const auto& j : kJitter) {
    // Without a shift the corners land on columns 0 and 23 of row 12, so the eye spans the full
    // width of the patch at mid-height.
    const kdr_point e0{j[0], 12 + j[1]}, e1{j[0] + 23, 12 + j[1]};
    for (int eye = 0; eye < 2; ++eye) {
      const int32_t code =
          eye == 0
              ? kdr_warp_similarity_blink(gray, left_outer, left_inner, &core->patch, e0, e1)
              : kdr_warp_similarity_blink(gray, right_inner, right_outer, &core->patch, e0, e1);
      if (code != kdr_success) return code;
      // The right eye is mirrored so that its outer corner lies on the left, as for the left.
      if (eye == 1) kdr_image_mirror(&core->patch);
      // Both eyes and all shifts share one patch and one set of buffers, so the integral is
      // rebuilt after each warp and mirror, before the sum is taken.
      kdr_mblbp_integral(&core->patch, kPatch, kPatch, core->values, core->integral);
      total[eye] +=
          kdr_mblbp_sum(core->integral, columns, core->model->learners, kdr_blink_learners);
    }
  }
  for (int eye = 0; eye < 2; ++eye) {
    // Integer steps, each rounding towards zero. With a total of 1234, a normaliser of 2000 and an
    // offset of 60: 1234 / 5 = 246, 246000 / 2000 = 123, and 123 - 60 gives a score of 63. The
    // model's normaliser must not be 0.
    const int32_t raw = ((total[eye] / 5) * 1000) / core->model->normaliser;
    core->raw[eye] = raw;
    core->score[eye] = std::min(std::max(raw - core->model->offset, 0), 100);
    core->flag[eye] = core->score[eye] >= core->threshold;
  }
  return kdr_success;
}

int32_t kdr_blink_detection_create_with_model(const kdr_config* config,
                                              const kdr_blink_model* model,
                                              kdr_blink_detection_internal_t** handle) {
  static constexpr kdr_module_lines kLines = {
      "kdr_blink_detection_create",
      124,
      126,
      "from self = (kdr_blink_detection_internal_t *)kdr_calloc(1, "
      "sizeof(kdr_blink_detection_internal_t))",
      "create_blink_detector",
      96,
      101,
      105,
      "from *bd_core = blink_detection_core_create(config)",
      131,
      "from create_blink_detector(self_config, &self->bd_core)",
      135};
  // Clears the caller's handle on this early exit, so that it does not keep an old pointer.
  if (model == nullptr) {
    if (handle != nullptr) *handle = nullptr;
    return kdr_log_exception(kLines.create, kLines.null_line, kdr_err_invalid_argument, "");
  }
  // The lambda carries the model along, because the creation callback receives only the
  // configuration.
  const int32_t code = kdr_create_module(
      config, kdr_blink_default_config(), kLines, handle,
      [model](const kdr_config* c) { return blink_detection_core_create(c, model); },
      blink_detection_core_destroy);
  // The handle is valid only after success, so its threshold is set last.
  if (code == kdr_success) (*handle)->threshold = 50;
  return code;
}

int32_t kdr_blink_detection_create(const kdr_config* config,
                                   kdr_blink_detection_internal_t** handle) {
  return kdr_blink_detection_create_with_model(config, &kdr_builtin_model()->blink, handle);
}

// The core goes first, since the handle holds the only pointer to it.
void kdr_blink_detection_destroy(kdr_blink_detection_internal_t* handle) {
  if (handle == nullptr) return;
  blink_detection_core_destroy(handle->core);
  kdr_free(handle);
}

int32_t kdr_blink_detection_run(kdr_blink_detection_internal_t* self, const kdr_image* image,
                                const kdr_point* left_eye, const kdr_point* right_eye,
                                kdr_blink_detection_result* result) {
  if (self == nullptr || image == nullptr || result == nullptr || left_eye == nullptr ||
      right_eye == nullptr) {
    return kdr_log_exception(kRun, 200, kdr_err_invalid_argument, "");
  }
  if (self->core == nullptr) {
    return kdr_log_exception(kRun, 203, kdr_err_invalid_status, "from check_core_status(self)");
  }
  // Zeroed because it is freed below even when the input is already gray and nothing was put in
  // it.
  kdr_image gray_image_buffer{};
  const kdr_image* gray_image = image;
  if (!kdr_image_is_gray_plane(image->format)) {
    const int32_t code = kdr_image_sample_gray(&gray_image_buffer, image, 1);
    if (code != kdr_success) {
      kdr_image_free(&gray_image_buffer);
      return kdr_log_exception(kRun, 212, code,
                               "from kdr_image_sample_gray(&gray_image_buffer, image, 1)");
    }
    gray_image = &gray_image_buffer;
  }
  const int32_t code =
      blink_detection_core_run(self->core, gray_image, left_eye, right_eye, BlinkD_OP_Avg5);
  // Freed before the code is examined, so success and failure both release it. The scores are kept
  // in the core and do not depend on it.
  kdr_image_free(&gray_image_buffer);
  if (code != kdr_success) {
    return kdr_log_exception(kRun, 220, code,
                             "from blink_detection_core_run(self->bd_core, gray_image, left_eye, "
                             "right_eye, BlinkD_OP_Avg5)");
  }
  result->left_score = self->core->score[0];
  // The comparison is strict: at a threshold of 50, a score of 50 counts as open and 51 as closed.
  result->left_closed = self->core->score[0] > self->threshold;
  result->right_score = self->core->score[1];
  result->right_closed = self->core->score[1] > self->threshold;
  return kdr_success;
}
