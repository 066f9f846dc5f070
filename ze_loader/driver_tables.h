// One driver's (or the layer's) core, tools and system-management dispatch tables together.
#pragma once

#include "level_zero/ze_ddi.h"
#include "level_zero/zes_ddi.h"
#include "level_zero/zet_ddi.h"

struct DriverTables {
  ze_dditable_t core;
  zet_dditable_t tools;
  zes_dditable_t sysman;
};
