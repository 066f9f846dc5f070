/*
 * Turns manifest text into a Manifest in stages, and stops with a message at the first problem.
 * The text is parsed, the root's keys are checked, ReadEntries checks the shape of both arrays,
 * and then ParseManifest reads the values of the features and after them the blobs. The result is
 * built in a local and moved out at the end, so a refusal leaves the caller's Manifest untouched.
 */
#include "tools/database/manifest.h"

#include <fmt/format.h>

#include <initializer_list>
#include <set>

#include "utils/json_text.h"

namespace varkon::tools {

namespace {

// The first key of the object outside `allowed`, or empty.
std::string UnknownKey(const Json::Value& object, std::initializer_list<std::string_view> allowed) {
  for (const std::string& key : object.getMemberNames()) {
    bool known = false;
    for (std::string_view name : allowed) known = known || key == name;
    if (!known) return key;
  }
  return {};
}

// The string member `key` of the entry; false with the reason when it is missing or no string.
bool ReadString(const Json::Value& entry, const char* key, const std::string& where,
                std::string* value, std::string* error) {
  // The entry must be an object for isMember to be allowed; ReadEntries has made sure of that.
  if (!entry.isMember(key)) {
    *error = fmt::format("{} has no \"{}\"", where, key);
    return false;
  }
  if (!entry[key].isString()) {
    *error = fmt::format("{}: \"{}\" must be a string", where, key);
    return false;
  }
  *value = entry[key].asString();
  return true;
}

// The entries of the array `key`, each checked to be an object of exactly `keys`.
bool ReadEntries(const Json::Value& root, const char* key,
                 std::initializer_list<std::string_view> keys,
                 std::vector<const Json::Value*>* entries, std::string* error) {
  // An absent array counts as an empty one: nothing is added and the read succeeds.
  if (!root.isMember(key)) return true;
  const Json::Value& array = root[key];
  if (!array.isArray()) {
    *error = fmt::format("\"{}\" must be an array", key);
    return false;
  }
  for (Json::ArrayIndex i = 0; i < array.size(); ++i) {
    const Json::Value& entry = array[i];
    if (!entry.isObject()) {
      *error = fmt::format("{} entry {} must be an object", key, i);
      return false;
    }
    // This finds extra keys; a missing key is found later, when ParseManifest reads the values.
    if (std::string unknown = UnknownKey(entry, keys); !unknown.empty()) {
      *error = fmt::format("{} entry {} has the unknown key \"{}\"", key, i, unknown);
      return false;
    }
    // The pointers refer to entries inside root, so root must outlive the vector and stay
    // unchanged.
    entries->push_back(&entry);
  }
  return true;
}

}  // namespace

bool ParseManifest(std::string_view text, Manifest* manifest, std::string* error) {
  StatusOr<Json::Value> parsed = ParseJson(text);
  if (!parsed.ok()) {
    *error = "the manifest is not valid JSON";
    return false;
  }
  const Json::Value& root = *parsed;
  if (!root.isObject()) {
    *error = "the manifest must be a JSON object";
    return false;
  }
  if (std::string unknown = UnknownKey(root, {"features", "blobs"}); !unknown.empty()) {
    *error = fmt::format("the manifest has the unknown key \"{}\"", unknown);
    return false;
  }
  std::vector<const Json::Value*> features;
  std::vector<const Json::Value*> blobs;
  // Both arrays are checked before any entry's values are read. With {"features": [{}], "blobs":
  // [1]} the message is about blobs entry 0, not about the missing name in features entry 0.
  if (!ReadEntries(root, "features", {"name", "fid", "config"}, &features, error) ||
      !ReadEntries(root, "blobs", {"name", "file"}, &blobs, error)) {
    return false;
  }
  Manifest result;
  for (size_t i = 0; i < features.size(); ++i) {
    const Json::Value& entry = *features[i];
    const std::string where = fmt::format("features entry {}", i);
    ManifestFeature feature;
    if (!ReadString(entry, "name", where, &feature.name, error) ||
        !ReadString(entry, "config", where, &feature.config, error)) {
      return false;
    }
    if (!entry.isMember("fid")) {
      *error = fmt::format("{} has no \"fid\"", where);
      return false;
    }
    const Json::Value& fid = entry["fid"];
    // Written as an integer: 3.0 reads as integral too, but is no id someone meant.
    const bool integer = fid.type() == Json::intValue || fid.type() == Json::uintValue;
    // Both tests are needed: -1 and 4294967296 have an integer type but fail isUInt, while 2.0
    // passes isUInt and fails the type test. asUInt below does not accept values out of range, so
    // it must stay behind this check.
    if (!integer || !fid.isUInt()) {
      *error = fmt::format("{}: \"fid\" must be an integer from 0 to 4294967295", where);
      return false;
    }
    feature.fid = fid.asUInt();
    result.features.push_back(std::move(feature));
  }
  for (size_t i = 0; i < blobs.size(); ++i) {
    const std::string where = fmt::format("blobs entry {}", i);
    ManifestBlob blob;
    if (!ReadString(*blobs[i], "name", where, &blob.name, error) ||
        !ReadString(*blobs[i], "file", where, &blob.file, error)) {
      return false;
    }
    result.blobs.push_back(std::move(blob));
  }
  *manifest = std::move(result);
  return true;
}

}  // namespace varkon::tools
