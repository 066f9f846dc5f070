// Default configurations of the library's modules and the checks every module applies
// to the config it is created with.
#ifndef FACE_ATTRIBUTES_KDR_CONFIG_H_
#define FACE_ATTRIBUTES_KDR_CONFIG_H_

#include <cstdint>

#include "face_attributes/kdr_types.h"

int32_t kdr_face_detection_get_default_config(kdr_config* config);

// The configs that the blink, eye and smile modules take when created without one.
const kdr_config* kdr_blink_default_config();
const kdr_config* kdr_eye_default_config();
const kdr_config* kdr_smile_default_config();

// The version and option-word checks of a module's inner create step. A refused config
// gives -2 after an exception line naming `function` with the line of the failed check.
int32_t kdr_check_module_config(const kdr_config* config, const char* function, int version_line,
                                int options_line);

#endif  // FACE_ATTRIBUTES_KDR_CONFIG_H_
