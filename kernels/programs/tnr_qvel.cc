// The GPU program "tnr_qvel". Its entries are still to be written; the module lists none.
#include "kernels/device/varkon_kernel.h"
