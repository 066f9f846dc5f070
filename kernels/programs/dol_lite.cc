// The GPU program "dol_lite". Its entries are still to be written; the module lists none.
#include "kernels/device/varkon_kernel.h"
