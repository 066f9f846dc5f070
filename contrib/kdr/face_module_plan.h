// FaceModulePlan: which face-attribute modules run for one face visit.
#pragma once

#include <cstdint>

namespace varkon {

struct FaceModulePlan {
  bool eyes = false;
  bool blink = false;
  bool smile = false;
  bool skin = false;
};

// `toggle`: 1 eyes, 2 blink, 4 smile, 8 skin tone. Eyes the eye module vetoed
// (confidence -1) feed no other module; skin tone runs when the visit counter is a multiple
// of the rate, and never for a rate of 0.
inline FaceModulePlan PlanFaceModules(uint32_t toggle, int32_t eye_confidence, uint32_t counter,
                                      uint32_t rate) {
  const bool plausible = eye_confidence != -1;
  return {(toggle & 1) != 0, (toggle & 2) != 0 && plausible, (toggle & 4) != 0 && plausible,
          (toggle & 8) != 0 && plausible && rate != 0 && counter % rate == 0};
}

}  // namespace varkon
