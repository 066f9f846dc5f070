// Logger: the interface of the process-wide logger, and the do-nothing logger used
// once the library is being torn down.
#pragma once

#include <cstdint>
#include <string_view>

namespace varkon {

class Logger {
 public:
  virtual void Log(int32_t level, std::string_view tag, std::wstring_view text) = 0;
  virtual void Log(int32_t level, std::wstring_view text) = 0;
  virtual void Log(int32_t level, std::string_view tag, std::string_view text) = 0;
  virtual void Log(int32_t level, std::string_view text) = 0;

 protected:
  // Never deleted through the interface.
  ~Logger() = default;
};

class DummyLogger final : public Logger {
 public:
  void Log(int32_t, std::string_view, std::wstring_view) override {}
  void Log(int32_t, std::wstring_view) override {}
  void Log(int32_t, std::string_view, std::string_view) override {}
  void Log(int32_t, std::string_view) override {}
};

// The logger to use now, never null: the real one, built on first use, or the
// do-nothing logger once teardown has begun.
Logger& GetLogger();

namespace internal {
// Starts the teardown early, as unloading the library does; for tests.
void BeginLoggerTeardownForTesting();
}  // namespace internal

}  // namespace varkon
