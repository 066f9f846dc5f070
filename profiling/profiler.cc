/*
 * Collects named durations in nanoseconds and logs statistics for them in milliseconds. Start
 * stores a clock reading under a name, Stop turns it into a sample, and AddSample enters a
 * duration directly; Report then summarises the samples of each name. All of them share one state
 * object and its mutex.
 */
#include "profiling/profiler.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "logging/log.h"
#include "platform/process/performance_counter.h"

namespace varkon {

namespace internal {

int64_t CounterToNanoseconds(int64_t counter, int64_t frequency) {
  constexpr int64_t kNanosecondsPerSecond = 1'000'000'000;
  if (frequency == 10'000'000) return counter * 100;
  // Whole seconds and the remainder are converted separately, so the large count is never
  // multiplied directly. For 7 ticks at 3 per second: 2 seconds, plus 1 * 1e9 / 3 = 333,333,333,
  // gives 2,333,333,333. The division rounds down.
  return counter / frequency * kNanosecondsPerSecond +
         counter % frequency * kNanosecondsPerSecond / frequency;
}

int64_t SteadyNowNanoseconds() {
  // The frequency is queried once, on the first call, and reused after that.
  static const int64_t frequency = [] {
    LARGE_INTEGER f{};
    QueryPerformanceFrequency(&f);
    return f.QuadPart;
  }();
  LARGE_INTEGER counter{};
  QueryPerformanceCounter(&counter);
  return CounterToNanoseconds(counter.QuadPart, frequency);
}

}  // namespace internal

class Profiler::ProfilerImpl {
 public:
  std::mutex mutex;
  // Keyed by name alone, so threads timing the same name share one start.
  std::unordered_map<std::string, int64_t> starts;
  // The transparent comparator lets Append search by string_view and build a string only for a new
  // name.
  std::map<std::string, std::vector<uint64_t>, std::less<>> samples;

  void Append(std::string_view name, uint64_t value) {
    auto it = samples.find(name);
    if (it == samples.end()) it = samples.emplace(std::string(name), std::vector<uint64_t>()).first;
    it->second.push_back(value);
  }
};

Profiler::Profiler() : impl_(std::make_unique<ProfilerImpl>()) {}

Profiler::~Profiler() = default;

Profiler& Profiler::GetInstance() {
  static Profiler profiler;
  return profiler;
}

void Profiler::Start(std::string_view name) {
  const int64_t now = internal::SteadyNowNanoseconds();
  std::lock_guard lock(impl_->mutex);
  impl_->starts[std::string(name)] = now;
}

void Profiler::Stop(std::string_view name) {
  // Read before locking, so waiting for the mutex here does not lengthen the sample.
  const int64_t now = internal::SteadyNowNanoseconds();
  std::lock_guard lock(impl_->mutex);
  const auto it = impl_->starts.find(std::string(name));
  if (it == impl_->starts.end()) return;
  impl_->Append(name, static_cast<uint64_t>(now - it->second));
  impl_->starts.erase(it);
}

void Profiler::AddSample(std::string_view name, uint64_t nanoseconds) {
  std::lock_guard lock(impl_->mutex);
  impl_->Append(name, nanoseconds);
}

void Profiler::Report() {
  std::lock_guard lock(impl_->mutex);
  for (const auto& [name, values] : impl_->samples) {
    const double n = static_cast<double>(values.size());
    uint64_t sum = 0;
    // front() is valid because Append creates an entry and adds its first value under the same
    // lock.
    uint64_t max = values.front();
    uint64_t min = values.front();
    for (uint64_t v : values) {
      sum += v;
      max = std::max(max, v);
      min = std::min(min, v);
    }
    const double mean = static_cast<double>(sum) / n;
    double squares = 0;
    for (uint64_t v : values)
      squares += (static_cast<double>(v) - mean) * (static_cast<double>(v) - mean);
    const double std_dev = std::sqrt(squares / n);
    // STD uses {:.2}, two significant digits, while the others use two fixed decimals; a small
    // deviation such as 0.0005 therefore stays visible.
    VARKON_LOG(kLogInfo, "{}: AVG={:.2f} STD={:.2} MAX={:.2f} MIN={:.2f} CALL={}", name, mean / 1e6,
               std_dev / 1e6, static_cast<double>(max) / 1e6, static_cast<double>(min) / 1e6,
               values.size());
  }
}

}  // namespace varkon
