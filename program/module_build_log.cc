/*
 * Reads a Level Zero build log with two calls, the first for its size and the second for its
 * bytes, then searches the text for the driver's recompile warning.
 */
#include "program/module_build_log.h"

#include <string>

#include "logging/log.h"

namespace varkon {

std::string BuildLogText(ze_module_build_log_handle_t log) {
  if (log == nullptr) return {};
  size_t size = 0;
  if (zeModuleBuildLogGetString(log, &size, nullptr) != ZE_RESULT_SUCCESS) return {};
  // A reported size of 0 skips the second call and gives an empty string.
  std::string text(size, '\0');
  if (size != 0 && zeModuleBuildLogGetString(log, &size, text.data()) != ZE_RESULT_SUCCESS) {
    return {};
  }
  // The size counts the terminator.
  while (!text.empty() && text.back() == '\0') text.pop_back();
  return text;
}

bool CheckModuleRecompiled(ze_module_build_log_handle_t log) {
  if (log == nullptr) {
    VARKON_LOG(kLogWarn, "Checking module recompile but build log is null!");
    return false;
  }
  const std::string text = BuildLogText(log);
  VARKON_LOG(kLogDebug, "BUILD LOG: {}", text);
  return text.find("-Wrecompiled-from-ir") != std::string::npos;
}

}  // namespace varkon
