// The model pack: the file format that carries the four modules' tables and the constants
// of their weights, with its validating reader and its writer.
//
// Layout, little-endian: "KDRP", u16 major 1, u16 minor 0, u32 section count, then one
// section per model: u32 tag ("EYES", "BLNK", "SMLE", "SKIN"), u32 payload bytes, payload.
// A payload starts with u32 constant count and that many (u32 id, u32 value) pairs (a
// constant that is not given keeps its default), followed by the model's tables:
// - EYES: 420 x (u16 window position, u8 channel, 256 x i8 scores), 420 x u32 weights;
//   constants 1..3 the stage thresholds (i32).
// - BLNK: 1004 x (i8 y, x, h, w, 256 x i16 scores); constants 1 normaliser, 2 offset.
// - SMLE: 673 learners as BLNK; constants 1 normaliser, 2 offset, 3 span.
// - SKIN: 784 x i8 feature means, 197602 u8 weights; constants 1..3 the layers' scales,
//   4..6 their offsets (f32 bits).
#ifndef FACE_ATTRIBUTES_KDR_MODEL_PACK_H_
#define FACE_ATTRIBUTES_KDR_MODEL_PACK_H_

#include <cstddef>
#include <cstdint>

#include "face_attributes/kdr_model.h"

// All tables 0, every eye weight 1, every constant at its default.
void kdr_model_set_neutral(kdr_model* model);

// 0 when no learner can read outside its image or overflow the modules' int32
// arithmetic; else -3 with the reason in `why` (may be null).
int32_t kdr_model_validate(const kdr_model* model, char* why, size_t why_size);

// Parses and validates a pack into `model`; -3 with the reason for any malformed or
// refused pack, in which case `model` holds no meaning.
int32_t kdr_model_pack_read(const uint8_t* data, size_t size, kdr_model* model, char* why,
                            size_t why_size);

// Bytes of a written pack (every constant written).
size_t kdr_model_pack_size();
// Writes `model` as a pack; -3 when `capacity` is below kdr_model_pack_size().
int32_t kdr_model_pack_write(const kdr_model* model, uint8_t* out, size_t capacity);

#endif  // FACE_ATTRIBUTES_KDR_MODEL_PACK_H_
