// The process-wide logger owner and the manager that hands the logger out until teardown.
#include <cstdlib>
#include <memory>
#include <mutex>

#include "logging/log.h"
#include "logging/logger_impl.h"
#include "utils/environment_map.h"

namespace varkon {

namespace internal {
std::atomic<int32_t> g_log_threshold{kLogInfo};
}  // namespace internal

void SetLogLevel(int32_t level) {
  internal::g_log_threshold.exchange(level, std::memory_order_relaxed);
}

int32_t GetLogLevel() { return internal::g_log_threshold.load(std::memory_order_relaxed); }

void SetClampedLogLevel(int32_t level) {
  SetLogLevel(level < kLogTrace ? kLogTrace : (level > kLogError ? kLogError : level));
}

namespace {

DummyLogger g_dummy_logger;

struct LogManager {
  explicit LogManager(const std::shared_ptr<LoggerImpl>& owner) : logger(owner) {
    const auto& env = GetEnvironmentMap();
    if (auto it = env.find("VARKON_LOG"); it != env.end()) {
      SetLogLevel(std::atoi(it->second.c_str()));
    }
  }
  std::mutex mutex;
  bool shutdown = false;
  std::weak_ptr<LoggerImpl> logger;
};

void Shutdown(LogManager& manager) {
  std::lock_guard lock(manager.mutex);
  manager.shutdown = true;
  manager.logger.reset();
}

// Statics are destroyed in reverse order of creation: the teardown guard goes first
// and switches every caller to the do-nothing logger, then the owner releases the
// logger. The manager itself is never destroyed, so late statements still find its
// mutex and flag.
struct LoggingStatics {
  LoggingStatics() : owner(std::make_shared<LoggerImpl>()), manager(new LogManager(owner)) {}
  ~LoggingStatics() { Shutdown(*manager); }
  std::shared_ptr<LoggerImpl> owner;
  LogManager* manager;
};

LogManager& Manager() {
  // Late statements come after `statics` is destroyed; only the pointer, which is never
  // destroyed, is passed through then. A throwing construction leaves both unset and the
  // next call tries again.
  static LogManager* const manager = [] {
    static LoggingStatics statics;
    return statics.manager;
  }();
  return *manager;
}

}  // namespace

Logger& GetLogger() {
  LogManager& manager = Manager();
  std::shared_ptr<LoggerImpl> logger;
  {
    std::lock_guard lock(manager.mutex);
    if (!manager.shutdown) logger = manager.logger.lock();
  }
  if (logger) return *logger;
  return g_dummy_logger;
}

namespace internal {
void BeginLoggerTeardownForTesting() { Shutdown(Manager()); }
}  // namespace internal

// The logger exists and "VARKON_LOG" has been read before any exported function runs.
[[maybe_unused]] static Logger& g_logger_at_load = GetLogger();

}  // namespace varkon
