// The eye module of the face-attribute library: the two eye centres inside a face
// rectangle, with a confidence that two plausibility tests can veto (-1).
#ifndef FACE_ATTRIBUTES_KDR_EYE_DETECTION_H_
#define FACE_ATTRIBUTES_KDR_EYE_DETECTION_H_

#include <cstdint>

#include "face_attributes/kdr_model.h"
#include "face_attributes/kdr_types.h"

struct kdr_eye_detection_internal_t;

// With the model compiled into the library; `config` may be null.
int32_t kdr_eye_detection_create(const kdr_config* config, kdr_eye_detection_internal_t** handle);
// With another model, which must outlive the handle.
int32_t kdr_eye_detection_create_with_model(const kdr_config* config, const kdr_eye_model* model,
                                            kdr_eye_detection_internal_t** handle);
// `angle`: the face's in-plane rotation in whole degrees.
int32_t kdr_eye_detection_run(kdr_eye_detection_internal_t* handle, const kdr_image* image,
                              const kdr_rect* face, int32_t angle,
                              kdr_eye_detection_result* result);
void kdr_eye_detection_destroy(kdr_eye_detection_internal_t* handle);

#endif  // FACE_ATTRIBUTES_KDR_EYE_DETECTION_H_
