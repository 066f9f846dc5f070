// CalculatorHarness: one calculator created by its registered name on an interface of its
// own contract, opened and processed by the test.
#pragma once

#include <memory>
#include <string_view>

#include "calculators/calculator_registry.h"
#include "framework/make_status.h"

namespace varkon::testing {

struct CalculatorHarness {
  // Declares the ports and creates the calculator; Open is left to the test.
  Status Create(std::string_view name) {
    std::unique_ptr<internal::CalculatorBaseFactory> factory =
        CalculatorRegistry::GetInstance().Create(name);
    if (!factory) return MakeStatus<StatusCode::kObjectNotFound>("{} is not registered", name);
    VARKON_RETURN_IF_ERROR(factory->DeclareInterface(&interface));
    calculator = factory->Create();
    return Status();
  }
  Status CreateAndOpen(std::string_view name) {
    VARKON_RETURN_IF_ERROR(Create(name));
    return calculator->SetupInterfaceAndOpen(&interface);
  }
  Status Process() { return calculator->Process(&interface); }
  DataPacket& Port(std::string_view tag) { return *interface.Get(tag); }

  Interface interface;
  std::unique_ptr<CalculatorBase> calculator;
};

}  // namespace varkon::testing
