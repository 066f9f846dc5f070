// StatusOr<T>: a status followed by a value. Reading the value of a failure, or making
// one from a success status, throws VarkonFatalException.
#pragma once

#include <source_location>
#include <type_traits>
#include <utility>

#include "framework/status.h"
#include "framework/statusor_internals.h"

namespace varkon {

template <typename T>
class StatusOr : private internal_statusor::StatusOrData<T> {
  using Base = internal_statusor::StatusOrData<T>;

 public:
  // A failure; a success status (WARNING included) throws.
  StatusOr(Status status) : Base(status) {}          // NOLINT: implicit by design
  StatusOr(StatusCode code) : Base(Status(code)) {}  // NOLINT

  template <
      typename U = T,
      typename = std::enable_if_t<
          std::is_constructible_v<T, U&&> && !std::is_same_v<std::decay_t<U>, StatusOr> &&
          !std::is_same_v<std::decay_t<U>, Status> && !std::is_same_v<std::decay_t<U>, StatusCode>>>
  StatusOr(U&& value) : Base(std::in_place, std::forward<U>(value)) {}  // NOLINT

  Status status() const { return this->status_; }
  bool ok() const { return this->status_.ok(); }

  using Base::ensureOk;

  const T& value() const& {
    ensureOk();
    return *this->value_;
  }
  T& value() & {
    ensureOk();
    return *this->value_;
  }
  T&& value() && {
    ensureOk();
    return std::move(*this->value_);
  }
  const T& operator*() const& { return value(); }
  T& operator*() & { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
  const T* operator->() const { return &value(); }
  T* operator->() { return &value(); }
};

namespace internal {
inline Status ToStatus(Status status) { return status; }
template <typename T>
Status ToStatus(const StatusOr<T>& status_or) {
  return status_or.status();
}
// Logs "NAME\n @ location" at error level.
void LogCheckFailure(Status status, std::source_location where = std::source_location::current());
}  // namespace internal

}  // namespace varkon

// The error-check convention: a failure is logged with the checking site and returned
// unchanged. Works on Status and StatusOr, in functions returning either.
#define VARKON_RETURN_IF_ERROR(expr)                                                  \
  do {                                                                                \
    const ::varkon::Status varkon_check_status_ = ::varkon::internal::ToStatus(expr); \
    if (varkon_check_status_.code() < 0) {                                            \
      ::varkon::internal::LogCheckFailure(varkon_check_status_);                      \
      return varkon_check_status_;                                                    \
    }                                                                                 \
  } while (false)
