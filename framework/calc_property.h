// CalcProperty: the drawing and scheduling attributes of a graph vertex or edge.
#pragma once

#include <cstdint>
#include <string>

namespace varkon {

struct CalcProperty {
  enum Color : uint32_t { kNone, kBlack, kRed, kGreen, kBlue, kYellow, kCyan, kGray };
  enum Shape : uint32_t { kCircle, kEllipse, kRect, kDiamond, kOctagon, kCylinder };
  enum StyleBit : uint32_t {
    kFilled = 1u << 0,
    kInvisible = 1u << 1,
    kDiagonals = 1u << 2,
    kRounded = 1u << 3,
    kDashed = 1u << 4,
    kDotted = 1u << 5,
    kSolid = 1u << 6,
    kBold = 1u << 7,
  };

  uint32_t color = kBlack;
  uint32_t shape = kRect;
  uint32_t style = kRounded;
  uint32_t group_key = 0;
  uint32_t device_type = 13;  // no device
  bool flush_point = false;
};

// "black", "rect", ...; "unknown" for values outside the tables.
std::string ColorName(uint32_t color);
std::string ShapeName(uint32_t shape);
// The words of the set style bits, separated by ",".
std::string StyleNames(uint32_t style);

}  // namespace varkon
