// CasQelCalculator: the parameter source of the contrast-adaptive sharpening; "nm_lut" is the
// value the sharpener adapts from frame to frame.
#include <string>

#include "calculators/calculator_registry.h"
#include "contrib/wexol/qel_interface_base.h"

namespace varkon {

class CasQelCalculator : public QelInterfaceBase {
 public:
  // The defaults agree with those in ZeCasliteCalculator's contract, which has no "upscale150" or
  // "yuv420_format". "nm_lut" holds sixteen entries, as many as kNoiseTableSize gives the
  // sharpener's table.
  static inline const std::string kContract = QelContract(R"(
    "alfa_os": 0, "alfa_us": 13, "apu_alpha_limit": 128, "apu_alpha_power": 164,
    "is_first_frame": 1, "kernel1": 6384, "kernel7": [1, 19, 28, 4, 28, 19, 1],
    "nm_lut": [2, 32, 105, 129, 135, 116, 106, 105, 101, 91, 70, 63, 55, 52, 33, 2],
    "os_us_delta_compression_factor": 75, "os_us_delta_compression_threshold": 124,
    "sharpening_power_edges": 32, "signal_metric_low_th": 30, "signal_metric_slope": 21,
    "texture_low_th": 4, "texture_noise_regulator": 6, "texture_slope": 35,
    "upscale150": 1, "yuv420_format": 1)");

  CasQelCalculator()
      : QelInterfaceBase("parameters@cas_lite_1_0", "[cas_qel_parameter]", {"nm_lut"}) {}

  Status Process(Interface* interface) override {
    // Has to come before the base Process so that this same frame reads the tuning file again:
    // with is_first_frame at 1, a file rewritten from alfa_us=20 to 21 shows 21 at once.
    RestartOnFirstFrame(interface);
    return QelInterfaceBase::Process(interface);
  }
};

VARKON_REGISTER_CALCULATOR(CasQelCalculator);

}  // namespace varkon
