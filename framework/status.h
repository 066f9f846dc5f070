// Status: the result code of every operation. A status never keeps a message: the
// text given when a failure is made is logged at that moment and dropped.
#pragma once

#include <cstdint>
#include <ostream>
#include <string_view>
#include <type_traits>

#include <fmt/format.h>

#include "framework/status_code.h"

namespace varkon {

class Status {
 public:
  // Success.
  constexpr Status() = default;
  // A bare code; nothing is logged.
  constexpr explicit Status(StatusCode code) : code_(static_cast<int32_t>(code)) {}
  // true is SUCCESS, false INTERNAL_ERROR; nothing is logged.
  constexpr explicit Status(bool ok)
      : Status(ok ? StatusCode::kSuccess : StatusCode::kInternalError) {}
  // A bare integer would silently pick the bool constructor: Status(-3) would be success.
  template <typename T>
    requires(std::is_integral_v<T> && !std::is_same_v<T, bool>)
  explicit Status(T) = delete;
  // Logs "NAME: message" at warn level for failures and for WARNING.
  Status(int32_t code, std::string_view message);
  Status(StatusCode code, std::string_view message) : Status(static_cast<int32_t>(code), message) {}

  constexpr int32_t code() const { return code_; }
  // 0 and 1 (WARNING) are both success.
  constexpr bool ok() const { return code_ >= 0; }

  friend constexpr bool operator==(Status a, Status b) { return a.code_ == b.code_; }
  friend constexpr bool operator==(Status a, StatusCode b) {
    return a.code_ == static_cast<int32_t>(b);
  }

 private:
  int32_t code_ = 0;
};

inline constexpr Status OkStatus() { return Status(); }

// Writes the code's name.
std::ostream& operator<<(std::ostream& os, Status status);

}  // namespace varkon

// "{}" of a status prints its code's name; string format specifications apply to it.
template <>
struct fmt::formatter<varkon::Status> : fmt::formatter<std::string_view> {
  template <typename FormatContext>
  auto format(varkon::Status status, FormatContext& ctx) const {
    const std::string name = varkon::StatusCodeName(status.code());
    return fmt::formatter<std::string_view>::format(name, ctx);
  }
};
