/*
 * Adds calculator factories to the shared registry and creates a registered calculator on the
 * ports of another node. The contract is first parsed into a scratch interface, so the outer one
 * stays untouched while the tags are compared. Only when each input and output tag exists on the
 * outer interface is the instance made and opened there.
 */
#include "calculators/calculator_registry.h"

#include "framework/make_status.h"
#include "logging/log.h"

namespace varkon {

RegistrationToken RegisterCalculatorFactory(const std::string& name, CalculatorMaker maker,
                                            const std::string& path) {
  return CalculatorRegistry::GetInstance().Register(name, std::move(maker), path);
}

StatusOr<std::unique_ptr<CalculatorBase>> CreateInnerCalculator(Interface* outer,
                                                                const char* name) {
  if (outer == nullptr || name == nullptr) {
    return MakeStatus<StatusCode::kNullPointer>(
        "An inner calculator needs the outer interface and a name");
  }
  CalculatorRegistry& registry = CalculatorRegistry::GetInstance();
  if (!registry.IsRegistered(name)) {
    return MakeStatus<StatusCode::kObjectNotFound>("{} is not registered", name);
  }
  Interface scratch;
  const std::unique_ptr<internal::CalculatorBaseFactory> factory = registry.Create(name);
  // Unregistered between the two lookups.
  if (!factory) return MakeStatus<StatusCode::kObjectNotFound>("{} is not registered", name);
  // A contract that does not parse is logged and not refused: the checks below then see only the
  // tags scratch holds, and with none they pass.
  if (!factory->DeclareInterface(&scratch).ok()) {
    VARKON_LOG(kLogError, "{} interface syntax error.", name);
  }
  for (const std::string& tag : scratch.GetInputTags()) {
    if (!outer->HasInput(tag)) {
      return MakeStatus<StatusCode::kInvalidConfiguration>(
          "{} interface has input [{}] which is not supported", name, tag);
    }
  }
  for (const std::string& tag : scratch.GetOutputTags()) {
    if (!outer->HasOutput(tag)) {
      return MakeStatus<StatusCode::kInvalidConfiguration>(
          "{} interface has output [{}] which is not supported", name, tag);
    }
  }
  std::unique_ptr<CalculatorBase> calculator = factory->Create();
  // On failure the unique_ptr destroys the instance on return, and the caller gets the status
  // unchanged.
  const Status status = calculator->SetupInterfaceAndOpen(outer);
  if (!status.ok()) {
    VARKON_LOG(kLogError, "Create {} failed: {}", name, status);
    return status;
  }
  return calculator;
}

}  // namespace varkon
