/*
 * Scores a smile from 0 to 100, given an image and two eye centres. The module layer checks
 * arguments, converts to gray where needed and copies the result out; the core warps the face into
 * a 20 x 18 patch at five slightly shifted positions, sums the learners' responses over an
 * integral image and averages them. The core keeps the patch, the working arrays and the last
 * result between calls, so a handle can serve only one run at a time. The threshold is stored in
 * both layers and reaches the core through kdr_smile_detection_set_parameters.
 */
#include "face_attributes/kdr_smile_detection.h"

#include <algorithm>

#include "face_attributes/kdr_image.h"
#include "face_attributes/kdr_image_ops.h"
#include "face_attributes/kdr_mblbp.h"
#include "face_attributes/kdr_module.h"
#include "face_attributes/kdr_warp.h"

namespace {

constexpr char kRun[] = "kdr_smile_detection_run_in_image";
constexpr int32_t kWidth = 20;
constexpr int32_t kHeight = 18;
// Patch offsets as {x, y}: the centre and its four direct neighbours. Averaging over them makes
// the score less sensitive to eye centres that are a pixel off.
constexpr int32_t kJitter[5][2] = {{0, 0}, {-1, 0}, {0, -1}, {0, 1}, {1, 0}};
constexpr int32_t kDefaultThreshold = 48;

}  // namespace

// Working memory and last result of the detector. `integral` has one row and one column more than
// the patch, hence the stride of kWidth + 1 = 21 in the learner sum.
struct kdr_smile_core {
  const kdr_smile_model* model;
  int32_t smiling;
  int32_t raw;
  int32_t score;
  int32_t threshold;
  kdr_image patch;
  int32_t values[kHeight * kWidth];
  int32_t integral[(kHeight + 1) * (kWidth + 1)];
};

struct kdr_smile_detection_internal_t {
  kdr_version version;
  const char* description;
  int32_t threshold;
  int32_t core_threshold;  // the threshold last given to the core
  kdr_smile_core* core;
};

namespace {

int32_t SetCoreThreshold(kdr_smile_core* core, int32_t threshold) {
  core->threshold = threshold;
  return kdr_success;
}

// Passes the module threshold on to the core when it changed.
int32_t kdr_smile_detection_set_parameters(kdr_smile_detection_internal_t* self,
                                           int32_t threshold) {
  // The module keeps its own copy even when the core needs no update. The core's threshold must
  // not be changed elsewhere without core_threshold, or the comparison below would skip a needed
  // update.
  self->threshold = threshold;
  if (self->core_threshold == threshold) return kdr_success;
  self->core_threshold = threshold;
  return SetCoreThreshold(self->core, threshold);
}

// On success *gray points either to src itself or to dst_buffer, so it owns nothing and must not
// be used once the buffer is freed. The caller frees dst_buffer in both cases.
int32_t ConvertToGrayOrUseAsIs(const kdr_image* src, const kdr_image** gray,
                               kdr_image* dst_buffer) {
  if (kdr_image_is_gray_plane(src->format)) {
    *gray = src;
    return kdr_success;
  }
  const int32_t code = kdr_image_sample_gray(dst_buffer, src, 1);
  if (code != kdr_success) {
    return kdr_log_exception("convert_to_gray_or_use_as_is", 255, code,
                             "from kdr_image_sample_gray(dst_buffer, src, 1)");
  }
  *gray = dst_buffer;
  return kdr_success;
}

}  // namespace

kdr_smile_core* smile_detection_core_create(const kdr_config*, const kdr_smile_model* model) {
  auto* core = static_cast<kdr_smile_core*>(kdr_calloc(1, sizeof(kdr_smile_core)));
  if (core == nullptr) return nullptr;
  // The patch is allocated once and reused by all warps. If that fails, the core is freed here, so
  // callers get either a complete core or null.
  if (kdr_image_create(&core->patch, kWidth, kHeight, kWidth, kdr_format_gray, 0) != kdr_success) {
    kdr_free(core);
    return nullptr;
  }
  core->model = model;
  core->threshold = kDefaultThreshold;
  return core;
}

void smile_detection_core_destroy(kdr_smile_core* core) {
  if (core == nullptr) return;
  kdr_image_free(&core->patch);
  kdr_free(core);
}

// The averaged response before offset, span and clamping are applied, so it still tells apart
// faces whose scores are both 0 or both 100.
int32_t smile_detection_core_raw(const kdr_smile_core* core) { return core->raw; }

