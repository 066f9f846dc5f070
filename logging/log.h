// The logging front end: one process-wide threshold, fmt formatting and the
// process-wide logger. Every statement tests its level before anything is formatted.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

#include <fmt/format.h>
#include <fmt/xchar.h>

#include "logging/logger.h"

namespace varkon {

inline constexpr int32_t kLogTrace = 0;
inline constexpr int32_t kLogDebug = 1;
inline constexpr int32_t kLogInfo = 2;
inline constexpr int32_t kLogWarn = 3;
inline constexpr int32_t kLogError = 4;

namespace internal {
extern std::atomic<int32_t> g_log_threshold;

// The tag of a tagged statement: the file name after its last path separator, up to its
// last dot.
constexpr std::string_view FileStem(std::string_view file) {
  const size_t slash = file.find_last_of("/\\");
  if (slash != std::string_view::npos) file.remove_prefix(slash + 1);
  const size_t dot = file.rfind('.');
  return dot == std::string_view::npos ? file : file.substr(0, dot);
}
}  // namespace internal

inline bool ShouldLog(int32_t level) {
  return internal::g_log_threshold.load(std::memory_order_relaxed) <= level;
}
// Stores the threshold as given; qorm_set_loglevel clamps before it calls this.
void SetLogLevel(int32_t level);
int32_t GetLogLevel();
// The clamping rule of the exported qorm_set_loglevel: below 0 is 0, above 4 is 4.
void SetClampedLogLevel(int32_t level);

// Formats and hands the line to the logger; the level is not tested here.
template <typename... Args>
void LogFormatted(int32_t level, std::string_view tag, const char* format, Args&&... args) {
  Logger& logger = GetLogger();
  const std::string text = fmt::vformat(format, fmt::make_format_args(args...));
  if (tag.empty()) {
    logger.Log(level, text);
  } else {
    logger.Log(level, tag, text);
  }
}

template <typename... Args>
void LogFormatted(int32_t level, std::string_view tag, const wchar_t* format, Args&&... args) {
  Logger& logger = GetLogger();
  const std::wstring text =
      fmt::vformat(fmt::wstring_view(format), fmt::make_wformat_args(args...));
  if (tag.empty()) {
    logger.Log(level, std::wstring_view(text));
  } else {
    logger.Log(level, tag, std::wstring_view(text));
  }
}

}  // namespace varkon

// VARKON_LOG(level, format, args...): an untagged statement.
#define VARKON_LOG(level, ...)                                          \
  do {                                                                  \
    if (::varkon::ShouldLog(level)) {                                   \
      ::varkon::LogFormatted((level), std::string_view(), __VA_ARGS__); \
    }                                                                   \
  } while (false)

// VARKON_LOG_TAGGED(level, format, args...): prints "[file stem] message".
#define VARKON_LOG_TAGGED(level, ...)                                                       \
  do {                                                                                      \
    if (::varkon::ShouldLog(level)) {                                                       \
      ::varkon::LogFormatted((level), ::varkon::internal::FileStem(__FILE__), __VA_ARGS__); \
    }                                                                                       \
  } while (false)
