// The GPU program "jbl_blur". Its entries are still to be written; the module lists none.
#include "kernels/device/varkon_kernel.h"
