/*
 * Runs SetupInterface, then Open, and returns the first failure it meets.
 */
#include "calculators/calculator_base.h"

#include "framework/statusor.h"

namespace varkon {

Status CalculatorBase::SetupInterfaceAndOpen(Interface* interface) {
  VARKON_RETURN_IF_ERROR(SetupInterface(interface));
  return Open(interface);
}

}  // namespace varkon
