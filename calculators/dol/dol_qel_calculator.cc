// DolQelCalculator: the parameter source of the two-exposure HDR merge.
#include <string>

#include "calculators/calculator_registry.h"
#include "contrib/wexol/qel_interface_base.h"

namespace varkon {

class DolQelCalculator : public QelInterfaceBase {
 public:
  // "d_ml" and "outofbounds" are declared with two entries, and Open brings them to 32.
  // "smoothed_short_valid" is a boolean, while the other switches are the numbers 0 and 1, so
  // readers must use the matching type.
  static inline const std::string kContract = QelContract(R"(
    "black_level": [0, 0, 0, 0], "bpp_sensor": 12, "d_ml": [256, 256],
    "deghost_bias": 108, "deghost_coeff": 28,
    "etr_bias": [0, 0, 0, 0], "etr_bias_user": [0, 0, 0, 0], "etr_estim_enable": 1,
    "etr_slope": [640, 640, 640, 640], "etr_slope_user": [640, 640, 640, 640],
    "is_first_frame": 1, "is_steady_state": 0, "log_downscale_ratio": 2,
    "outofbounds": [1, 1],
    "long_saturation_bias": 2048, "long_saturation_coeff": 64, "long_saturation_full": 2048,
    "long_saturation_tracking": 1, "long_saturation_transition": 16,
    "max_use_long": 128, "min_use_long": 0, "pedestal_out": 2048,
    "short_denoise_power": 128, "short_is_invalid": 0,
    "smthnrm_bias": [0, 0, 0, 0], "smthnrm_bias_user": [0, 0, 0, 0],
    "smthnrm_slope": [640, 640, 640, 640], "smthnrm_slope_user": [640, 640, 640, 640],
    "smoothed_short_valid": false,
    "update_coeff": 64, "update_limit": 128, "use_shrt_smth_for_dist": 0,
    "wb_gains": [4096, 4096, 4096, 4096], "wb_gains_prev": [4096, 4096, 4096, 4096])");

  DolQelCalculator()
      : QelInterfaceBase("parameters@dol_lite_1_0", "[dol_qel_parameter]",
                         {"etr_bias", "etr_slope", "smthnrm_bias", "smthnrm_slope", "d_ml",
                          "outofbounds", "is_steady_state"}) {}

  Status Open(Interface* interface) override {
    // Widening comes before the base class opens, so that it already meets lists of 32, the length
    // TrackSaturation takes for "d_ml". A shorter list is filled from its first value, so {0, 1}
    // becomes 32 zeros; a list of 32 is left alone.
    WidenListInput(interface, "d_ml", 32);
    WidenListInput(interface, "outofbounds", 32);
    return QelInterfaceBase::Open(interface);
  }

  Status Process(Interface* interface) override {
    // The restart has to precede the base class's Process: a frame flagged as first must itself
    // get the reread tuning values, not the frame after it.
    RestartOnFirstFrame(interface);
    return QelInterfaceBase::Process(interface);
  }
};

VARKON_REGISTER_CALCULATOR(DolQelCalculator);

}  // namespace varkon
