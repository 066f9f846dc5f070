// Two's-complement 32-bit arithmetic: the library's fixed-point formulas are defined on
// int32 values and must give the same bits for any input, without undefined behaviour.
#ifndef FACE_ATTRIBUTES_KDR_WRAP_H_
#define FACE_ATTRIBUTES_KDR_WRAP_H_

#include <cstdint>

inline int32_t kdr_wadd(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}
inline int32_t kdr_wsub(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}
inline int32_t kdr_wmul(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) * static_cast<uint32_t>(b));
}
// Truncating division; the one overflowing quotient (INT32_MIN / -1) wraps.
inline int32_t kdr_wdiv(int32_t a, int32_t b) { return b == -1 ? kdr_wsub(0, a) : a / b; }
inline int32_t kdr_wmod(int32_t a, int32_t b) { return b == -1 ? 0 : a % b; }

#endif  // FACE_ATTRIBUTES_KDR_WRAP_H_
