// HResultToString: readable text of an HRESULT for log lines and status messages.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "platform/base/windows_types.h"

namespace varkon {

// Known codes give "NAME (0xXXXXXXXX): description" (Direct2D codes: no colon, and a
// blank after the description); any other code gives "WINERROR" and the value as ten
// upper-case hexadecimal digits.
std::string HResultToString(const HRESULT& hr);

namespace internal {
struct KnownHResult {
  uint32_t value;
  std::string_view name;
  std::string_view description;
};
// The table behind HResultToString.
std::span<const KnownHResult> KnownHResults();
}  // namespace internal

}  // namespace varkon
