// Names of the library's result codes.
#ifndef FACE_ATTRIBUTES_KDR_ERROR_H_
#define FACE_ATTRIBUTES_KDR_ERROR_H_

#include <cstdint>

const char* kdr_error_name(int32_t code);

#endif  // FACE_ATTRIBUTES_KDR_ERROR_H_
