// SwitchToThread: yields the processor to another ready thread.
#pragma once

#include "platform/base/windows_types.h"

// TRUE when another thread ran; FALSE when none was ready.
BOOL WINAPI SwitchToThread();
