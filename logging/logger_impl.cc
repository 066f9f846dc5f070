/*
 * Builds the real logger on spdlog and adapts the Log overloads to it. The constructor puts a
 * console sink and the tracing sink behind one distributing sink and registers the logger by name.
 * Each Log call converts the level and, for wide text, the encoding before passing the record on.
 * Level filtering is left to the statement macros.
 */
#include "logging/logger_impl.h"

#include <string>
#include <vector>

#include <spdlog/sinks/dist_sink.h>
#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/spdlog.h>

#include "logging/wpp_sink.h"

namespace varkon {

namespace {

// A cast is enough because 0 to 4 are also spdlog's numbers for trace to error.
spdlog::level::level_enum ToSpdlog(int32_t level) {
  return static_cast<spdlog::level::level_enum>(level);
}

// Wide text is UTF-32 here; records reach the sinks as UTF-8.
std::string ToUtf8(std::wstring_view text) {
  std::string out;
  out.reserve(text.size());
  for (wchar_t wc : text) {
    auto c = static_cast<uint32_t>(wc);
    // Surrogates and values above 0x10FFFF have no UTF-8 form, so they become U+FFFD.
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      // U+2603 splits into 2, 0x18 and 3, which gives the bytes E2 98 83.
      out.push_back(static_cast<char>(0xE0 | (c >> 12)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (c >> 18)));
      out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

}  // namespace

LoggerImpl::LoggerImpl() {
  auto console = std::make_shared<spdlog::sinks::stdout_color_sink_mt>();
  auto tracing = std::make_shared<wpp_sink>();
  // The pattern is set on this sink alone; the console keeps spdlog's default one.
  tracing->set_pattern("[%n][%l] %v");
  std::vector<spdlog::sink_ptr> sinks{console, tracing};
  auto dist = std::make_shared<spdlog::sinks::dist_sink_mt>(sinks);
  logger_ = std::make_shared<spdlog::logger>("varkon", dist);
  // An spdlog logger starts at info, which would drop trace and debug records that the threshold
  // had let through.
  logger_->set_level(spdlog::level::trace);
  spdlog::register_logger(logger_);
}

LoggerImpl::~LoggerImpl() {
  if (!logger_) return;
  logger_->flush();
  // spdlog's registry outlives a library that dlclose unloads; a logger left in it would
  // be destroyed at exit through code that is gone, and a second load could not register.
  spdlog::drop(logger_->name());
}

void LoggerImpl::Log(int32_t level, std::string_view tag, std::string_view text) {
  if (logger_) logger_->log(ToSpdlog(level), "[{}] {}", tag, text);
}

void LoggerImpl::Log(int32_t level, std::string_view text) {
  if (logger_) logger_->log(ToSpdlog(level), "{}", text);
}

void LoggerImpl::Log(int32_t level, std::string_view tag, std::wstring_view text) {
  if (logger_) logger_->log(ToSpdlog(level), "[{}] {}", tag, ToUtf8(text));
}

void LoggerImpl::Log(int32_t level, std::wstring_view text) {
  if (logger_) logger_->log(ToSpdlog(level), "{}", ToUtf8(text));
}

}  // namespace varkon
