/*
 * Turns an object's format into text through the fmt formatter of MemoryFormat.
 */
#include "memory/memory_format_to_string.h"

#include <fmt/format.h>

namespace varkon {

std::string MemoryFormatToString(const MemoryObject& memory) {
  return fmt::format("{}", memory.format);
}

}  // namespace varkon
