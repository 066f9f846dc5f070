// DataPacket: the value on one port: a memory object, a bool, a number, a list of numbers
// or a string, with a readiness state and a checked assignment.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <json/json.h>

#include "framework/status.h"
#include "framework/statusor.h"
#include "memory/memory_desc.h"
#include "memory/memory_object.h"

namespace varkon {

enum class DataType : uint32_t { kObject = 0, kBool = 1, kNumber = 2, kList = 3, kString = 4 };

enum class PacketState : uint32_t { kPending = 0, kRunning = 1, kReady = 2 };

// Values live behind shared pointers: an assignment makes the destination share the
// source's value, so a writer that changes a value in place changes it for every packet
// sharing it. Packets are always held by shared pointer. No lock: packets are used on the
// thread that runs the frames, while a producing task may write the value on its own.
class DataPacket {
 public:
  explicit DataPacket(bool value);
  explicit DataPacket(double value);
  explicit DataPacket(std::string value);
  explicit DataPacket(const char* value) : DataPacket(std::string(value)) {}
  explicit DataPacket(std::vector<double> value);
  explicit DataPacket(const MemoryDesc& desc);

  // A port default of a contract: object, null (false), bool, array of numbers, number,
  // string. INVALID_CONFIGURATION for a list element that is not a number.
  static StatusOr<std::shared_ptr<DataPacket>> FromJson(const Json::Value& value);

  DataType type() const { return type_; }
  bool IsObject() const { return type_ == DataType::kObject; }
  bool IsBool() const { return type_ == DataType::kBool; }
  bool IsNumber() const { return type_ == DataType::kNumber; }
  bool IsList() const { return type_ == DataType::kList; }
  bool IsString() const { return type_ == DataType::kString; }

  // An empty list or string is true, a non-empty one false; a number is true above 0.
  bool AsBool() const;
  // A string is read from its start as a decimal number, 0 when it holds none; a list
  // gives its length.
  double AsNumber() const;
  std::vector<double> AsList() const;
  std::string ToString() const;
  // Truncated toward zero; NaN gives 0 and values beyond the range saturate.
  int32_t AsInt() const;
  int64_t AsInt64() const;
  float AsFloat() const { return static_cast<float>(AsNumber()); }
  // Instances for int, unsigned int, size_t and float.
  template <typename T>
  std::vector<T> AsVector() const;

  std::shared_ptr<MemoryObject> GetObject() const { return object_value; }

  // Whether an output port of this packet may feed an input port of the other.
  bool IsConvertible(const DataPacket& other) const;
  // Takes the source's value by sharing it, with its state and clear mark. Fails with
  // -3 for another kind and -19/-20/-21 for a memory object the destination's mask
  // refuses; a failure leaves the destination unchanged.
  Status Assign(const DataPacket& source);
  // Shares the value member of the source's kind; kind, state and clear mark stay.
  void ShareFrom(const DataPacket& source);

  std::shared_ptr<bool> bool_value;
  std::shared_ptr<double> number_value;
  std::shared_ptr<std::string> string_value;
  std::shared_ptr<std::vector<double>> list_value;
  std::shared_ptr<MemoryObject> object_value;
  // 1: clear the value when the node is bypassed.
  uint32_t clear_mark = 0;
  PacketState state = PacketState::kReady;

 private:
  DataType type_;
};

}  // namespace varkon
