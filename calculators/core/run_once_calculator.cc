// RunOnceCalculator and ManualRunCalculator: direct gates open for the first processed
// frame only; manual run is re-armed by its "reset" input.
//
// Ports: those of the gate; manual run adds input "reset" (bool, consumed: written back to
// false). Example node:
//   {"tag": "once", "type": "varkon::RunOnceCalculator"}
#include "calculators/calculator_registry.h"
#include "calculators/core/gate_calculator.h"

namespace varkon {

namespace {
// Allows once, then holds until re-armed.
bool NextAllow(bool& done) {
  const bool allow = !done;
  done = true;
  return allow;
}

void WriteAllow(Interface* interface, bool allow) {
  WriteBool(*interface->Get("allow"), allow);
  WriteBool(*interface->Get("disallow"), !allow);
}
}  // namespace

// The first Process after every Open allows.
class RunOnceCalculator : public DirectGateCalculator {
 public:
  static constexpr const char* kContract = GateCalculator::kContract;

  Status Open(Interface* interface) override {
    done_ = false;
    return GateCalculator::Open(interface);
  }
  Status Process(Interface* interface) override {
    WriteAllow(interface, NextAllow(done_));
    return Status();
  }

 private:
  bool done_ = false;
};

// Opened with "allow" false, it stays closed until the first reset.
class ManualRunCalculator : public DirectGateCalculator {
 public:
  static constexpr const char* kContract = R"({
    "inputs": {"reset": false, "allow": true, "rule": "keep", "custom_config": "{}"},
    "outputs": {"allow": true, "disallow": false}
  })";

  Status Open(Interface* interface) override {
    done_ = !interface->Get("allow")->AsBool();
    return GateCalculator::Open(interface);
  }
  Status Process(Interface* interface) override {
    DataPacket& reset = *interface->Get("reset");
    if (reset.AsBool()) {
      done_ = false;
      WriteBool(reset, false);
    }
    WriteAllow(interface, NextAllow(done_));
    return Status();
  }

 private:
  bool done_ = false;
};

VARKON_REGISTER_CALCULATOR(RunOnceCalculator);
VARKON_REGISTER_CALCULATOR(ManualRunCalculator);

}  // namespace varkon
