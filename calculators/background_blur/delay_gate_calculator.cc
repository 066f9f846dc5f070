// DelayGateCalculator: republishes the flag held by the feedback "feedback_allow" as the
// ordinary output "allow", so that a decision taken late in frame n drives gates early in
// frame n + 1. Until a value is fed back, "allow" is false.
//   {"tag": "dg_seg", "type": "varkon::DelayGateCalculator"}
//   flow: {"from": "skip:enable_segnet", "to": "dg_seg:feedback_allow"}
#include <memory>

#include "calculators/calculator_base.h"
#include "calculators/calculator_registry.h"
#include "framework/interface.h"

namespace varkon {
namespace {

class DelayGateCalculator : public CalculatorBase {
 public:
  static constexpr const char* kContract = R"({
    "feedbacks": {"feedback_allow": false},
    "inputs": {},
    "outputs": {"allow": false}
  })";

  Status Process(Interface* interface) override {
    const bool allow = interface->Get("feedback_allow")->AsBool();
    const std::shared_ptr<DataPacket> out = interface->Get("allow");
    if (out && out->bool_value) *out->bool_value = allow;
    return Status();
  }
};

VARKON_REGISTER_CALCULATOR(DelayGateCalculator);

}  // namespace
}  // namespace varkon
