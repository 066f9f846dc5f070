#include "platform/process/processthreadsapi.h"

#include <sched.h>

// Linux does not tell whether another thread ran; a successful yield counts as one.
BOOL WINAPI SwitchToThread() { return sched_yield() == 0 ? TRUE : FALSE; }
