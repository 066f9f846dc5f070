/*
 * Locates both eye centres inside a face rectangle. A run obtains a gray plane, turns the
 * rectangle's corners by the image and face angles, warps the face onto the cascade's canvas,
 * searches it once per eye and maps the two positions back into the image. The confidence is the
 * weaker eye's, and two plausibility tests can replace it with -1. Working buffers live in the
 * core and are allocated at creation, so one handle can serve only one run at a time.
 */
#include "face_attributes/kdr_eye_detection.h"

#include <algorithm>
#include <initializer_list>

#include "face_attributes/kdr_eye_cascade.h"
#include "face_attributes/kdr_geometry.h"
#include "face_attributes/kdr_image.h"
#include "face_attributes/kdr_image_ops.h"
#include "face_attributes/kdr_module.h"
#include "face_attributes/kdr_warp.h"
#include "face_attributes/kdr_wrap.h"

namespace {

constexpr char kRun[] = "kdr_eye_detection_run";
constexpr int32_t kPixels = kdr_eye_canvas_pixels;

// rows points into canvas of the same object, so a core must stay where it was allocated and
// cannot be copied bytewise.
struct EyeCore {
  // Region adjustment in 1/1024: horizontal and vertical shift, segment factor.
  int32_t shift_x;
  int32_t shift_y;
  int32_t segment;
  kdr_eye_cascade models[2];  // image-left eye, image-right eye
  uint8_t canvas[kPixels];
  uint8_t* rows[kdr_eye_canvas_height];
  int32_t integral[kPixels];
  int32_t box[3 * kPixels];
  uint8_t codes[4][kPixels];  // borders stay 0
  kdr_eye_candidate candidates[kPixels];
  int32_t labels[kPixels];
  kdr_eye_location last[2];
};

EyeCore* MakeCore(const kdr_eye_model* model) {
  // Zeroed memory is required: kdr_eye_codes leaves the border of the code planes unwritten, and
  // the scan reads them as code 0.
  auto* core = static_cast<EyeCore*>(kdr_calloc(1, sizeof(EyeCore)));
  if (core == nullptr) return nullptr;
  core->shift_x = 0;
  core->shift_y = 85;
  core->segment = 808;
  kdr_eye_cascade_init(&core->models[0], model, false);
  kdr_eye_cascade_init(&core->models[1], model, true);
  for (int32_t r = 0; r < kdr_eye_canvas_height; ++r) {
    core->rows[r] = core->canvas + r * kdr_eye_canvas_width;
  }
  return core;
}

// The face corners land at (-4, 5) and (76, 85), partly outside the 73 x 53 canvas, which covers
// only the region the eye windows can reach.
constexpr kdr_point kCanvasFace0 = {kdr_eye_face_low - kdr_eye_canvas_mx,
                                    kdr_eye_face_low - kdr_eye_canvas_my};
constexpr kdr_point kCanvasFace1 = {kdr_eye_face_high - kdr_eye_canvas_mx,
                                    kdr_eye_face_high - kdr_eye_canvas_my};

int32_t Clamp(int32_t v, int32_t low, int32_t high) { return std::min(std::max(v, low), high); }

// The canvas point in the image, rounded to nearest, by the similarity the warp used.
kdr_point ToImage(const kdr_similarity& m, int32_t x, int32_t y) {
  int32_t xn, yn;
  kdr_similarity_numerators(m, x, y, &xn, &yn);
  const int32_t half = m.d / 2;
  return {kdr_wdiv(kdr_wadd(xn, half), m.d), kdr_wdiv(kdr_wadd(yn, half), m.d)};
}

// Finds both eyes in the gray plane for the face corners p0, p1.
void Detect(EyeCore* core, const uint8_t* plane, int32_t row_length, int32_t height, kdr_point p0,
            kdr_point p1, kdr_point* left, kdr_point* right) {
  // Both shifts are taken from the unmoved corners. A face 160 high moves down by (160 * 85) >> 10
  // = 13.
  const int32_t sx = kdr_wmul(kdr_wsub(p1.x, p0.x), core->shift_x) >> 10;
  const int32_t sy = kdr_wmul(kdr_wsub(p1.y, p0.y), core->shift_y) >> 10;
  p0 = {kdr_wadd(p0.x, sx), kdr_wadd(p0.y, sy)};
  p1 = {kdr_wadd(p1.x, sx), kdr_wadd(p1.y, sy)};
  kdr_expand_segment(p0, p1, core->segment, &p0, &p1);
  for (kdr_point* p : {&p0, &p1}) {
    // Clamping comes after the shift and the expansion, since either can push a corner out. The
    // caller guarantees at least one row and column, so the bounds are valid.
    p->x = Clamp(p->x, 0, row_length - 1);
    p->y = Clamp(p->y, 0, height - 1);
  }
  kdr_warp_similarity_eye(plane, row_length, height, p0, p1, core->rows, kdr_eye_canvas_width,
                          kdr_eye_canvas_height, kCanvasFace0, kCanvasFace1);
  uint8_t* const codes[4] = {core->codes[0], core->codes[1], core->codes[2], core->codes[3]};
  kdr_eye_codes(core->canvas, core->integral, core->box, codes);
  // Built from the same clamped corners as the warp; with other corners the eyes would be mapped
  // back to the wrong place.
  const kdr_similarity back = kdr_similarity_make_reduced(p0, p1, kCanvasFace0, kCanvasFace1);
  kdr_point* out[2] = {left, right};
  for (int m = 0; m < 2; ++m) {
    // Both searches share the candidate and label buffers, so only the summary in last survives
    // for each eye.
    kdr_eye_location& loc = core->last[m];
    kdr_eye_locate(&core->models[m], codes, core->candidates, core->labels, &loc);
    *out[m] = ToImage(back, loc.x, loc.y);
  }
}

// The eye line's angle in degrees, counter-clockwise in the image, 90 for coincident eyes.
int32_t EyeAngle(kdr_point left, kdr_point right) {
  const int32_t dx = kdr_wsub(right.x, left.x), dy = kdr_wsub(left.y, right.y);
  // Axis-aligned eye lines are answered exactly: a right eye straight below the left one has dy <
  // 0 and gives 90.
  if (dx == 0) return dy > 0 ? -90 : dy < 0 ? 90 : -kdr_atan2_deg(0, 0);
  if (dy == 0) return dx > 0 ? 0 : 180;
  return -kdr_atan2_deg(dy, dx);
}

}  // namespace

