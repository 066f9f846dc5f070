// The eye cascade of the eye module: one boosted cascade over 8-bit neighbourhood codes of
// a 73 x 53 canvas, its neighbourhood-code images, its window scan with threshold decay
// and the clustering of the accepted windows.
#ifndef FACE_ATTRIBUTES_KDR_EYE_CASCADE_H_
#define FACE_ATTRIBUTES_KDR_EYE_CASCADE_H_

#include <cstdint>

#include "face_attributes/kdr_model.h"

// Face frame: a square of 160 units in which the face rectangle spans 40..120.
inline constexpr int32_t kdr_eye_face_low = 40;
inline constexpr int32_t kdr_eye_face_high = 120;

// Anchor and eye ranges of the image-left eye; the right eye is its mirror image.
struct kdr_eye_geometry {
  int32_t anchor_x, anchor_y;
  int32_t x_min, x_max;  // eye x range in the face frame
  int32_t y_min, y_max;
};
inline constexpr kdr_eye_geometry kdr_left_eye_geometry = {12, 18, 56, 75, 53, 74};
inline constexpr kdr_eye_geometry kdr_right_eye_geometry = {
    kdr_eye_window_width - 12 - 1, 18, 160 - 75, 160 - 56, 53, 74};

// Canvas origin in the face frame and canvas size, from both eyes' geometry.
inline constexpr int32_t kdr_eye_canvas_mx = 44;
inline constexpr int32_t kdr_eye_canvas_my = 35;
inline constexpr int32_t kdr_eye_canvas_width = 73;
inline constexpr int32_t kdr_eye_canvas_height = 53;
inline constexpr int32_t kdr_eye_canvas_pixels = kdr_eye_canvas_width * kdr_eye_canvas_height;
static_assert(kdr_eye_canvas_mx == kdr_left_eye_geometry.x_min - kdr_left_eye_geometry.anchor_x &&
              kdr_eye_canvas_mx <= kdr_right_eye_geometry.x_min - kdr_right_eye_geometry.anchor_x);
static_assert(kdr_eye_canvas_my == kdr_left_eye_geometry.y_min - kdr_left_eye_geometry.anchor_y);
static_assert(kdr_eye_canvas_width == kdr_right_eye_geometry.x_max + kdr_eye_window_width -
                                          kdr_right_eye_geometry.anchor_x - kdr_eye_canvas_mx);
static_assert(kdr_eye_canvas_height == kdr_left_eye_geometry.y_max + kdr_eye_window_height -
                                           kdr_left_eye_geometry.anchor_y - kdr_eye_canvas_my);

// One model laid out on the canvas.
struct kdr_eye_cascade {
  kdr_eye_geometry geometry;
  int32_t origin_x_min, origin_x_max, origin_y_min, origin_y_max;  // window origins scanned
  kdr_eye_learner learners[kdr_eye_learners];
  int32_t canvas_position[kdr_eye_learners];
  uint32_t weights[kdr_eye_learners];
  int32_t thresholds[kdr_eye_stages];
  int32_t stage_weight[kdr_eye_stages];
};

struct kdr_eye_candidate {
  int32_t x, y, score;
};

// The outcome of one model on one canvas: canvas position, score, cluster size, the
// attempt that ended the search and the confidence.
struct kdr_eye_location {
  int32_t x, y, score, cluster_size, attempt, confidence;
};

// Lays `model` out as the left eye, or as its mirror image for the right eye.
void kdr_eye_cascade_init(kdr_eye_cascade* cascade, const kdr_eye_model* model, bool right);

// The code of bits 0..7 for a left-right mirrored neighbourhood.
uint8_t kdr_eye_mirror_code(uint8_t code);

// Fills the four code planes of the canvas (border pixels keep code 0). `integral` and
// `box` are scratch of kdr_eye_canvas_pixels entries (box: 3 planes).
void kdr_eye_codes(const uint8_t* canvas, int32_t* integral, int32_t* box, uint8_t* const codes[4]);

// The stage thresholds of attempt r: t <- (t x 819) >> 10 applied r times.
void kdr_eye_attempt_thresholds(const kdr_eye_cascade* cascade, int attempt, int32_t out[3]);

// Scans every window origin; returns the number of accepted windows written to
// `candidates` (room for kdr_eye_canvas_pixels).
int32_t kdr_eye_scan(const kdr_eye_cascade* cascade, const uint8_t* const codes[4],
                     const int32_t thresholds[3], kdr_eye_candidate* candidates);

// Clusters the candidates (8-neighbourhood, in scan order), moves the largest cluster to
// the front and returns its size, with its mean position and score.
int32_t kdr_eye_cluster(kdr_eye_candidate* candidates, int32_t count, int32_t* labels,
                        kdr_eye_candidate* mean);

// Attempts 0, 1, 2 of scan and clustering until a cluster of more than 10 windows.
void kdr_eye_locate(const kdr_eye_cascade* cascade, const uint8_t* const codes[4],
                    kdr_eye_candidate* candidates, int32_t* labels, kdr_eye_location* out);

#endif  // FACE_ATTRIBUTES_KDR_EYE_CASCADE_H_
