/*
 * Holds one constant configuration per module, each with the library version and zeroed option
 * words, hands them out by copy or by pointer, and checks a caller's configuration against that
 * same version.
 */
#include "face_attributes/kdr_config.h"

#include "face_attributes/kdr_log.h"

namespace {

constexpr kdr_version kVersion{1, 6, 0};

// The zeroed option words pass kdr_check_module_config, so a default is never refused.
constexpr kdr_config MakeDefault(const char* description) {
  return kdr_config{kVersion, description, {0, 0, 0, 0}, nullptr, nullptr};
}

constexpr kdr_config kFaceDefault = MakeDefault("KDR-1.6.0-none-d-0-FD-2.12");
constexpr kdr_config kBlinkDefault = MakeDefault("KDR-1.6.0-none-d-0-BD-1.4");
constexpr kdr_config kEyeDefault = MakeDefault("KDR-1.6.0-none-d-0-ED-1.6");
constexpr kdr_config kSmileDefault = MakeDefault("KDR-1.6.0-none-d-0-SD-1.8");

}  // namespace

int32_t kdr_face_detection_get_default_config(kdr_config* config) {
  if (config == nullptr) {
    return kdr_log_exception("kdr_face_detection_get_default_config", 64, kdr_err_invalid_argument,
                             "config != nullptr");
  }
  *config = kFaceDefault;
  return kdr_success;
}

const kdr_config* kdr_blink_default_config() { return &kBlinkDefault; }
const kdr_config* kdr_eye_default_config() { return &kEyeDefault; }
const kdr_config* kdr_smile_default_config() { return &kSmileDefault; }

int32_t kdr_check_module_config(const kdr_config* config, const char* function, int version_line,
                                int options_line) {
  // config is read at once and must not be null. All three parts must match: 1.6.1 is refused just
  // like 2.0.0.
  const kdr_version& v = config->version;
  if (v.major != kVersion.major || v.minor != kVersion.minor || v.patch != kVersion.patch) {
    return kdr_log_exception(function, version_line, kdr_err_not_supported, "");
  }
  const uint32_t* o = config->options;
  // A 1 in word 2 needs a nonzero word 0, and word 3 depends on word 1 likewise: {0, 0, 1, 0} is
  // refused, {1, 0, 1, 0} passes.
  if ((o[0] == 0 && o[2] == 1) || (o[1] == 0 && o[3] == 1)) {
    return kdr_log_exception(function, options_line, kdr_err_not_supported, "");
  }
  return kdr_success;
}
