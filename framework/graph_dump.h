// Text forms of graph properties for the graph dumps: the words of a colour, a shape and a
// style, and the Graphviz attribute text of a whole CalcProperty record.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "framework/calc_property.h"

namespace varkon {

// Wrappers that give each field a formatter of its own.
struct PropertyColor {
  uint32_t value;
};
struct PropertyShape {
  uint32_t value;
};
struct PropertyStyle {
  uint32_t value;
};

// color=black,shape=rect,style="rounded"
std::string PropertyText(const CalcProperty& property);

}  // namespace varkon

template <>
struct fmt::formatter<varkon::PropertyColor> : fmt::formatter<std::string_view> {
  auto format(varkon::PropertyColor color, format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(varkon::ColorName(color.value), ctx);
  }
};
template <>
struct fmt::formatter<varkon::PropertyShape> : fmt::formatter<std::string_view> {
  auto format(varkon::PropertyShape shape, format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(varkon::ShapeName(shape.value), ctx);
  }
};
template <>
struct fmt::formatter<varkon::PropertyStyle> : fmt::formatter<std::string_view> {
  auto format(varkon::PropertyStyle style, format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(varkon::StyleNames(style.value), ctx);
  }
};
template <>
struct fmt::formatter<varkon::CalcProperty> : fmt::formatter<std::string_view> {
  auto format(const varkon::CalcProperty& property, format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(varkon::PropertyText(property), ctx);
  }
};
