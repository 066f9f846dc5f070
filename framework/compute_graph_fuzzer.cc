// Fuzz target: any configuration text is loaded into a session with the test calculators;
// a loaded one is initialised on a pool thread, runs three frames and is shut down and
// unloaded, as the session holder does. Nothing may crash, hang or leak, whatever the text.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <string_view>

#include "framework/session.h"
#include "framework/testing/test_calculators.h"
#include "testing/fuzz_log.h"
#include "threading/thread_pool.h"

namespace {

varkon::ThreadPool::Ptr g_pool;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  varkon::testing::LogEverythingToNowhere();
  static varkon::testing::ScopedTestCalculators test_calculators;
  varkon::ThreadPool::Create(g_pool, 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  varkon::Session session;
  if (session.Load(std::string_view(reinterpret_cast<const char*>(data), size)).ok() &&
      g_pool->Submit([&session] { return session.Initialize(nullptr); }).get().ok()) {
    varkon::RunOptions options;
    // A frame waits for its tasks at most this long; a stuck one shows as a slow input.
    options.task_timeout_ms = 200;
    for (int frame = 0; frame < 3; ++frame) {
      // The holder turns an exception of a frame into a failed frame.
      try {
        if (!session.Run(options).ok()) break;
      } catch (const std::exception&) {
        break;
      }
    }
  }
  session.Shutdown();
  session.Unload();
  return 0;
}
