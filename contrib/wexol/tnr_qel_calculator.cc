// TnrQelCalculator: the parameter source of the noise reduction. With a tuning file the first
// frame passes "is_first_frame" on and every later one passes 0, so the stages adapt; without
// one (driver mode) the value passes through and a 1 restarts the frame count.
#include <string>

#include "calculators/calculator_registry.h"
#include "contrib/wexol/qel_interface_base.h"
#include "logging/log.h"

namespace varkon {

class TnrQelCalculator : public QelInterfaceBase {
 public:
  static inline const std::string kContract = QelContract(R"(
    "update_coeff": 0, "update_limit": 0,
    "d_ml": [32], "d_slopes": [4095], "d_top": [0], "outofbounds": [0],
    "radial_start": 0, "radial_coeff": 0, "frame_center_y": 0, "frame_center_x": 0,
    "r_coeff": 0,
    "is_first_frame": 0, "do_update": 0,
    "coeffs": [0, 0, 0],
    "tune_sensitivity": 39,
    "global_protection": 0, "global_protection_motion_level": 0,
    "global_protection_sensitivity_lut_values": [128, 192, 220],
    "global_protection_sensitivity_lut_slopes": [512, 1170],
    "global_protection_inv_num_pixels": 0,
    "max_recursive_similarity": 10)");

  TnrQelCalculator()
      : QelInterfaceBase("parameters@wexo", "[tnr_qel_parameter]",
                         {"d_ml", "d_slopes", "d_top", "outofbounds", "coeffs"}) {}

  Status Open(Interface* interface) override {
    for (const char* tag : {"d_ml", "d_slopes", "d_top", "outofbounds"}) {
      WidenListInput(interface, tag, 16);
    }
    return QelInterfaceBase::Open(interface);
  }

  Status Process(Interface* interface) override {
    const Status status = QelInterfaceBase::Process(interface);
    const std::shared_ptr<DataPacket> first = interface->Get("is_first_frame");
    if (!first) return status;
    int32_t f = first->AsInt();
    if (tuning_file().empty()) {
      if (f == 1) {
        VARKON_LOG(kLogTrace, "TNR Qel: driver mode, it's first frame, reset QEL frameID");
        RestartFrameCounter();
      }
    } else if (frame_counter() >= 2 && f == 1) {
      VARKON_LOG(kLogWarn,
                 "TNR Qel: ZUT mode, Frame_id:{:d} > 1, but is_first_frame is still 1, clear "
                 "is_first_frame for TNR ZUT mode",
                 frame_counter());
      // A connected run-once node hands over its bool packet.
      if (first->IsBool()) {
        *first->bool_value = false;
      } else if (first->IsNumber()) {
        *first->number_value = 0;
      }
      f = 0;
    }
    VARKON_LOG(kLogTrace, "TNR Qel: frame ID:{:d}, is_first_frame:{:d}", frame_counter(), f);
    return status;
  }
};

VARKON_REGISTER_CALCULATOR(TnrQelCalculator);

}  // namespace varkon
