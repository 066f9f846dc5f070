// DynamicCropRefreshTriggerCalculator: lets a "signal" through as "trigger" once enough
// frames have passed since the previous trigger, and warns when one came too late.
//
// Ports: inputs "interval" (frames between triggers), "trigger_window" (tolerance),
// "signal"; output "trigger".
// Example node:
//   {"tag": "refresh", "type": "varkon::DynamicCropRefreshTriggerCalculator",
//    "inputs": {"interval": 30}}
#include <algorithm>
#include <cstdint>

#include "calculators/calculator_base.h"
#include "calculators/calculator_registry.h"
#include "logging/log.h"

namespace varkon {

// A signal triggers when the frames counted since the last trigger reach interval less
// window; interval and window are fixed at Open, each within ±2^60 frames.
class DynamicCropRefreshTriggerCalculator : public CalculatorBase {
 public:
  static constexpr const char* kContract = R"({
    "inputs": {"interval": 0, "trigger_window": 2, "signal": false},
    "outputs": {"trigger": false}
  })";

  ~DynamicCropRefreshTriggerCalculator() override = default;

  Status Open(Interface* interface) override {
    counter_ = 0;
    // Bounded so that their sum and difference stay inside int64.
    interval_ = std::clamp<int64_t>(interface->Get("interval")->AsInt64(), -kBound, kBound);
    window_ = std::clamp<int64_t>(interface->Get("trigger_window")->AsInt64(), -kBound, kBound);
    return Status();
  }

  Status Process(Interface* interface) override {
    *interface->Get("trigger")->bool_value = false;
    const bool signal = interface->Get("signal")->AsBool();
    if (signal && counter_ >= interval_ - window_) {
      if (counter_ > interval_ + window_)
        VARKON_LOG_TAGGED(kLogWarn, "trigger interval {} exceeds the window size!", counter_);
      *interface->Get("trigger")->bool_value = true;
      VARKON_LOG_TAGGED(kLogTrace, "trigger at {}", counter_);
      counter_ = 0;
    } else {
      ++counter_;
    }
    return Status();
  }

 private:
  static constexpr int64_t kBound = int64_t{1} << 60;
  int64_t counter_ = 0;
  int64_t interval_ = 0;
  int64_t window_ = 0;
};

VARKON_REGISTER_CALCULATOR(DynamicCropRefreshTriggerCalculator);

}  // namespace varkon
