// The memory records of the noise-reduction stages: a port's memory object (or a fresh one of
// the stage's own) given its format, and the check that a record is fit for a kernel.
#pragma once

#include <string_view>

#include "contrib/utils/ze_kernel_utils.h"
#include "framework/interface.h"
#include "memory/memory_format.h"

namespace varkon {

// The memory of the port `tag` when the interface has one, else a fresh object of `format`
// whose shape alone may change. A port memory whose format is fixed to another keeps it,
// with the warning "Not able to reformat tag {}, format {}".
void BindTagMemory(Interface* interface, ZeMemoryArg& record, std::string_view tag,
                   MemoryFormat format);

// False, with an error-level log naming the fault, for a record without memory, of another
// format, or an NV12 record missing a plane image.
bool CheckTagMemory(const ZeMemoryArg& record, MemoryFormat format);

}  // namespace varkon
