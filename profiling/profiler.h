// Profiler: process-wide named duration samples, reported per name through the log.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

namespace varkon {

// Any thread may call it; every operation holds one mutex for its whole work. Samples are
// never cleared, so each report covers everything recorded since the process started.
class Profiler {
 public:
  // Created on first use, destroyed at process exit.
  static Profiler& GetInstance();
  ~Profiler();
  Profiler(const Profiler&) = delete;
  Profiler& operator=(const Profiler&) = delete;

  // Replaces an earlier start of the name.
  void Start(std::string_view name);
  // Records the time since the name's start and forgets the start; no start, no sample.
  void Stop(std::string_view name);
  void AddSample(std::string_view name, uint64_t nanoseconds);
  // At info level, one line per name in byte order: average, population standard
  // deviation, maximum, minimum (milliseconds) and count.
  void Report();

 private:
  class ProfilerImpl;
  Profiler();
  std::unique_ptr<ProfilerImpl> impl_;
};

namespace internal {
// A performance-counter reading in nanoseconds, split so that large counts do not overflow.
int64_t CounterToNanoseconds(int64_t counter, int64_t frequency);
// Now, in nanoseconds of the performance counter.
int64_t SteadyNowNanoseconds();
}  // namespace internal

}  // namespace varkon
