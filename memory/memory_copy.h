// CopyMemory: a host copy between two blocks whose pitches may differ.
#pragma once

#include "memory/memory.h"

namespace varkon {

// Equal stride lists, or a block without strides: the smaller size in one piece.
// Otherwise row by row through the slices of both sides in step, each row the smaller
// of the two row pitches; a row is cut where either block ends, so nothing outside the
// two sizes is touched. Reports nothing; zero pitches copy nothing.
void CopyMemory(const Memory& source, const Memory& destination);

}  // namespace varkon
