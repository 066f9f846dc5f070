// LoggerImpl: the logger that writes, through spdlog logger "varkon", to the console
// and to the software-tracing provider.
#pragma once

#include <memory>

#include <spdlog/logger.h>

#include "logging/logger.h"

namespace varkon {

class LoggerImpl final : public Logger {
 public:
  LoggerImpl();
  ~LoggerImpl();
  LoggerImpl(const LoggerImpl&) = delete;
  LoggerImpl& operator=(const LoggerImpl&) = delete;

  void Log(int32_t level, std::string_view tag, std::wstring_view text) override;
  void Log(int32_t level, std::wstring_view text) override;
  void Log(int32_t level, std::string_view tag, std::string_view text) override;
  void Log(int32_t level, std::string_view text) override;

 private:
  std::shared_ptr<spdlog::logger> logger_;
};

}  // namespace varkon
