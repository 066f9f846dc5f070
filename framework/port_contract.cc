/*
 * Turns a calculator's JSON contract into the ports, default packets, tag sets and flags of an
 * InterfaceImpl. ParseConfig reads inputs, then feedbacks, then outputs, because the duplicate
 * check and the in-out merge look up what the earlier passes inserted. ReadMemoryDesc and
 * MakeObjectPacket turn a JSON object into a memory description and a packet made from it. The
 * first fault ends the reading with its status and leaves the ports read so far in the maps, until
 * Reset clears them.
 */
#include "framework/port_contract.h"

#include <string>

#include "framework/interface_impl.h"
#include "framework/make_status.h"
#include "memory/memory_format.h"
#include "memory/memory_layout.h"
#include "utils/json_text.h"

namespace varkon {

namespace {

std::string StringOr(const Json::Value& object, const char* key, const char* fallback) {
  const Json::Value& value = object[key];
  return value.isString() ? value.asString() : fallback;
}

// Numbers convert too, so 1 reads as true, while a string gives the fallback. JsonCpp would
// convert null to false, so null is tested apart to let a missing key reach the fallback.
bool BoolOr(const Json::Value& object, const char* key, bool fallback) {
  const Json::Value& value = object[key];
  return value.isConvertibleTo(Json::booleanValue) && !value.isNull() ? value.asBool() : fallback;
}

// Refuses -1 or "3" and leaves the shape as it was. The empty indentation keeps the offending
// value on one line of the message.
Status AppendDimension(const Json::Value& value, Shape& shape) {
  if (!value.isUInt()) {
    Json::StreamWriterBuilder writer;
    writer["indentation"] = "";
    return MakeStatus<StatusCode::kInvalidConfiguration>(
        "A memory dimension must be an unsigned 32-bit integer, but got {}.",
        Json::writeString(writer, value));
  }
  shape.push_back(value.asUInt());
  return Status();
}

}  // namespace

StatusOr<MemoryDesc> ReadMemoryDesc(const Json::Value& object) {
  MemoryDesc desc;
  desc.layout = ParseMemoryLayout(StringOr(object, "layout", "unknown"));
  desc.format = ParseMemoryFormat(StringOr(object, "format", "unknown"));
  desc.accessable = BoolOr(object, "accessable", true);
  // "universal_shared" is only the default for "usm": with {"usm": false, "universal_shared":
  // true} the result is false.
  const bool universal_shared = BoolOr(object, "universal_shared", false);
  desc.usm = BoolOr(object, "usm", universal_shared);
  desc.pinned_memory = BoolOr(object, "pinned_memory", false);
  // A "shape" array wins over "height" and "width". Without it height goes first whatever the
  // order in the text, so {"width": 1280, "height": 720} gives [720, 1280], and either key alone
  // gives one dimension.
  if (object["shape"].isArray()) {
    for (const Json::Value& dim : object["shape"]) {
      VARKON_RETURN_IF_ERROR(AppendDimension(dim, desc.shape));
    }
  } else {
    if (object.isMember("height"))
      VARKON_RETURN_IF_ERROR(AppendDimension(object["height"], desc.shape));
    if (object.isMember("width"))
      VARKON_RETURN_IF_ERROR(AppendDimension(object["width"], desc.shape));
  }
  // Whatever the contract leaves open is marked as mutable; an empty "shape" array counts as open,
  // just like an absent one.
  desc.mutable_mask = 0;
  if (desc.shape.empty()) desc.mutable_mask |= kMutableShape;
  if (desc.format == MemoryFormat::kUnknown) desc.mutable_mask |= kMutableFormat;
  if (desc.layout == MemoryLayout::kUnknown) desc.mutable_mask |= kMutableLayout;
  return desc;
}

StatusOr<std::shared_ptr<DataPacket>> MakeObjectPacket(const Json::Value& object) {
  StatusOr<MemoryDesc> desc = ReadMemoryDesc(object);
  VARKON_RETURN_IF_ERROR(desc);
  return std::make_shared<DataPacket>(*desc);
}

// Leaves context, task and inputs_ready as they are.
void Interface::InterfaceImpl::Reset() {
  inputs.Clear();
  outputs.Clear();
  in_outs.Clear();
  feedback_tags.clear();
  input_tags.clear();
  output_tags.clear();
  async_ports.clear();
  // Connections point into the port maps just emptied.
  input_connections.clear();
  output_connections.clear();
  ready_list.clear();
  enable_port = nullptr;
  asynchronous = false;
  has_async_port_list = false;
}

// Expects the maps as Reset leaves them: an "enable" port left from an earlier contract would be
// refused below as a duplicate tag.
Status Interface::InterfaceImpl::ParseConfig(std::string_view contract) {
  if (contract.empty()) return MakeStatus<StatusCode::kInvalidConfiguration>("Empty Config!");
  StatusOr<Json::Value> parsed = ParseJson(contract);
  if (!parsed.ok()) return parsed.status();
  Json::Value& doc = *parsed;
  if (!doc.isObject()) {
    return MakeStatus<StatusCode::kInvalidConfiguration>("Config JSON is not an object!");
  }
  if (!doc.isMember("inputs") || !doc.isMember("outputs")) {
    return MakeStatus<StatusCode::kInvalidConfiguration>("Missing inputs/outputs keys in document");
  }
  // Indexing adds a null member when the key is absent, and assigning "enable" turns that null
  // into an object. A contract that sets its own "enable" default keeps it.
  Json::Value& feedbacks = doc["feedbacks"];
  if ((feedbacks.isObject() || feedbacks.isNull()) && !feedbacks.isMember("enable")) {
    feedbacks["enable"] = true;
  }
  // "deferrable" hides "async" whenever it is present: {"deferrable": false, "async": true} is
  // synchronous.
  if (doc.isMember("deferrable")) {
    asynchronous = BoolOr(doc, "deferrable", false);
  } else if (doc.isMember("async")) {
    asynchronous = BoolOr(doc, "async", false);
  }
  has_async_port_list = doc.isMember("async_ports");
  const Json::Value& input_defaults = doc["inputs"];
  const Json::Value& output_defaults = doc["outputs"];
  if (!input_defaults.isObject() || !output_defaults.isObject() || !feedbacks.isObject()) {
    return MakeStatus<StatusCode::kInvalidConfiguration>(
        "inputs and outputs must be an object \"{{...}}\"");
  }

  for (auto it = input_defaults.begin(); it != input_defaults.end(); ++it) {
    StatusOr<std::shared_ptr<DataPacket>> packet = DataPacket::FromJson(*it);
    if (!packet.ok()) return packet.status();
    inputs.Insert(it.name()).packet = *std::move(packet);
  }
  for (auto it = feedbacks.begin(); it != feedbacks.end(); ++it) {
    const std::string tag = it.name();
    // A tag may not be both a plain input and a feedback, since both kinds live in the same map.
    if (inputs.Find(tag) != nullptr) {
      return MakeStatus<StatusCode::kInvalidConfiguration>("Duplicated tag [{}] found in interface",
                                                           tag);
    }
    StatusOr<std::shared_ptr<DataPacket>> packet = DataPacket::FromJson(*it);
    if (!packet.ok()) return packet.status();
    inputs.Insert(tag).packet = *std::move(packet);
    feedback_tags.insert(tag);
  }
  for (auto it = output_defaults.begin(); it != output_defaults.end(); ++it) {
    const std::string tag = it.name();
    // A tag on both sides moves from inputs to in_outs. With inputs {"io": 2} and outputs {"io":
    // 0} the port holds 2, and the output default is not even parsed.
    if (InputPort* input = inputs.Find(tag)) {
      if (feedback_tags.count(tag) != 0) {
        return MakeStatus<StatusCode::kInvalidConfiguration>("Output port [{}] can't be feedback",
                                                             tag);
      }
      // One packet for both sides, made from the input default.
      std::shared_ptr<DataPacket> packet = input->packet;
      // Erase destroys the port behind input, so the packet had to be copied out first.
      inputs.Erase(tag);
      in_outs.Insert(tag).packet = std::move(packet);
      continue;
    }
    StatusOr<std::shared_ptr<DataPacket>> packet = DataPacket::FromJson(*it);
    if (!packet.ok()) return packet.status();
    outputs.Insert(tag).packet = *std::move(packet);
  }

  // In-out tags go into both sets. Inputs {"in", "io"} and outputs {"io", "out"} give input tags
  // enable, in, io and output tags io, out.
  for (const auto& entry : inputs) input_tags.emplace(entry.first);
  for (const auto& entry : in_outs) {
    input_tags.emplace(entry.first);
    output_tags.emplace(entry.first);
  }
  for (const auto& entry : outputs) output_tags.emplace(entry.first);

  // Runs after the tag sets are filled, because each listed name must be found in one of them. An
  // empty list is valid; a null is refused as not being a list.
  if (has_async_port_list) {
    const Json::Value& listed = doc["async_ports"];
    if (!listed.isArray()) {
      return MakeStatus<StatusCode::kInvalidConfiguration>("async_ports should be a list");
    }
    for (const Json::Value& tag : listed) {
      if (!tag.isString()) {
        return MakeStatus<StatusCode::kInvalidConfiguration>("async_ports should be string list");
      }
      if (input_tags.count(tag.asString()) == 0 && output_tags.count(tag.asString()) == 0) {
        return MakeStatus<StatusCode::kInvalidConfiguration>(
            "async_ports should be one of io tags");
      }
      async_ports.insert(tag.asString());
    }
  }

  // Always found at this point: "enable" was ensured among the feedbacks, and a feedback can't
  // have been moved to in_outs.
  enable_port = inputs.Find("enable");
  ready_list.reserve(input_tags.size());
  return Status();
}

}  // namespace varkon
