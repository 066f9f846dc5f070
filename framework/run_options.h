// RunOptions: the per-frame options that the session holder passes to a session's run.
#pragma once

#include <cstdint>

namespace varkon {

struct RunOptions {
  bool profiling = false;  // time every processed node in the profiler
  bool flush_at_every_node = false;
  uint32_t task_timeout_ms = 2000;
  uint32_t queue_mode = 2;          // 2: a frame's tasks are submitted and waited for within it
  uint16_t scheduler_config = 256;  // low byte policy kind, high byte stop on failure
};

}  // namespace varkon
