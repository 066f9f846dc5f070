// The blink module of the face-attribute library: each eye graded open or closed from the
// two eye centres, with a score of 0..100.
#ifndef FACE_ATTRIBUTES_KDR_BLINK_DETECTION_H_
#define FACE_ATTRIBUTES_KDR_BLINK_DETECTION_H_

#include <cstdint>

#include "face_attributes/kdr_model.h"
#include "face_attributes/kdr_types.h"

struct kdr_blink_detection_internal_t;
struct kdr_blink_core;

inline constexpr int32_t BlinkD_OP_Avg5 = 1;

int32_t kdr_blink_detection_create(const kdr_config* config,
                                   kdr_blink_detection_internal_t** handle);
// With another model, which must outlive the handle.
int32_t kdr_blink_detection_create_with_model(const kdr_config* config,
                                              const kdr_blink_model* model,
                                              kdr_blink_detection_internal_t** handle);
int32_t kdr_blink_detection_run(kdr_blink_detection_internal_t* handle, const kdr_image* image,
                                const kdr_point* left_eye, const kdr_point* right_eye,
                                kdr_blink_detection_result* result);
void kdr_blink_detection_destroy(kdr_blink_detection_internal_t* handle);

// The core: null when it or its patch cannot be allocated.
kdr_blink_core* blink_detection_core_create(const kdr_config* config, const kdr_blink_model* model);
void blink_detection_core_destroy(kdr_blink_core* core);
// Scores both eyes of a gray image (formats 0, 2, 5) into the core's results.
int32_t blink_detection_core_run(kdr_blink_core* core, const kdr_image* gray,
                                 const kdr_point* left_eye, const kdr_point* right_eye,
                                 int32_t mode);
// The core's last per-eye raw values and scores.
void blink_detection_core_results(const kdr_blink_core* core, int32_t raw[2], int32_t score[2],
                                  int32_t flag[2]);

#endif  // FACE_ATTRIBUTES_KDR_BLINK_DETECTION_H_
