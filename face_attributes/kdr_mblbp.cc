/*
 * Scores a gray patch with table lookups: kdr_mblbp_integral builds the sums, kdr_mblbp_code
 * compares cells through them, and kdr_mblbp_sum adds the score each learner stores for its code.
 */
#include "face_attributes/kdr_mblbp.h"

void kdr_mblbp_integral(const kdr_image* patch, int32_t rows, int32_t cols, int32_t* values,
                        int32_t* integral) {
  const int32_t stride = patch->stride > 0 ? patch->stride : cols;
  for (int32_t r = 0; r < rows; ++r) {
    for (int32_t c = 0; c < cols; ++c) values[r * cols + c] = patch->data[r * stride + c];
  }
  const int32_t ic = cols + 1;
  for (int32_t c = 0; c < ic; ++c) integral[c] = 0;
  for (int32_t r = 0; r < rows; ++r) {
    int32_t row_sum = 0;
    integral[(r + 1) * ic] = 0;
    for (int32_t c = 0; c < cols; ++c) {
      row_sum += values[r * cols + c];
      integral[(r + 1) * ic + c + 1] = integral[r * ic + c + 1] + row_sum;
    }
  }
}

uint8_t kdr_mblbp_code(const int32_t* integral, int32_t integral_cols, const kdr_mblbp_learner& l) {
  // Reads the sum of all pixels above and left of grid corner (i, j). The grid must fit: x + 3w
  // may reach at most integral_cols - 1.
  auto at = [&](int32_t i, int32_t j) {
    return integral[(l.y + i * l.h) * integral_cols + l.x + j * l.w];
  };
  int32_t s[3][3];
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) {
      s[i][j] = at(i, j) + at(i + 1, j + 1) - at(i, j + 1) - at(i + 1, j);
    }
  }
  const int32_t centre = s[1][1];
  const int32_t ring[8] = {s[0][0], s[0][1], s[0][2], s[1][2], s[2][2], s[2][1], s[2][0], s[1][0]};
  uint8_t code = 0;
  // The comparison is strict, so a flat patch gives 0, while a ramp rising to the right sets bits
  // 2, 3 and 4: 0x1C.
  for (int k = 0; k < 8; ++k) code |= static_cast<uint8_t>((ring[k] > centre) << k);
  return code;
}

int32_t kdr_mblbp_sum(const int32_t* integral, int32_t integral_cols,
                      const kdr_mblbp_learner* learners, int32_t count) {
  int32_t sum = 0;
  for (int32_t i = 0; i < count; ++i) {
    sum += learners[i].scores[kdr_mblbp_code(integral, integral_cols, learners[i])];
  }
  return sum;
}
