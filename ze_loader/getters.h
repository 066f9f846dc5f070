// The loader's table getters: each fills one sub-table of the process-wide context.
//
// A getter asks every healthy driver for its own version of the sub-table, installs either the
// single driver's functions or the intercept layer's, and lets the loaded layers wrap them.
// They run only inside the one-time initialisation.
#pragma once

#include "level_zero/ze_ddi.h"
#include "level_zero/zel_ddi.h"
#include "level_zero/zes_ddi.h"
#include "level_zero/zet_ddi.h"

// Fills every sub-table in the initialisation order; returns the first failure.
ze_result_t FillAllTables(ze_dditable_t* ze, zet_dditable_t* zet, zes_dditable_t* zes,
                          zel_tracer_dditable_t* zel);

ze_result_t zelGetTracerApiProcAddrTable(ze_api_version_t version, zel_tracer_dditable_t* table);
