// The process-wide device mutex: device creation and release in every context run one at a time.
#pragma once

#include <mutex>

namespace varkon {

// Plain, not recursive: nothing that holds it calls back into a context.
std::mutex& DeviceMutex();

}  // namespace varkon
