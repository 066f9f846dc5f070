// GateCalculator and DirectGateCalculator: gates that pass their "allow" input on and
// output its negation as "disallow".
#pragma once

#include "calculators/core/gate.h"

namespace varkon {

// Ports: in-out "allow" (bool, true), inputs "rule" ("keep", "clear" or "custom") and
// "custom_config" (JSON text: {"node:port": "keep" or anything else for clear}); output
// "disallow". Open reads the rule and appends the custom entries; Process never fails.
// Example node:
//   {"tag": "gate", "type": "varkon::GateCalculator"}
class GateCalculator : public virtual Gate {
 public:
  static constexpr const char* kContract = R"({
    "inputs": {"allow": true, "rule": "keep", "custom_config": "{}"},
    "outputs": {"allow": true, "disallow": false}
  })";

  Status Open(Interface* interface) override;
  Status Process(Interface* interface) override;
  Status Close(Interface* interface) override;
};

// Flows into it are ordering edges, unlike flows into a plain gate.
class DirectGateCalculator : public DirectGate, public GateCalculator {
 public:
  static constexpr const char* kContract = GateCalculator::kContract;
};

// Writes into a bool packet's value, which every packet sharing it sees; other kinds stay.
void WriteBool(DataPacket& packet, bool value);

}  // namespace varkon
