// Submit-to-result round trip of ThreadPool beside std::async in the same run.
#include <benchmark/benchmark.h>

#include <future>

#include "threading/thread_pool.h"

namespace {

void BM_ThreadPoolRoundTrip(benchmark::State& state) {
  varkon::ThreadPool::Ptr pool;
  varkon::ThreadPool::Create(pool, 4);
  if (pool == nullptr) {
    state.SkipWithError("no thread pool");
    return;
  }
  // The pool is built before this loop, so its creation is not timed. Each get() blocks until the
  // task is done, so one task is in flight at a time: this is latency, not throughput.
  for (auto _ : state) {
    varkon::Status status = pool->Submit([] { return varkon::OkStatus(); }).get();
    benchmark::DoNotOptimize(status);
  }
}
BENCHMARK(BM_ThreadPoolRoundTrip)->UseRealTime();

void BM_StdAsyncRoundTrip(benchmark::State& state) {
  for (auto _ : state) {
    // Without std::launch::async the library may defer the lambda and run it inside get() on this
    // thread.
    varkon::Status status = std::async(std::launch::async, [] { return varkon::OkStatus(); }).get();
    benchmark::DoNotOptimize(status);
  }
}
BENCHMARK(BM_StdAsyncRoundTrip)->UseRealTime();

}  // namespace
