/*
 * Builds typed packet values, converts them between kinds and moves them from packet to packet by
 * sharing. The type tag set at construction decides which of the shared pointers is read, so each
 * conversion switches on it before dereferencing. The integer conversions pass through a double
 * and then the truncation helpers, which keep NaN and huge values away from undefined casts.
 * Assignment first checks kind and memory attributes, then shares the pointer and copies state and
 * clear mark last, so a refused source changes nothing.
 */
#include "framework/data_packet.h"

#include <cmath>
#include <cstdlib>
#include <limits>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "framework/make_status.h"
#include "framework/port_contract.h"

namespace varkon {

namespace {

// Truncation toward zero that never leaves the target range.
int64_t TruncateToInt64(double value) {
  // NaN compares false with everything, so it would slip past both range tests below and reach the
  // cast, which is undefined for it.
  if (std::isnan(value)) return 0;
  if (value <= static_cast<double>(std::numeric_limits<int64_t>::min())) {
    return std::numeric_limits<int64_t>::min();
  }
  // The int64 maximum, 2^63-1, has no exact double and rounds up to 2^63. With >= the value 2^63
  // itself saturates; with > it would reach the cast and overflow.
  if (value >= static_cast<double>(std::numeric_limits<int64_t>::max())) {
    return std::numeric_limits<int64_t>::max();
  }
  return static_cast<int64_t>(value);
}

int32_t TruncateToInt32(double value) {
  // Going through 64 bits settles NaN and huge values first, so the two comparisons work on exact
  // integers: 3e9 becomes 2147483647 and -2.7 becomes -2.
  const int64_t wide = TruncateToInt64(value);
  if (wide < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
  if (wide > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
  return static_cast<int32_t>(wide);
}

// Negative values wrap as through a signed 64-bit value; from 2^63 upward the magnitude
// is kept.
uint64_t ToUnsigned64(double value) {
  constexpr double kTwoTo63 = 9223372036854775808.0;
  // This range must be split off because TruncateToInt64 would flatten it to 2^63-1. Values from
  // 2^64 upward saturate, and those between fit the unsigned cast directly.
  if (value >= kTwoTo63) {
    if (value >= 2.0 * kTwoTo63) return std::numeric_limits<uint64_t>::max();
    return static_cast<uint64_t>(value);
  }
  // The signed step makes a negative input well defined: -1.0 becomes -1 and then 2^64-1. NaN
  // fails the comparison above and ends here as 0.
  return static_cast<uint64_t>(TruncateToInt64(value));
}

// Renders a value for an error message. Arrays and objects have no asString conversion in JsonCpp,
// so they go through the writer; the empty indentation keeps the text on one line.
std::string JsonText(const Json::Value& value) {
  if (value.isString() || value.isBool() || value.isNull()) return value.asString();
  Json::StreamWriterBuilder writer;
  writer["indentation"] = "";
  return Json::writeString(writer, value);
}

}  // namespace

// Each constructor fills just the pointer that matches its type tag and leaves the others null.
// Reading a value member without checking the kind first may therefore dereference null.
DataPacket::DataPacket(bool value)
    : bool_value(std::make_shared<bool>(value)), type_(DataType::kBool) {}
DataPacket::DataPacket(double value)
    : number_value(std::make_shared<double>(value)), type_(DataType::kNumber) {}
DataPacket::DataPacket(std::string value)
    : string_value(std::make_shared<std::string>(std::move(value))), type_(DataType::kString) {}
DataPacket::DataPacket(std::vector<double> value)
    : list_value(std::make_shared<std::vector<double>>(std::move(value))), type_(DataType::kList) {}
DataPacket::DataPacket(const MemoryDesc& desc)
    : object_value(std::make_shared<MemoryObject>(desc)), type_(DataType::kObject) {}

// The kinds are tested one by one, and what is left for the last line is a string. An empty array
// gives an empty list packet.
StatusOr<std::shared_ptr<DataPacket>> DataPacket::FromJson(const Json::Value& value) {
  if (value.isObject()) return MakeObjectPacket(value);
  if (value.isNull()) return std::make_shared<DataPacket>(false);
  if (value.isBool()) return std::make_shared<DataPacket>(value.asBool());
  if (value.isArray()) {
    std::vector<double> list;
    list.reserve(value.size());
    for (const Json::Value& element : value) {
      // The first element that isn't a number fails the whole conversion, so no partial list is
      // returned: [1, "a"] is refused with "a" in the message. Numeric strings and booleans are
      // refused as well.
      if (!element.isNumeric()) {
        return MakeStatus<StatusCode::kInvalidConfiguration>(
            "The list type only accept numbers, but got {}.", JsonText(element));
      }
      list.push_back(element.asDouble());
    }
    return std::make_shared<DataPacket>(std::move(list));
  }
  if (value.isNumeric()) return std::make_shared<DataPacket>(value.asDouble());
  return std::make_shared<DataPacket>(value.asString());
}

bool DataPacket::AsBool() const {
  switch (type_) {
    case DataType::kBool:
      return *bool_value;
    case DataType::kNumber:
      // Zero, negative numbers and NaN are all false here.
      return *number_value > 0.0;
    case DataType::kList:
      return list_value->empty();
    case DataType::kString:
      return string_value->empty();
    default:
      return false;
  }
}

double DataPacket::AsNumber() const {
  switch (type_) {
    case DataType::kBool:
      return *bool_value ? 1.0 : 0.0;
    case DataType::kNumber:
      return *number_value;
    case DataType::kList:
      return static_cast<double>(list_value->size());
    case DataType::kString:
      // Parsing stops at the first character that doesn't fit, so "12px" gives 12 and "abc" gives
      // 0, with no error reported.
      return std::strtod(string_value->c_str(), nullptr);
    default:
      return 0.0;
  }
}

// Returns a copy, so changing the result doesn't touch the packet. A bool or number becomes a list
// of one element, while strings and objects give an empty list, even when the string holds a
// number.
std::vector<double> DataPacket::AsList() const {
  switch (type_) {
    case DataType::kBool:
      return {*bool_value ? 1.0 : 0.0};
    case DataType::kNumber:
      return {*number_value};
    case DataType::kList:
      return *list_value;
    default:
      return {};
  }
}

std::string DataPacket::ToString() const {
  switch (type_) {
    case DataType::kObject:
      // Reads the memory object without a null check, so an object packet must hold one before it
      // is printed.
      return fmt::format("<Object([{}]:{})>", fmt::join(object_value->shape, ","),
                         object_value->format);
    case DataType::kBool:
      return *bool_value ? "true" : "false";
    case DataType::kNumber:
      return fmt::format("{}", *number_value);
    case DataType::kList:
      return fmt::format("[{}]", fmt::join(*list_value, ","));
    case DataType::kString:
      return *string_value;
  }
  return "";
}

// Both integer forms start from AsNumber, so a list yields its length and a string its parsed
// number. Integers beyond 2^53 may already be rounded to the nearest double.
int32_t DataPacket::AsInt() const { return TruncateToInt32(AsNumber()); }
int64_t DataPacket::AsInt64() const { return TruncateToInt64(AsNumber()); }

template <typename T>
std::vector<T> DataPacket::AsVector() const {
  const std::vector<double> list = AsList();
  std::vector<T> result;
  result.reserve(list.size());
  for (double element : list) {
    // The branch is chosen at compile time because each integer type treats out-of-range elements
    // differently: int saturates, while the unsigned types wrap negatives.
    if constexpr (std::is_same_v<T, int>) {
      result.push_back(TruncateToInt32(element));
    } else if constexpr (std::is_same_v<T, unsigned int>) {
      // The narrowing cast keeps the low 32 bits: -1 becomes 4294967295 and 2^32+5 becomes 5.
      result.push_back(static_cast<unsigned int>(TruncateToInt64(element)));
    } else if constexpr (std::is_same_v<T, size_t>) {
      result.push_back(static_cast<size_t>(ToUnsigned64(element)));
    } else {
      result.push_back(static_cast<T>(element));
    }
  }
  return result;
}

// The template body is visible only in this source file, so other files can link against just the
// types instantiated here. A new element type needs its own line.
template std::vector<int> DataPacket::AsVector<int>() const;
template std::vector<unsigned int> DataPacket::AsVector<unsigned int>() const;
template std::vector<size_t> DataPacket::AsVector<size_t>() const;
template std::vector<float> DataPacket::AsVector<float>() const;

bool DataPacket::IsConvertible(const DataPacket& other) const {
  // Two different kinds are convertible as long as neither is an object. This is looser than
  // Assign, which refuses different kinds: a number may feed a bool port here, yet can't be
  // assigned to it.
  if (type_ != other.type_) return !IsObject() && !other.IsObject();
  if (!IsObject()) return true;
  const MemoryObject* a = object_value.get();
  const MemoryObject* b = other.object_value.get();
  // Two missing objects match each other; a missing one never matches a present one.
  if (a == nullptr || b == nullptr) return a == b;
  // A property counts as flexible when either side marks it mutable, which makes the result the
  // same in both directions. Assign looks at the destination's mask alone.
  const uint32_t either = a->mutable_mask | b->mutable_mask;
  if (!(either & kMutableFormat) && a->format != b->format) return false;
  if (!(either & kMutableShape) && a->shape != b->shape) return false;
  if (either & kMutableLayout) return true;
  return a->layout == b->layout;
}

Status DataPacket::Assign(const DataPacket& source) {
  if (this == &source) return Status();
  if (type_ != source.type_) {
    return MakeStatus<StatusCode::kInvalidArguments>(
        "Can't assign packets because of inconvertible.");
  }
  const MemoryObject* dst = object_value.get();
  const MemoryObject* src = source.object_value.get();
  // Attributes are compared just for two distinct, present objects. When either side is null or
  // both share one object, the pointer is taken over without these checks.
  if (IsObject() && dst != src && dst != nullptr && src != nullptr) {
    const uint32_t mask = dst->mutable_mask;
    // The tests form a chain that ends at the first property the destination holds fixed, in the
    // order shape, layout, format. With a fixed shape, layout and format aren't compared; format
    // is reached only when shape and layout are both mutable.
    if (!(mask & kMutableShape)) {
      if (dst->shape != src->shape) {
        return MakeStatus<StatusCode::kInvalidMemoryShape>(
            "Can't assign packets: shape mismatch ({})<->({})", fmt::join(dst->shape, ","),
            fmt::join(src->shape, ","));
      }
    } else if (!(mask & kMutableLayout)) {
      // An unknown layout in the source is accepted as a match, and the format test below treats
      // an unknown format likewise. Shape has no such exception.
      if (dst->layout != src->layout && src->layout != MemoryLayout::kUnknown) {
        return MakeStatus<StatusCode::kInvalidMemoryLayout>(
            "Can't assign packets: layout mismatch {}<->{}", dst->layout, src->layout);
      }
    } else if (!(mask & kMutableFormat)) {
      if (dst->format != src->format && src->format != MemoryFormat::kUnknown) {
        return MakeStatus<StatusCode::kInvalidMemoryFormat>(
            "Can't assign packets: format mismatch {}<->{}", dst->format, src->format);
      }
    }
  }
  // Nothing is written before this point, which is what keeps the destination intact on failure.
  // The kinds are equal by now, so the shared member is the one this packet's own type reads.
  ShareFrom(source);
  clear_mark = source.clear_mark;
  state = source.state;
  return Status();
}

void DataPacket::ShareFrom(const DataPacket& source) {
  // The switch follows the source's kind, not this packet's. Called directly with another kind, it
  // fills a member that this packet's conversions don't read, and their results stay as they were.
  switch (source.type_) {
    case DataType::kBool:
      bool_value = source.bool_value;
      break;
    case DataType::kNumber:
      number_value = source.number_value;
      break;
    case DataType::kList:
      list_value = source.list_value;
      break;
    case DataType::kString:
      string_value = source.string_value;
      break;
    default:
      object_value = source.object_value;
      break;
  }
}

}  // namespace varkon
