// MemoryFormatToString: the text name of a memory object's format, for file names and
// messages.
#pragma once

#include <string>

#include "memory/memory_object.h"

namespace varkon {

std::string MemoryFormatToString(const MemoryObject& memory);

}  // namespace varkon
