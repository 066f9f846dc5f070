/*
 * Turns a flag string into a JSON object and reads members back as integers. The parser strips
 * blanks, splits at ";" and then at "=", and stores each value as true, a double or text;
 * GetIntFlag maps those kinds, and absent keys, to an int32_t.
 */
#include "program/kernel_flags.h"

#include <cctype>
#include <cmath>
#include <limits>
#include <cstdlib>
#include <string>

#include "logging/log.h"
#include "utils/split_string.h"

namespace varkon {

Json::Value ParseKernelFlags(std::string_view flags) {
  Json::Value parsed(Json::objectValue);
  std::string text;
  text.reserve(flags.size());
  for (const char c : flags) {
    // Blanks inside a value go too, so "K=a b" becomes "K=ab". The cast is needed because isspace
    // is undefined for negative char values.
    if (!std::isspace(static_cast<unsigned char>(c))) text.push_back(c);
  }
  VARKON_LOG(kLogTrace, "Parsing:\n {}", text);
  for (const std::string& item : SplitString(text, ";")) {
    const std::vector<std::string> pieces = SplitString(item, "=");
    if (pieces.size() == 1) {
      parsed[pieces[0]] = true;
    } else if (pieces.size() == 2) {
      // atof gives 0 for plain text as well as for a written zero, hence the test for "0": "1e4"
      // becomes 10000, "12abc" becomes 12, and "0.0" stays text.
      const double number = std::atof(pieces[1].c_str());
      if (number != 0.0 || pieces[1] == "0") {
        parsed[pieces[0]] = number;
      } else {
        parsed[pieces[0]] = pieces[1];
      }
    } else {
      VARKON_LOG(kLogWarn, "Unparsed flag: {}", item);
    }
  }
  VARKON_LOG(kLogTrace, "Parsed:\n {}", parsed.toStyledString());
  return parsed;
}

int32_t GetIntFlag(const Json::Value& flags, std::string_view key) {
  if (!flags.isObject()) return 0;
  const Json::Value* member = flags.find(key.data(), key.data() + key.size());
  if (member == nullptr) return 0;
  if (member->isBool()) return member->asBool() ? 1 : 0;
  if (!member->isNumeric()) return 0;
  // Out of range saturates rather than overflowing the conversion; NaN reads as 0.
  const double value = member->asDouble();
  // NaN compares false with both limits, so it would otherwise reach the final cast, where its
  // conversion is undefined.
  if (std::isnan(value)) return 0;
  if (value >= static_cast<double>(std::numeric_limits<int32_t>::max())) {
    return std::numeric_limits<int32_t>::max();
  }
  if (value <= static_cast<double>(std::numeric_limits<int32_t>::min())) {
    return std::numeric_limits<int32_t>::min();
  }
  return static_cast<int32_t>(value);
}

}  // namespace varkon
