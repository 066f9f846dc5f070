// Gate and DirectGate: the flow-control bases that the runtime recognises by type, with
// the rule applied to the outputs of the nodes directly behind a gate when they are skipped.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "calculators/calculator_base.h"

namespace varkon {

enum class GateRule : uint32_t { kKeep = 0, kClear = 1, kCustom = 2 };

// One entry of a custom rule: a port of a node behind the gate, kept or cleared.
struct GatePortRule {
  std::string node;
  std::string port;
  GateRule rule = GateRule::kKeep;
};

// Filled by Open, read by the calculator node's gate setup; Close empties the custom rules
// and leaves the rule.
class Gate : public CalculatorBase {
 public:
  GateRule rule() const { return rule_; }
  const std::vector<GatePortRule>& custom_rules() const { return custom_rules_; }

 protected:
  GateRule rule_ = GateRule::kKeep;
  std::vector<GatePortRule> custom_rules_;
};

// A gate whose incoming flows order it like any other node.
class DirectGate : public virtual Gate {};

}  // namespace varkon
