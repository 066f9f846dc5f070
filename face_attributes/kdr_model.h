// The model tables of the face-attribute library's four modules, with the constants that
// belong to trained weights.
#ifndef FACE_ATTRIBUTES_KDR_MODEL_H_
#define FACE_ATTRIBUTES_KDR_MODEL_H_

#include <cstdint>

inline constexpr int kdr_eye_stages = 3;
inline constexpr int kdr_eye_stage_learners[kdr_eye_stages] = {22, 98, 300};
inline constexpr int kdr_eye_learners = 420;
inline constexpr int kdr_eye_window_width = 24;
inline constexpr int kdr_eye_window_height = 32;
inline constexpr int kdr_eye_channels = 4;
inline constexpr int kdr_blink_learners = 1004;
inline constexpr int kdr_smile_learners = 673;
inline constexpr int kdr_skin_features = 784;
inline constexpr int kdr_skin_hidden = 200;
inline constexpr int kdr_skin_classes = 2;
// Rows of (inputs + bias) bytes: 200 x 785, 200 x 201, 2 x 201.
inline constexpr int kdr_skin_weight_bytes = kdr_skin_hidden * (kdr_skin_features + 1) +
                                             kdr_skin_hidden * (kdr_skin_hidden + 1) +
                                             kdr_skin_classes * (kdr_skin_hidden + 1);

// One weak learner of the eye cascade: a code read at a window position in one channel.
struct kdr_eye_learner {
  uint16_t window_position;  // row x 24 + column
  uint8_t channel;           // 0..3
  int8_t scores[256];        // by the 8-bit neighbourhood code
};

struct kdr_eye_model {
  kdr_eye_learner learners[kdr_eye_learners];  // stage 0, then 1, then 2
  uint32_t weights[kdr_eye_learners];
  int32_t thresholds[kdr_eye_stages];
};

// One weak learner of a multi-block local binary pattern classifier: a 3 x 3 grid of
// h x w cells whose top-left cell starts at patch pixel (x, y).
struct kdr_mblbp_learner {
  int8_t y;
  int8_t x;
  int8_t h;
  int8_t w;
  int16_t scores[256];
};
static_assert(sizeof(kdr_mblbp_learner) == 516);

struct kdr_blink_model {
  kdr_mblbp_learner learners[kdr_blink_learners];
  int32_t normaliser;  // raw = ((total / 5) x 1000) / normaliser
  int32_t offset;      // score = raw - offset, clamped to 0..100
};

struct kdr_smile_model {
  kdr_mblbp_learner learners[kdr_smile_learners];
  int32_t normaliser;
  int32_t offset;  // score = (raw - offset) x 100 / span, clamped to 0..100
  int32_t span;
};

struct kdr_skin_model {
  int8_t means[kdr_skin_features];
  uint8_t weights[kdr_skin_weight_bytes];
  float scale[3];  // weight = byte x scale + offset, per layer
  float offset[3];
};

struct kdr_model {
  kdr_eye_model eye;
  kdr_blink_model blink;
  kdr_smile_model smile;
  kdr_skin_model skin;
};

// The constants of the shipped weights, taken when a pack does not carry its own.
inline constexpr int32_t kdr_default_eye_thresholds[kdr_eye_stages] = {406, 424, 440};
inline constexpr int32_t kdr_default_blink_normaliser = 202456;
inline constexpr int32_t kdr_default_blink_offset = 460;
inline constexpr int32_t kdr_default_smile_normaliser = 241593;
inline constexpr int32_t kdr_default_smile_offset = 440;
inline constexpr int32_t kdr_default_smile_span = 120;
inline constexpr float kdr_default_skin_scale[3] = {0.001423f, 0.001445f, 0.00307f};
inline constexpr float kdr_default_skin_offset[3] = {-0.086314f, -0.130064f, -0.366524f};

// The model compiled into the library.
const kdr_model* kdr_builtin_model();

#endif  // FACE_ATTRIBUTES_KDR_MODEL_H_
