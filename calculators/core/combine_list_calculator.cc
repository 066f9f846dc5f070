// CombineListCalculator: "combined" is "list_0" followed by "list_1".
//
// Ports: inputs "list_0", "list_1" (lists of numbers, default empty); output "combined".
// Example node:
//   {"tag": "all_boxes", "type": "varkon::CombineListCalculator"}
#include <memory>
#include <vector>

#include "calculators/calculator_base.h"
#include "calculators/calculator_registry.h"
#include "framework/make_status.h"
#include "framework/port_binder.h"

namespace varkon {

// Binds its ports once in SetupInterface; Process never fails.
class CombineListCalculator : public CalculatorBase {
 public:
  static constexpr const char* kContract =
      R"({"inputs": {"list_0": [], "list_1": []}, "outputs": {"combined": []}})";

  Status SetupInterface(Interface* interface) override {
    return binder_.Bind(interface, "combine_list_calculator.inf");
  }

  Status Open(Interface* /*interface*/) override {
    for (const std::shared_ptr<DataPacket>* slot : {&list_0_, &list_1_, &combined_}) {
      if (*slot == nullptr || !(*slot)->IsList()) {
        return MakeStatus<StatusCode::kInvalidConfiguration>(
            "CombineListCalculator needs the list ports list_0, list_1 and combined");
      }
    }
    return Status();
  }

  Status Process(Interface* /*interface*/) override {
    // Built apart, so that an input sharing its value with the output is read whole.
    std::vector<double> combined = *list_0_->list_value;
    combined.insert(combined.end(), list_1_->list_value->begin(), list_1_->list_value->end());
    *combined_->list_value = std::move(combined);
    return Status();
  }

 private:
  std::shared_ptr<DataPacket> list_0_, list_1_, enable_, combined_;
  PortBinder binder_{"list_0 , list_1 , enable , combined", &list_0_, &list_1_, &enable_,
                     &combined_};
};

VARKON_REGISTER_CALCULATOR(CombineListCalculator);

}  // namespace varkon
