// CalculatorBase: the base of every calculator, with its life-cycle operations.
#pragma once

#include "framework/interface.h"
#include "framework/status.h"

namespace varkon {

// Life cycle: made by its factory (the factory has already declared the node's ports),
// SetupInterfaceAndOpen once, Process once per frame, Clear on request, Close, then
// destruction by the owner. Every operation but Process defaults to success. Usable as a
// virtual base.
class CalculatorBase {
 public:
  virtual ~CalculatorBase() = default;
  virtual Status Open(Interface* /*interface*/) { return Status(); }
  virtual Status Process(Interface* interface) = 0;
  virtual Status Clear(Interface* /*interface*/) { return Status(); }
  virtual Status Close(Interface* /*interface*/) { return Status(); }
  // Binds declared ports before Open; a failure keeps Open from running.
  virtual Status SetupInterface(Interface* /*interface*/) { return Status(); }

  Status SetupInterfaceAndOpen(Interface* interface);
};

}  // namespace varkon
