// DataSource and DataResult: the value endpoints, one port ("source" or "result") that the
// session writes or reads by graph port name, with one abstract class per value kind.
#pragma once

#include "calculators/calculator_base.h"

namespace varkon {

class DataSource : public virtual CalculatorBase {};
class ListSource : public virtual DataSource {};
class NumberSource : public virtual DataSource {};
class StringSource : public virtual DataSource {};

class DataResult : public virtual CalculatorBase {};
class ListResult : public virtual DataResult {};
class NumberResult : public virtual DataResult {};
class StringResult : public virtual DataResult {};
class BoolResult : public virtual DataResult {};

}  // namespace varkon
