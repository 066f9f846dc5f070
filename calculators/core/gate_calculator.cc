#include "calculators/core/gate_calculator.h"

#include <string>

#include "calculators/calculator_registry.h"
#include "framework/make_status.h"
#include "utils/json_text.h"
#include "utils/split_string.h"

namespace varkon {

void WriteBool(DataPacket& packet, bool value) {
  if (packet.IsBool() && packet.bool_value) *packet.bool_value = value;
}

Status GateCalculator::Open(Interface* interface) {
  const std::string rule = interface->Get("rule")->ToString();
  if (rule == "keep") {
    rule_ = GateRule::kKeep;
  } else if (rule == "clear") {
    rule_ = GateRule::kClear;
  } else if (rule == "custom") {
    rule_ = GateRule::kCustom;
  }
  if (rule_ != GateRule::kCustom) return Status();

  StatusOr<Json::Value> config = ParseJson(interface->Get("custom_config")->ToString());
  if (!config.ok()) return config.status();
  if (!config->isObject()) {
    return MakeStatus<StatusCode::kInvalidConfiguration>("Gate custom_config must be an object");
  }
  // Member names come in ascending order.
  for (const std::string& key : config->getMemberNames()) {
    std::vector<std::string> pieces = SplitString(key, ":");
    if (pieces.size() != 2) {
      return MakeStatus<StatusCode::kInvalidConfiguration>("Invalid gate config port {}", key);
    }
    const Json::Value& value = (*config)[key];
    const bool keep = value.isString() && value.asString() == "keep";
    custom_rules_.push_back(
        {std::move(pieces[0]), std::move(pieces[1]), keep ? GateRule::kKeep : GateRule::kClear});
  }
  return Status();
}

Status GateCalculator::Process(Interface* interface) {
  WriteBool(*interface->Get("disallow"), !interface->Get("allow")->AsBool());
  return Status();
}

Status GateCalculator::Close(Interface* /*interface*/) {
  custom_rules_.clear();
  return Status();
}

VARKON_REGISTER_CALCULATOR(GateCalculator);
VARKON_REGISTER_CALCULATOR(DirectGateCalculator);

}  // namespace varkon
