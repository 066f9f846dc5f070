// The create sequence shared by the blink, eye and smile modules: handle allocation,
// config checks, core creation, config copy and callback installation, with the exception
// lines of each step.
#ifndef FACE_ATTRIBUTES_KDR_MODULE_H_
#define FACE_ATTRIBUTES_KDR_MODULE_H_

#include <cstdint>

#include "face_attributes/kdr_alloc.h"
#include "face_attributes/kdr_config.h"
#include "face_attributes/kdr_log.h"
#include "face_attributes/kdr_types.h"

// Function names, source lines and details of one module's create lines.
struct kdr_module_lines {
  const char* create;
  int null_line;
  int alloc_line;
  const char* alloc_detail;
  const char* inner;
  int version_line;
  int options_line;
  int core_line;
  const char* core_detail;
  int inner_line;
  const char* inner_detail;
  int callbacks_line;
};

// `Handle` is a plain record with `version`, `description` and `core` members; `make_core`
// returns the core or null, `free_core` releases one. On failure *out is null.
template <typename Handle, typename MakeCore, typename FreeCore>
int32_t kdr_create_module(const kdr_config* config, const kdr_config* fallback,
                          const kdr_module_lines& lines, Handle** out, MakeCore make_core,
                          FreeCore free_core) {
  if (out == nullptr)
    return kdr_log_exception(lines.create, lines.null_line, kdr_err_invalid_argument, "");
  *out = nullptr;
  auto* self = static_cast<Handle*>(kdr_calloc(1, sizeof(Handle)));
  if (self == nullptr) {
    return kdr_log_exception(lines.create, lines.alloc_line, kdr_err_nomem, lines.alloc_detail);
  }
  const kdr_config* self_config = config != nullptr ? config : fallback;
  int32_t code =
      kdr_check_module_config(self_config, lines.inner, lines.version_line, lines.options_line);
  if (code == kdr_success) {
    self->core = make_core(self_config);
    if (self->core == nullptr) {
      code = kdr_log_exception(lines.inner, lines.core_line, kdr_err_nomem, lines.core_detail);
    }
  }
  if (code == kdr_success) {
    self->version = self_config->version;
    self->description = self_config->description;
    code = kdr_log_set_externals_from_config(self_config);
    if (code != kdr_success) {
      kdr_log_exception(lines.create, lines.callbacks_line, code,
                        "from kdr_log_set_externals_from_config(self_config)");
    }
  } else {
    kdr_log_exception(lines.create, lines.inner_line, code, lines.inner_detail);
  }
  if (code != kdr_success) {
    if (self->core != nullptr) free_core(self->core);
    kdr_free(self);
    return code;
  }
  *out = self;
  return kdr_success;
}

#endif  // FACE_ATTRIBUTES_KDR_MODULE_H_
