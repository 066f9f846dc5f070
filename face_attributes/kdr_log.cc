/*
 * Formats diagnostics and hands them to two process-wide callbacks, one for exceptions and one for
 * messages. Without a callback, exception lines go to standard output and messages are dropped.
 */
#include "face_attributes/kdr_log.h"

#include <atomic>
#include <cstdio>

#include "face_attributes/kdr_error.h"

namespace {

// Written while a module is created, read by every handle: atomics, so that modules made
// on one thread and used on another never race on them.
std::atomic<kdr_log_callback> g_message_callback{nullptr};
std::atomic<kdr_log_callback> g_exception_callback{nullptr};

constexpr char kExceptionFormat[] = "[%s:%d] KDR_EXCEPTION(%s) %s";

void ForwardToCallback(kdr_log_callback callback, const char* format, ...) {
  va_list args;
  va_start(args, format);
  callback(format, args);
  va_end(args);
}

}  // namespace

int32_t kdr_log_set_externals_from_config(const kdr_config* config) {
  if (config == nullptr) return kdr_err_invalid_argument;
  // A null entry keeps the callback installed earlier, so a config cannot clear one;
  // kdr_log_reset_externals does that.
  if (config->message_callback != nullptr) g_message_callback = config->message_callback;
  if (config->exception_callback != nullptr) g_exception_callback = config->exception_callback;
  return kdr_success;
}

void kdr_log_reset_externals() {
  g_message_callback = nullptr;
  g_exception_callback = nullptr;
}

int32_t kdr_log_exception(const char* function, int line, int32_t code, const char* detail) {
  const char* name = kdr_error_name(code);
  if (detail == nullptr) detail = "";
  // Loaded once, so a change from another thread cannot come between the null test and the call.
  if (const kdr_log_callback callback = g_exception_callback.load(); callback != nullptr) {
    ForwardToCallback(callback, kExceptionFormat, function, line, name, detail);
  } else {
    char buffer[1024];
    // Longer lines are cut to 1023 characters.
    std::snprintf(buffer, sizeof buffer, kExceptionFormat, function, line, name, detail);
    std::printf("%s\n", buffer);
  }
  return code;
}

void kdr_log_message(const char* format, ...) {
  const kdr_log_callback callback = g_message_callback.load();
  if (callback == nullptr) return;
  va_list args;
  va_start(args, format);
  callback(format, args);
  va_end(args);
}
