// Tracer table of the Level Zero loader ("zel"): 5 slots, filled only from a tracing layer.
#pragma once

#include "level_zero/ze_types.h"

extern "C" {

// Describes the loader's tracer calls as a table of function pointers. A getter receives a version
// and a table to fill; callers then go through the slots, creating a tracer, attaching callbacks
// that run before and after API calls, switching it on and finally destroying it. The handle from
// creation ties these steps together.
typedef struct _zel_tracer_handle_t* zel_tracer_handle_t;
typedef struct _zel_tracer_desc_t zel_tracer_desc_t;
typedef struct _zel_core_callbacks_t zel_core_callbacks_t;

typedef ze_result_t (*zel_pfnTracerCreate_t)(const zel_tracer_desc_t* desc, zel_tracer_handle_t* phTracer);
typedef ze_result_t (*zel_pfnTracerDestroy_t)(zel_tracer_handle_t hTracer);
typedef ze_result_t (*zel_pfnTracerSetPrologues_t)(zel_tracer_handle_t hTracer, zel_core_callbacks_t* pCoreCbs);
typedef ze_result_t (*zel_pfnTracerSetEpilogues_t)(zel_tracer_handle_t hTracer, zel_core_callbacks_t* pCoreCbs);
typedef ze_result_t (*zel_pfnTracerSetEnabled_t)(zel_tracer_handle_t hTracer, ze_bool_t enable);

typedef struct _zel_tracer_dditable_t {
  zel_pfnTracerCreate_t pfnCreate;
  zel_pfnTracerDestroy_t pfnDestroy;
  zel_pfnTracerSetPrologues_t pfnSetPrologues;
  zel_pfnTracerSetEpilogues_t pfnSetEpilogues;
  zel_pfnTracerSetEnabled_t pfnSetEnabled;
} zel_tracer_dditable_t;

typedef ze_result_t (*zel_pfnGetTracerApiProcAddrTable_t)(ze_api_version_t version, zel_tracer_dditable_t* pDdiTable);

// Stops the build when a slot is added or dropped; two swapped slots keep the size and pass
// unnoticed.
static_assert(sizeof(zel_tracer_dditable_t) == 5 * sizeof(void*), "zel table must have 5 slots");

}  // extern "C"
