// Storage of StatusOr: a status and a value that exists only while the status is a success.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "framework/fatal_exception.h"
#include "framework/status.h"

namespace varkon::internal_statusor {

// The type's name as the compiler spells it, a view of static text.
template <typename T>
constexpr std::string_view TypeName() {
  constexpr std::string_view pretty = __PRETTY_FUNCTION__;
  constexpr std::string_view key = "T = ";
  constexpr size_t begin = pretty.find(key) + key.size();
  constexpr size_t end = pretty.find_first_of(";]", begin);
  return pretty.substr(begin, end - begin);
}

// Throw sites of the storage; the lines are part of the messages that callers see.
inline constexpr int32_t kEnsureOkLine = 170;
inline constexpr int32_t kEnsureNotOkLine = 179;

[[noreturn]] void ThrowFatal(int32_t line, std::string_view function, std::string_view message);

template <typename T>
class StatusOrData {
 public:
  explicit StatusOrData(Status status) : status_(status) { ensureNotOk(); }
  template <typename... Args>
  explicit StatusOrData(std::in_place_t, Args&&... args)
      : status_(), value_(std::in_place, std::forward<Args>(args)...) {}

  void ensureOk() const {
    if (!status_.ok()) {
      static const std::string function = QualifiedName("ensureOk");
      ThrowFatal(kEnsureOkLine, function,
                 "An error status is not a valid constructor argument to StatusOr<T>");
    }
  }

 protected:
  void ensureNotOk() const {
    if (status_.ok()) {
      static const std::string function = QualifiedName("ensureNotOk");
      ThrowFatal(kEnsureNotOkLine, function,
                 "An OK status is not a valid constructor argument to StatusOr<T>");
    }
  }

  Status status_;
  std::optional<T> value_;

 private:
  static std::string QualifiedName(std::string_view method) {
    std::string name = "varkon::internal_statusor::StatusOrData<";
    name += TypeName<T>();
    name += ">::";
    name += method;
    return name;
  }
};

}  // namespace varkon::internal_statusor
