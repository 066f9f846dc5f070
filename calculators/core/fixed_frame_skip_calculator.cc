// FixedFrameSkipCalculator: opens "allow" on every interval-th frame; "reset" restarts the
// count, and the first frame after Open or a reset is allowed.
//
// Ports: inputs "interval" (number, truncated; 0 or 1 allows every frame) and "reset"
// (bool, consumed: set back to false); output "allow" (bool). Example node, with its
// interval preset among the graph's inputs:
//   "calculators": [{"tag": "skip", "type": "varkon::FixedFrameSkipCalculator"}],
//   "inputs": {"skip:interval": 3}
#include <cstdint>
#include <memory>

#include "calculators/calculator_base.h"
#include "calculators/calculator_registry.h"

namespace varkon {

// Never fails. Holds the port packets from Open, so it sees values written into them
// directly.
class FixedFrameSkipCalculator : public CalculatorBase {
 public:
  static constexpr const char* kContract = R"({
    "inputs": {
      "interval": 0,
      "reset": false,
    },
    "outputs": {"allow": true}
  })";

  Status Open(Interface* interface) override {
    counter_ = 0;
    interval_ = interface->Get("interval");
    reset_ = interface->Get("reset");
    allow_ = interface->Get("allow");
    return Status();
  }

  Status Process(Interface* /*interface*/) override {
    // A negative interval wraps to a huge one: only the first frame passes.
    const uint64_t interval = static_cast<uint64_t>(interval_->AsInt64());
    if (reset_->AsBool()) {
      counter_ = 0;
      // One request resets once.
      if (reset_->bool_value) *reset_->bool_value = false;
    }
    bool allow = true;
    if (interval > 1) {
      allow = counter_ % interval == 0;
      ++counter_;
    }
    if (allow_->bool_value) *allow_->bool_value = allow;
    return Status();
  }

 private:
  uint64_t counter_ = 0;
  std::shared_ptr<DataPacket> interval_;
  std::shared_ptr<DataPacket> reset_;
  std::shared_ptr<DataPacket> allow_;
};

VARKON_REGISTER_CALCULATOR(FixedFrameSkipCalculator);

}  // namespace varkon
