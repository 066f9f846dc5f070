// ToneMappingQelCalculator: the parameter source of the global tone mapping. Nothing adapts,
// so every value is traced on every frame.
#include <string>

#include "calculators/calculator_registry.h"
#include "contrib/wexol/qel_interface_base.h"

namespace varkon {

class ToneMappingQelCalculator : public QelInterfaceBase {
 public:
  static inline const std::string kContract = QelContract(R"(
    "gtm4_a": 2, "gtm4_b": 512, "gtm4_c": 255,
    "gtm4_rgb2yuv": [0.2126, 0.7152, 0.0722, -0.09991, -0.33609, 0.436, 0.615, -0.55861,
                     -0.05639],
    "gtm4_offset_rgb2yuv": [0, 256, 256],
    "gtm4_yuv2rgb": [1.0, 0.0, 1.28033, 1.0, -0.21482, -0.38059, 1.0, 2.12798, 0.0],
    "gtm4_offset_yuv2rgb": [0, 128, 128],
    "compression_gamma": 1000, "input_range_restricted": 1, "output_range_restricted": 1,
    "tm_lut": [0])");

  ToneMappingQelCalculator()
      : QelInterfaceBase("parameters@TM_App", "[tone_mapping_qel_parameter]", {}) {}
};

VARKON_REGISTER_CALCULATOR(ToneMappingQelCalculator);

}  // namespace varkon
