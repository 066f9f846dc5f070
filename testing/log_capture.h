// LogCapture: collects the log lines that reach the software-tracing provider while
// it lives, as a tracing tool would see them ("[varkon][level] message").
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "platform/tracing/evntrace.h"

namespace varkon::testing {

class LogCapture {
 public:
  LogCapture();
  ~LogCapture();

  std::vector<std::string> lines() const;
  // Lines that contain the text.
  std::vector<std::string> Matching(const std::string& text) const;
  void Clear();

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
  platform::TraceSession session_;
};

}  // namespace varkon::testing