struct kdr_eye_detection_internal_t {
  kdr_version version;
  const char* description;
  float width_ratio_limit;
  float rip_tolerance;
  EyeCore* core;
};

int32_t kdr_eye_detection_create_with_model(const kdr_config* config, const kdr_eye_model* model,
                                            kdr_eye_detection_internal_t** handle) {
  // These names and numbers are text for log lines and do not follow this file's layout. The same
  // holds for the numbers passed in kdr_eye_detection_run, which the tests compare literally.
  static constexpr kdr_module_lines kLines = {
      "kdr_eye_detection_create",
      127,
      129,
      "from self = (kdr_eye_detection_internal_t *)kdr_calloc(1, "
      "sizeof(kdr_eye_detection_internal_t))",
      "create_face_feature_detector",
      98,
      103,
      108,
      "",
      134,
      "from create_face_feature_detector(self_config, &self->ffd)",
      137};
  // Checked before the module is created, because MakeCore reads the model; the caller's handle is
  // still cleared.
  if (model == nullptr) {
    if (handle != nullptr) *handle = nullptr;
    return kdr_log_exception(kLines.create, kLines.null_line, kdr_err_invalid_argument, "");
  }
  const int32_t code = kdr_create_module(
      config, kdr_eye_default_config(), kLines, handle,
      [model](const kdr_config*) { return MakeCore(model); }, [](EyeCore* c) { kdr_free(c); });
  if (code == kdr_success) {
    (*handle)->width_ratio_limit = 3.5f;
    (*handle)->rip_tolerance = 27.5f;
  }
  return code;
}

int32_t kdr_eye_detection_create(const kdr_config* config, kdr_eye_detection_internal_t** handle) {
  return kdr_eye_detection_create_with_model(config, &kdr_builtin_model()->eye, handle);
}

void kdr_eye_detection_destroy(kdr_eye_detection_internal_t* handle) {
  if (handle == nullptr) return;
  // The core pointer is read from the handle, so the handle goes last.
  kdr_free(handle->core);
  kdr_free(handle);
}

