/*
 * Turns a result code into the spelling of its constant, for use in messages.
 */
#include "face_attributes/kdr_error.h"

#include "face_attributes/kdr_types.h"

const char* kdr_error_name(int32_t code) {
  switch (code) {
    case kdr_success:
      return "kdr_success";
    case kdr_err_general:
      return "kdr_err_general";
    case kdr_err_not_supported:
      return "kdr_err_not_supported";
    case kdr_err_invalid_argument:
      return "kdr_err_invalid_argument";
    case kdr_err_out_of_bound:
      return "kdr_err_out_of_bound";
    case kdr_err_interrupted:
      return "kdr_err_interrupted";
    case kdr_err_invalid_status:
      return "kdr_err_invalid_status";
    case kdr_err_nomem:
      return "kdr_err_nomem";
    case kdr_err_database_full:
      return "kdr_err_database_full";
    // Codes without a case land here, so the result is never null. The strings are literals, which
    // callers must not free.
    default:
      return "kdr_err_unknown";
  }
}
