// The calculator registry: factories of calculator classes by registered name, and the
// creation of inner calculators on another node's ports.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "calculators/calculator_base.h"
#include "framework/function_registry.h"
#include "framework/interface.h"
#include "framework/statusor.h"

namespace varkon {

namespace internal {

// Knows one calculator class: declares its ports and makes instances.
class CalculatorBaseFactory {
 public:
  virtual ~CalculatorBaseFactory() = default;
  virtual Status DeclareInterface(Interface* interface) = 0;
  virtual std::unique_ptr<CalculatorBase> Create() = 0;
};

// X provides its contract text as a static kContract.
template <typename X, typename = void>
class CalculatorBaseFactoryFor : public CalculatorBaseFactory {
 public:
  Status DeclareInterface(Interface* interface) override {
    return interface->ParseConfig(X::kContract);
  }
  // Value-initialised: members without an initialiser start at zero.
  std::unique_ptr<CalculatorBase> Create() override { return std::make_unique<X>(); }
};

template <typename X>
std::unique_ptr<CalculatorBaseFactory> MakeCalculatorFactory() {
  return std::make_unique<CalculatorBaseFactoryFor<X>>();
}

}  // namespace internal

using CalculatorRegistry = FunctionRegistry<std::unique_ptr<internal::CalculatorBaseFactory>>;
using CalculatorMaker = CalculatorRegistry::Function;

RegistrationToken RegisterCalculatorFactory(const std::string& name, CalculatorMaker maker,
                                            const std::string& path);

// A registered calculator created and opened on the ports of the outer node. OBJECT_NOT_FOUND
// for an unknown name, INVALID_CONFIGURATION when its contract has a port the outer node
// lacks (feedbacks are not compared).
StatusOr<std::unique_ptr<CalculatorBase>> CreateInnerCalculator(Interface* outer, const char* name);

}  // namespace varkon

// Registers varkon::<Class> at load; the token lives until process exit.
#define VARKON_REGISTER_CALCULATOR(Class)                                    \
  static const ::varkon::RegistrationToken varkon_calculator_token_##Class = \
      ::varkon::RegisterCalculatorFactory(                                   \
          "varkon::" #Class, &::varkon::internal::MakeCalculatorFactory<Class>, __FILE__)
