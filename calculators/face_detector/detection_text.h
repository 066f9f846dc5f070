// The text forms of detections in log lines: records, number lists whose elements take
// the placeholder's format, and index maps.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "calculators/face_detector/detection_record.h"

namespace varkon {

// Detection index in the frame -> track id.
using IndexMap = std::map<size_t, uint32_t>;

// Appends "ID {id} BBox [x1,y1,x2,y2] Score {score}" (boxes with two decimals, the score
// with four).
void FormatDetection(std::string* text, const DetectionRecord& record);

// "0=3, 1=5, " for each entry in key order, trailing separator included.
std::string FormatIndexMap(const IndexMap& map);

// A list argument of a log line: "{:.4f}" formats every element so, joined by ",".
struct NumberList {
  explicit NumberList(std::span<const double> values) : values(values) {}
  explicit NumberList(const std::vector<double>& values) : values(values) {}
  std::span<const double> values;
};

}  // namespace varkon

// A record in a log line; a format given inside its "{}" is accepted and ignored.
template <>
struct fmt::formatter<varkon::DetectionRecord> {
  constexpr auto parse(fmt::format_parse_context& ctx) {
    auto it = ctx.begin();
    while (it != ctx.end() && *it != '}') ++it;
    return it;
  }
  template <typename FormatContext>
  auto format(const varkon::DetectionRecord& record, FormatContext& ctx) const {
    std::string text;
    varkon::FormatDetection(&text, record);
    return fmt::format_to(ctx.out(), "{}", text);
  }
};

template <>
struct fmt::formatter<varkon::NumberList> : fmt::formatter<double> {
  template <typename FormatContext>
  auto format(const varkon::NumberList& list, FormatContext& ctx) const {
    auto out = ctx.out();
    bool first = true;
    for (const double value : list.values) {
      if (!first) *out++ = ',';
      first = false;
      ctx.advance_to(out);
      out = fmt::formatter<double>::format(value, ctx);
    }
    return out;
  }
};
