// ReadBoundedFile: the whole content of a regular file that is not larger than a limit.
#pragma once

#include <cstdint>
#include <string>

#include "framework/statusor.h"

namespace varkon {

// Only regular files are read (a FIFO would block for ever, a device could never end), and
// never more than `limit` bytes: the size a file reports is not trusted, so a file that grows
// while it is read is refused as well. -4 for a path that is not a regular file, -7 for a file
// larger than the limit or one that cannot be read.
StatusOr<std::string> ReadBoundedFile(const std::string& path, uint64_t limit);

}  // namespace varkon
