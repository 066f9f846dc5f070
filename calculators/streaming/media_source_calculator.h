// MediaSource and MediaDrain: the frame endpoint interfaces. The graph loader offers the
// unconnected frame inputs of a MediaSource as graph inputs and the unconnected frame
// outputs of a MediaDrain as graph outputs; it only tests the calculator's type.
#pragma once

#include "calculators/calculator_base.h"

namespace varkon {

class MediaSource : public virtual CalculatorBase {};

class MediaDrain : public virtual CalculatorBase {};

}  // namespace varkon
