// Diagnostic output of the library: exception lines and message lines, with two
// library-wide callbacks that module creation installs from its config.
#ifndef FACE_ATTRIBUTES_KDR_LOG_H_
#define FACE_ATTRIBUTES_KDR_LOG_H_

#include <cstdint>

#include "face_attributes/kdr_types.h"

// Each non-null callback of the config replaces the installed one; -3 for a null config.
int32_t kdr_log_set_externals_from_config(const kdr_config* config);

// Emits "[function:line] KDR_EXCEPTION(name of code) detail" and returns the code, so that
// a failure site can read `return kdr_log_exception(...)`.
int32_t kdr_log_exception(const char* function, int line, int32_t code, const char* detail);

// A printf-style message line; dropped without a message callback.
void kdr_log_message(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Puts both callbacks back to none (for tests that install their own).
void kdr_log_reset_externals();

#endif  // FACE_ATTRIBUTES_KDR_LOG_H_
