#include "device/device_mutex.h"

namespace varkon {
namespace {
// Constant-initialised, so it exists before any export can be called.
constinit std::mutex g_device_mutex;
}  // namespace

std::mutex& DeviceMutex() { return g_device_mutex; }

}  // namespace varkon
