// COM helper calls: StringFromGUID2.
#pragma once

#include "platform/base/windows_types.h"

using OLECHAR = WCHAR;
using LPOLESTR = OLECHAR*;
using REFGUID = const GUID&;

// Writes "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" (upper-case hex) and its NUL. Returns the
// characters written, NUL included (39), or 0 when `max_chars` is too small.
int StringFromGUID2(REFGUID guid, LPOLESTR text, int max_chars);