int32_t kdr_eye_detection_run(kdr_eye_detection_internal_t* self, const kdr_image* image,
                              const kdr_rect* face, int32_t angle,
                              kdr_eye_detection_result* result) {
  if (self == nullptr || image == nullptr || face == nullptr || result == nullptr) {
    return kdr_log_exception(kRun, 264, kdr_err_invalid_argument, "");
  }
  if (self->core == nullptr) {
    return kdr_log_exception(kRun, 266, kdr_err_invalid_status, "from check_core_status(self)");
  }
  // Starts zeroed because it is freed on every path below, including those where a gray input is
  // used in place and nothing was sampled.
  kdr_image gray_image_buffer{};
  const kdr_image* gray = image;
  if (!kdr_image_is_gray_plane(image->format)) {
    const int32_t code = kdr_image_sample_gray(&gray_image_buffer, image, 1);
    if (code != kdr_success) {
      kdr_image_free(&gray_image_buffer);
      return kdr_log_exception(kRun, 275, code,
                               "from kdr_image_sample_gray(&gray_image_buffer, image, 1)");
    }
    gray = &gray_image_buffer;
  }
  // A stride of 0 or less means that rows follow each other without padding.
  const int32_t row_length = gray->stride > 0 ? gray->stride : gray->width;
  if (row_length < 1 || gray->height < 1 || !kdr_image_holds_rows(gray, row_length, gray->height)) {
    kdr_image_free(&gray_image_buffer);
    return kdr_log_exception(kRun, 270, kdr_err_invalid_argument,
                             "from the image buffer holding its rows");
  }
  kdr_point left{0, 0}, right{0, 0};
  int32_t confidence = 0;
  int64_t eye_angle = 0;
  float width_ratio = 0.0f;
  // An all-zero rectangle means no face: the search is skipped and the eyes stay at (0, 0) with
  // confidence 0, but the tests below still apply.
  if (face->left != 0 || face->top != 0 || face->right != 0 || face->bottom != 0) {
    kdr_point p0{face->left, face->top}, p1{face->right, face->bottom};
    // The corners turn about the rectangle's centre by the sum of both angles, so the warp brings
    // the face upright.
    const int32_t theta = kdr_wadd(image->rotation, angle);
    if (theta != 0) {
      const kdr_point c{kdr_wadd(face->left, face->right) >> 1,
                        kdr_wadd(face->top, face->bottom) >> 1};
      for (kdr_point* p : {&p0, &p1}) {
        kdr_point turned;
        kdr_rotate_point({kdr_wsub(p->x, c.x), kdr_wsub(p->y, c.y)}, &turned, theta);
        *p = {kdr_wadd(turned.x, c.x), kdr_wadd(turned.y, c.y)};
      }
    }
    Detect(self->core, gray->data, row_length, gray->height, p0, p1, &left, &right);
    confidence = std::min(self->core->last[0].confidence, self->core->last[1].confidence);
    width_ratio = static_cast<float>(kdr_wsub(face->right, face->left)) /
                  static_cast<float>(kdr_point_distance(left, right));
    eye_angle = static_cast<int64_t>(EyeAngle(left, right)) - image->rotation;
    // Brings the angle into -180..180 after the rotation is taken off: -170 - 30 = -200 becomes
    // 160.
    eye_angle %= 360;
    if (eye_angle > 180) eye_angle -= 360;
    if (eye_angle < -180) eye_angle += 360;
  }
  // The gray plane may live in this buffer, so it is released only after Detect has read it.
  kdr_image_free(&gray_image_buffer);
  // The result is written only from here on; every failing return above leaves it untouched.
  result->left = left;
  result->right = right;
  result->confidence = confidence;
  const double a = static_cast<double>(eye_angle);
  // A veto changes the confidence alone: the eye positions stay and the call succeeds. A face 160
  // wide with eyes 70 apart has ratio 2.29 and passes.
  if (width_ratio > self->width_ratio_limit) {
    result->confidence = -1;
    kdr_log_message("[%s:%d] Accuracy Drop:FACE_WIDTH_RATIO(%.4f) l(%d,%d)r(%d,%d)", kRun, 307,
                    static_cast<double>(width_ratio), left.x, left.y, right.x, right.y);
  } else if (angle - self->rip_tolerance > a || a > angle + self->rip_tolerance) {
    // angle is compared as passed, without reduction to -180..180. For angle 30 the accepted band
    // is 2.5 to 57.5.
    result->confidence = -1;
    kdr_log_message("[%s:%d] Accuracy Drop:RIP_TOLERANCE(%.4f):rip(%d) l(%d,%d)r(%d,%d)", kRun, 313,
                    a, angle, left.x, left.y, right.x, right.y);
  }
  return kdr_success;
}
