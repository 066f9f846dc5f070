// SourceLocation: the record of an error site (file, line, qualified function name).
#pragma once

#include <cstdint>
#include <source_location>
#include <string_view>

#include <fmt/format.h>

namespace varkon {

namespace internal {
// Cuts the qualified name out of a compiler's pretty function name
// ("varkon::Status varkon::Foo::Bar(int) const" -> "varkon::Foo::Bar"). The result
// views the same static text.
std::string_view QualifiedFunctionName(std::string_view pretty);
}  // namespace internal

struct SourceLocation {
  constexpr SourceLocation(std::string_view file, int32_t line, std::string_view function)
      : file(file), line(line), function(function) {}

  // The location of the caller.
  static SourceLocation Current(std::source_location where = std::source_location::current()) {
    return SourceLocation(where.file_name(), static_cast<int32_t>(where.line()),
                          internal::QualifiedFunctionName(where.function_name()));
  }

  std::string_view file;
  int32_t line;
  std::string_view function;
};

}  // namespace varkon

// Prints "file (line) function"; any format options are accepted and ignored.
template <>
struct fmt::formatter<varkon::SourceLocation> {
  constexpr auto parse(format_parse_context& ctx) {
    auto it = ctx.begin();
    while (it != ctx.end() && *it != '}') ++it;
    return it;
  }
  template <typename FormatContext>
  auto format(const varkon::SourceLocation& loc, FormatContext& ctx) const {
    return fmt::format_to(ctx.out(), "{:s} ({:d}) {}", loc.file, loc.line, loc.function);
  }
};
