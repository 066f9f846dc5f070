/*
 * Gathers log lines from a tracing session: the callback given to session_ appends each event's
 * first argument to lines_, and readers take copies, so mutex_ guards lines_ between the two
 * sides.
 */
#include "testing/log_capture.h"

#include "logging/log.h"
#include "logging/wpp_sink.h"

namespace varkon::testing {

LogCapture::LogCapture()
    : session_([this](const platform::TraceEvent& event) {
        if (event.arguments.empty()) return;
        std::string text = event.arguments[0];
        // A trailing NUL would make the line differ from the plain string a test expects.
        if (!text.empty() && text.back() == '\0') text.pop_back();
        std::lock_guard lock(mutex_);
        lines_.push_back(std::move(text));
      }) {
  GetLogger();  // the provider is registered by the logger
  session_.EnableProvider(kWppControlGuid, 0, kWppEnableFlag);
}

LogCapture::~LogCapture() { session_.DisableProvider(kWppControlGuid); }

std::vector<std::string> LogCapture::lines() const {
  std::lock_guard lock(mutex_);
  return lines_;
}

std::vector<std::string> LogCapture::Matching(const std::string& text) const {
  std::vector<std::string> out;
  for (auto& line : lines()) {
    if (line.find(text) != std::string::npos) out.push_back(line);
  }
  return out;
}

void LogCapture::Clear() {
  std::lock_guard lock(mutex_);
  lines_.clear();
}

}  // namespace varkon::testing
