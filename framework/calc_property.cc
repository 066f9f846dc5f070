/*
 * Turns the numeric drawing attributes of a CalcProperty into words. Colour and shape each index a
 * name table, while style is a set of bits that can give several words or none.
 */
#include "framework/calc_property.h"

#include <array>

namespace varkon {

std::string ColorName(uint32_t color) {
  static constexpr std::array<const char*, 8> kNames = {"none", "black",  "red",  "green",
                                                        "blue", "yellow", "cyan", "gray"};
  return color < kNames.size() ? kNames[color] : "unknown";
}

std::string ShapeName(uint32_t shape) {
  static constexpr std::array<const char*, 6> kNames = {"circle",  "ellipse", "rect",
                                                        "diamond", "octagon", "cylinder"};
  return shape < kNames.size() ? kNames[shape] : "unknown";
}

std::string StyleNames(uint32_t style) {
  // Position i names bit i of CalcProperty::StyleBit, so the order must follow the enum. A style
  // of 9 (bits 0 and 3) gives "filled,rounded", 0 gives an empty string, and bits above 7 are
  // ignored.
  static constexpr std::array<const char*, 8> kNames = {
      "filled", "invisible", "diagonals", "rounded", "dashed", "dotted", "solid", "bold"};
  std::string out;
  for (size_t bit = 0; bit < kNames.size(); ++bit) {
    if ((style & (1u << bit)) == 0) continue;
    if (!out.empty()) out += ',';
    out += kNames[bit];
  }
  return out;
}

}  // namespace varkon
