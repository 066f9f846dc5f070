// Records and result codes shared by every function of the face-attribute library.
#ifndef FACE_ATTRIBUTES_KDR_TYPES_H_
#define FACE_ATTRIBUTES_KDR_TYPES_H_

#include <cstdarg>
#include <cstdint>

// Result codes: 0 success, negative errors.
enum : int32_t {
  kdr_success = 0,
  kdr_err_general = -1,
  kdr_err_not_supported = -2,
  kdr_err_invalid_argument = -3,
  kdr_err_out_of_bound = -4,
  kdr_err_interrupted = -5,
  kdr_err_invalid_status = -6,
  kdr_err_nomem = -7,
  kdr_err_database_full = -8,
};

// Receives a printf format and its arguments.
using kdr_log_callback = void (*)(const char* format, va_list args);

struct kdr_version {
  uint16_t major;
  uint16_t minor;
  uint16_t patch;
};

// Handed to a module's create function; the caller owns it.
struct kdr_config {
  kdr_version version;
  const char* description;
  uint32_t options[4];
  kdr_log_callback message_callback;
  kdr_log_callback exception_callback;
};

struct kdr_point {
  int32_t x;
  int32_t y;
};

struct kdr_rect {
  int32_t left;
  int32_t top;
  int32_t right;
  int32_t bottom;
};

// Pixel formats of kdr_image.
enum : int32_t {
  kdr_format_yuv420 = 0,        // luma plane, then height/2 rows of interleaved chroma pairs
  kdr_format_yuv420_other = 1,  // another chroma layout; only the luma plane is read
  kdr_format_gray = 2,
  kdr_format_rgbx = 3,  // 4 bytes per pixel, bytes 0..2 red, green, blue
  kdr_format_yuyv = 4,  // 2 bytes per pixel, even bytes luma
  kdr_format_nv12 = 5,
  kdr_format_rgb = 6,
  kdr_format_bgr = 7,
};

// An image; the caller owns the record, the library the pixels of an image it created.
struct kdr_image {
  uint8_t* data;
  int32_t size;
  int32_t width;
  int32_t height;
  int32_t format;
  int32_t stride;
  int32_t rotation;
};

struct kdr_eye_detection_result {
  kdr_point left;  // the eye on the image's left side
  kdr_point right;
  int32_t confidence;
};

struct kdr_blink_detection_result {
  int32_t left_score;
  int32_t left_closed;
  int32_t right_score;
  int32_t right_closed;
};

struct kdr_smile_detection_result {
  int32_t score;
  int32_t smiling;
};

struct kdr_skin_tone_result {
  int32_t skin_class;
  float probability0;
  float probability1;
};

#endif  // FACE_ATTRIBUTES_KDR_TYPES_H_
