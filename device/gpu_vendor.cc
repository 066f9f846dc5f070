#include "device/gpu_vendor.h"

namespace varkon {

uint16_t GpuVendorId() { return static_cast<uint16_t>(VARKON_GPU_VENDOR_ID); }

}  // namespace varkon
