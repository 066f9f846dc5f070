// What the test drivers and layers record, and the knobs that tests turn on them.
//
// Each test module exports varkon_test_control(), which returns its own instance. Tests hold
// the module open themselves so that the record outlives the loader's FreeLibrary.
#pragma once

#include <cstddef>
#include <cstdint>

#include "level_zero/ze_types.h"

inline constexpr int kTestSlotCount = 310;
inline constexpr int kTestOrderCapacity = 64;

// One shared list of which module saw a call, in call order, across modules.
struct TestOrderLog {
  char entries[kTestOrderCapacity][16];
  int count;
};

struct TestModuleControl {
  const char* tag;
  TestOrderLog* order;  // set by a test to observe the call order
  // Driver knobs.
  ze_result_t init_result;
  ze_result_t image_destroy_result;
  ze_result_t module_create_result;
  char failing_getter[64];  // the getter of this name answers ZE_RESULT_ERROR_UNKNOWN
  // Records.
  int getter_calls;
  int init_calls;
  ze_init_flags_t last_init_flags;
  int driver_get_calls;
  int slot_calls[kTestSlotCount];
  uint32_t barrier_wait_count;
  bool barrier_wait_list_null;
  void* barrier_first_wait;
  size_t arg_size;
  const void* arg_pointer;
  unsigned char arg_bytes[16];
  void* last_handle;  // the handle argument of the last recorded handle-taking call
  int dynamic_link_calls;
};

using TestControlFn = TestModuleControl* (*)();
