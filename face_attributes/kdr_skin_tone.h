// The skin-tone predictor of the face-attribute library: a two-class skin tone from the
// two eye centres, smoothed over the last results of the same track.
#ifndef FACE_ATTRIBUTES_KDR_SKIN_TONE_H_
#define FACE_ATTRIBUTES_KDR_SKIN_TONE_H_

#include <cstdint>

#include "face_attributes/kdr_model.h"
#include "face_attributes/kdr_types.h"

struct kdr_skin_tone_classifier_internal_t;

inline constexpr int32_t kdr_skin_norm_size = 48;  // the normalised face is 48 x 48

// The config is not read.
int32_t kdr_skin_tone_predict_create(const kdr_config* config,
                                     kdr_skin_tone_classifier_internal_t** handle);
// With another model, which must outlive the handle.
int32_t kdr_skin_tone_predict_create_with_model(const kdr_skin_model* model,
                                                kdr_skin_tone_classifier_internal_t** handle);
// `track_id` may be null: the network's own result, no history.
int32_t kdr_skin_tone_predict_run(kdr_skin_tone_classifier_internal_t* handle,
                                  const kdr_image* image, const kdr_point* left_eye,
                                  const kdr_point* right_eye, const uint32_t* track_id,
                                  kdr_skin_tone_result* result);
void kdr_skin_tone_predict_destroy(kdr_skin_tone_classifier_internal_t* handle);

// The stages of a run, for inspection: the normalised face, its descriptor.
const uint8_t* kdr_skin_tone_normalised_face(const kdr_skin_tone_classifier_internal_t* handle);
const int8_t* kdr_skin_tone_descriptor(const kdr_skin_tone_classifier_internal_t* handle);

// The 784-value descriptor of a 48 x 48 face, from its inclusive integral image.
void kdr_skin_tone_describe(const int32_t* integral, int8_t* descriptor);
// Class probabilities of a descriptor; `work` holds 1190 floats.
void kdr_skin_tone_classify(const kdr_skin_model* model, const int8_t* descriptor, float* work,
                            kdr_skin_tone_result* result);

#endif  // FACE_ATTRIBUTES_KDR_SKIN_TONE_H_
