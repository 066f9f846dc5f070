// One-time initialisation: INIT_ONCE with the synchronous begin/complete pair.
#pragma once

#include "platform/base/windows_types.h"

union INIT_ONCE {
  PVOID Ptr;
};
using PINIT_ONCE = INIT_ONCE*;
using LPINIT_ONCE = INIT_ONCE*;

inline constexpr INIT_ONCE INIT_ONCE_STATIC_INIT = {nullptr};
// InitOnceComplete: the attempt failed; the next caller of InitOnceBeginInitialize tries.
inline constexpr DWORD INIT_ONCE_INIT_FAILED = 0x4;
// The low bits of a context are taken by the state and must be zero.
inline constexpr DWORD INIT_ONCE_CTX_RESERVED_BITS = 2;

// Only the synchronous form (flags 0). *pending is TRUE when the caller is to initialise
// and then call InitOnceComplete; FALSE when initialisation is done and *context (may be
// null) holds its context. Callers arriving while an attempt runs block until it ends.
BOOL InitOnceBeginInitialize(LPINIT_ONCE init_once, DWORD flags, PBOOL pending, LPVOID* context);
// Ends the attempt begun by InitOnceBeginInitialize. FALSE when no attempt is running,
// for unknown flags, a context with reserved bits set, or a context with a failure.
BOOL InitOnceComplete(LPINIT_ONCE init_once, DWORD flags, LPVOID context);
