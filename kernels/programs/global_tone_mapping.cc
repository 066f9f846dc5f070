// The GPU program "global_tone_mapping". Its entries are still to be written; the module lists
// none.
#include "kernels/device/varkon_kernel.h"
