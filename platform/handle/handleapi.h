// CloseHandle, and the NT handles of the stand-ins: duplicated file descriptors.
#pragma once

#include "platform/base/windows_types.h"

// Closes a handle made by a stand-in; FALSE for any other value.
BOOL WINAPI CloseHandle(HANDLE handle);

namespace varkon::platform {

// A new handle over a duplicate of the descriptor, counted as a live "HANDLE" until closed;
// null when the descriptor cannot be duplicated. The handle's value is the new descriptor, so
// the Level Zero driver can map it.
HANDLE DuplicateDescriptorAsHandle(int fd);
// The descriptor behind a handle made here and not yet closed; -1 otherwise.
int DescriptorOfHandle(HANDLE handle);

}  // namespace varkon::platform
