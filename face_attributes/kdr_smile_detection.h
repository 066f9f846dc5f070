// The smile module of the face-attribute library: a face graded smiling or not from its
// two eye centres, with a score of 0..100.
#ifndef FACE_ATTRIBUTES_KDR_SMILE_DETECTION_H_
#define FACE_ATTRIBUTES_KDR_SMILE_DETECTION_H_

#include <cstdint>

#include "face_attributes/kdr_model.h"
#include "face_attributes/kdr_types.h"

struct kdr_smile_detection_internal_t;
struct kdr_smile_core;

inline constexpr int32_t DEFAULT_AVG_OP = 1;

int32_t kdr_smile_detection_create(const kdr_config* config,
                                   kdr_smile_detection_internal_t** handle);
// With another model, which must outlive the handle.
int32_t kdr_smile_detection_create_with_model(const kdr_config* config,
                                              const kdr_smile_model* model,
                                              kdr_smile_detection_internal_t** handle);
int32_t kdr_smile_detection_run_in_image(kdr_smile_detection_internal_t* handle,
                                         const kdr_image* image, const kdr_point* left_eye,
                                         const kdr_point* right_eye,
                                         kdr_smile_detection_result* result);
void kdr_smile_detection_destroy(kdr_smile_detection_internal_t* handle);

kdr_smile_core* smile_detection_core_create(const kdr_config* config, const kdr_smile_model* model);
void smile_detection_core_destroy(kdr_smile_core* core);
int32_t smile_detection_core_run(kdr_smile_core* core, const kdr_image* gray,
                                 const kdr_point* left_eye, const kdr_point* right_eye,
                                 int32_t mode);
// The core's last raw value.
int32_t smile_detection_core_raw(const kdr_smile_core* core);

#endif  // FACE_ATTRIBUTES_KDR_SMILE_DETECTION_H_
