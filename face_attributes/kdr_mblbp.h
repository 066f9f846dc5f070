// The multi-block local binary pattern classifier shared by the blink and smile modules.
#ifndef FACE_ATTRIBUTES_KDR_MBLBP_H_
#define FACE_ATTRIBUTES_KDR_MBLBP_H_

#include <cstdint>

#include "face_attributes/kdr_model.h"
#include "face_attributes/kdr_types.h"

// Copies the rows x cols patch into `values` and builds its integral image of
// (rows + 1) x (cols + 1) entries with a zero first row and column.
void kdr_mblbp_integral(const kdr_image* patch, int32_t rows, int32_t cols, int32_t* values,
                        int32_t* integral);

// The 8-bit code of one learner: bit k set when the k-th cell around the centre, clockwise
// from the top-left, sums to more than the centre cell.
uint8_t kdr_mblbp_code(const int32_t* integral, int32_t integral_cols, const kdr_mblbp_learner& l);

// Sum of every learner's score for its code.
int32_t kdr_mblbp_sum(const int32_t* integral, int32_t integral_cols,
                      const kdr_mblbp_learner* learners, int32_t count);

#endif  // FACE_ATTRIBUTES_KDR_MBLBP_H_
