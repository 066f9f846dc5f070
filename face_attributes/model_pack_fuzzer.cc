// libFuzzer target of the model-pack reader: any bytes are refused or read into a model
// that passes validation.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "face_attributes/kdr_model_pack.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::unique_ptr<kdr_model> model = std::make_unique<kdr_model>();
  char why[256];
  if (kdr_model_pack_read(data, size, model.get(), why, sizeof why) == 0 &&
      kdr_model_validate(model.get(), nullptr, 0) != 0) {
    std::abort();
  }
  return 0;
}