int32_t smile_detection_core_run(kdr_smile_core* core, const kdr_image* gray,
                                 const kdr_point* left_eye, const kdr_point* right_eye,
                                 int32_t mode) {
  if (core == nullptr || gray == nullptr || left_eye == nullptr || right_eye == nullptr) {
    return kdr_err_invalid_argument;
  }
  // Cleared first, so that an unsupported mode or a failed warp does not leave the previous face's
  // result behind.
  core->smiling = core->raw = core->score = 0;
  if (mode != DEFAULT_AVG_OP) return kdr_err_not_supported;
  int32_t total = 0;
  for (const auto& j : kJitter) {
    // The eyes lie two rows above the patch, 11 pixels apart.
    const int32_t code = kdr_warp_similarity_smile(gray, *left_eye, *right_eye, &core->patch,
                                                   {4 + j[0], -2 + j[1]}, {15 + j[0], -2 + j[1]});
    // One failed warp ends the run, since a total of fewer than five patches would not fit the
    // division by 5.
    if (code != kdr_success) return code;
    kdr_mblbp_integral(&core->patch, kHeight, kWidth, core->values, core->integral);
    total += kdr_mblbp_sum(core->integral, kWidth + 1, core->model->learners, kdr_smile_learners);
  }
  const kdr_smile_model& m = *core->model;
  // Integer division at each step, so the order matters. A total of 1234 gives 246, and with a
  // normaliser of 500 raw is 492. The model's normaliser and span must not be 0.
  core->raw = ((total / 5) * 1000) / m.normaliser;
  // Maps offset to 0 and offset + span to 100: raw 492 with offset 400 and span 200 gives 9200 /
  // 200 = 46.
  core->score = std::min(std::max((core->raw - m.offset) * 100 / m.span, 0), 100);
  // A score equal to the threshold counts as smiling. As scores stay within 0..100, a threshold of
  // 0 accepts all faces and 101 none.
  core->smiling = core->score >= core->threshold;
  return kdr_success;
}

int32_t kdr_smile_detection_create_with_model(const kdr_config* config,
                                              const kdr_smile_model* model,
                                              kdr_smile_detection_internal_t** handle) {
  static constexpr kdr_module_lines kLines = {
      "kdr_smile_detection_create",
      133,
      135,
      "from self = (kdr_smile_detection_internal_t*)kdr_calloc(1, "
      "sizeof(kdr_smile_detection_internal_t))",
      "create_smile_detection_core",
      103,
      108,
      112,
      "from *sd_core = smile_detection_core_create(config)",
      140,
      "from create_smile_detection_core(self_config, &self->sd_core)",
      144};
  // The model is checked here because the factory passed on below only stores the pointer; a null
  // one would not show up until a run.
  if (model == nullptr) {
    if (handle != nullptr) *handle = nullptr;
    return kdr_log_exception(kLines.create, kLines.null_line, kdr_err_invalid_argument, "");
  }
  const int32_t code = kdr_create_module(
      config, kdr_smile_default_config(), kLines, handle,
      [model](const kdr_config* c) { return smile_detection_core_create(c, model); },
      smile_detection_core_destroy);
  if (code == kdr_success) {
    (*handle)->core_threshold = (*handle)->core->threshold;
    // core_threshold was just read from the core, which starts with the same default, so this call
    // sets the module's copy and leaves the core alone.
    kdr_smile_detection_set_parameters(*handle, kDefaultThreshold);
  }
  return code;
}

int32_t kdr_smile_detection_create(const kdr_config* config,
                                   kdr_smile_detection_internal_t** handle) {
  return kdr_smile_detection_create_with_model(config, &kdr_builtin_model()->smile, handle);
}

void kdr_smile_detection_destroy(kdr_smile_detection_internal_t* handle) {
  if (handle == nullptr) return;
  // The core has to go first, as its pointer is stored in the handle.
  smile_detection_core_destroy(handle->core);
  kdr_free(handle);
}

int32_t kdr_smile_detection_run_in_image(kdr_smile_detection_internal_t* self,
                                         const kdr_image* image, const kdr_point* left_eye,
                                         const kdr_point* right_eye,
                                         kdr_smile_detection_result* result) {
  if (self == nullptr || image == nullptr || left_eye == nullptr || right_eye == nullptr ||
      result == nullptr) {
    return kdr_log_exception(kRun, 282, kdr_err_invalid_argument, "");
  }
  if (self->core == nullptr) {
    return kdr_log_exception(kRun, 285, kdr_err_invalid_status, "from check_core_status(self)");
  }
  kdr_image gray_image_buffer{};
  const kdr_image* gray_image = nullptr;
  int32_t code = ConvertToGrayOrUseAsIs(image, &gray_image, &gray_image_buffer);
  if (code != kdr_success) {
    // The conversion may fail after it has begun to fill the buffer, so it is released on this
    // path too.
    kdr_image_free(&gray_image_buffer);
    return kdr_log_exception(
        kRun, 289, code,
        "from convert_to_gray_or_use_as_is(image, &gray_image, &gray_image_buffer)");
  }
  code = smile_detection_core_run(self->core, gray_image, left_eye, right_eye, DEFAULT_AVG_OP);
  // Freed before the code is checked, so success and failure both release it. gray_image may point
  // to this buffer and is not used afterwards.
  kdr_image_free(&gray_image_buffer);
  if (code != kdr_success) {
    return kdr_log_exception(kRun, 293, code,
                             "from smile_detection_core_run(self->sd_core, (kdr_image*)gray_image, "
                             "(kdr_point*)left_eye, (kdr_point*)right_eye, DEFAULT_AVG_OP)");
  }
  // Reached only on success; on the error paths the caller's result keeps its old contents.
  result->score = self->core->score;
  result->smiling = self->core->smiling;
  return kdr_success;
}
