// HResult: a format argument that prints an HRESULT as its text.
#pragma once

#include <algorithm>
#include <string>

#include <fmt/format.h>

#include "device/hresult_to_string.h"
#include "platform/base/windows_types.h"

namespace varkon {

struct HResult {
  HRESULT value;
};

}  // namespace varkon

// "{}" prints HResultToString's text. String format options are accepted (anything
// else is rejected while parsing), but the text is written unchanged.
template <>
struct fmt::formatter<varkon::HResult> : fmt::formatter<std::string_view> {
  template <typename FormatContext>
  auto format(varkon::HResult hr, FormatContext& ctx) const {
    const std::string text = varkon::HResultToString(hr.value);
    return std::copy(text.begin(), text.end(), ctx.out());
  }
};
