/*
 * Turns the bytes of a database file into an object that answers lookups by name. Load picks the
 * file and hands its bytes to FromBuffer, which checks size, FlatBuffers structure, required
 * fields and entry rules in that order, each step relying on the ones before it. Only then are the
 * indexes filled; they map a name to a position in the root's lists, and a lookup follows that
 * position to a pointer into buffer_. The lookups test no field for null because the earlier
 * checks have settled that.
 */
#include "database/database.h"

#include <filesystem>
#include <fstream>
#include <utility>

#include <fmt/format.h>

#include "database/database_generated.h"
#include "database/entry_rules.h"
#include "database/resource_url.h"
#include "logging/log.h"

namespace varkon {

namespace {

// The whole file; false with the reason when it cannot be read in one piece.
bool ReadWholeFile(const std::filesystem::path& path, std::vector<uint8_t>* bytes,
                   std::string* error) {
  // Opening at the end makes tellg below give the file's size; the read has to seek back to the
  // start first.
  std::ifstream file(path, std::ios::binary | std::ios::ate);
  if (!file) {
    *error = "it cannot be opened";
    return false;
  }
  const std::streamoff size = file.tellg();
  if (size < 0) {
    *error = "its size cannot be told";
    return false;
  }
  // Checked before the resize, so an oversized file costs no allocation. The cast to unsigned is
  // sound because negative sizes have already returned.
  if (static_cast<uint64_t>(size) >= FLATBUFFERS_MAX_BUFFER_SIZE) {
    *error = fmt::format("it holds {} bytes, more than a database can", size);
    return false;
  }
  bytes->resize(static_cast<size_t>(size));
  file.seekg(0);
  file.read(reinterpret_cast<char*>(bytes->data()), size);
  // A file that shrank after its size was taken gives fewer bytes here and is refused instead of
  // being parsed with a zero-filled tail.
  if (file.gcount() != size) {
    *error = fmt::format("only {} of its {} bytes could be read", file.gcount(), size);
    return false;
  }
  return true;
}

// The first entry without its required fields, as text; empty when all have them.
std::string FindIncompleteEntry(const database::DatabaseFile& root) {
  // The verifier lets absent fields pass, so they are looked for here. The name is tested before
  // the other field because the second message prints it.
  if (const auto* features = root.features()) {
    for (uint32_t i = 0; i < features->size(); ++i) {
      const database::DatabaseFeature* feature = features->Get(i);
      if (feature->name() == nullptr) return fmt::format("feature {} has no name", i);
      if (feature->config() == nullptr) {
        return fmt::format("feature {} ({}) has no config", i, feature->name()->string_view());
      }
    }
  }
  if (const auto* blobs = root.blobs()) {
    for (uint32_t i = 0; i < blobs->size(); ++i) {
      const database::DatabaseBlob* blob = blobs->Get(i);
      if (blob->name() == nullptr) return fmt::format("blob {} has no name", i);
      if (blob->data() == nullptr) {
        return fmt::format("blob {} ({}) has no data", i, blob->name()->string_view());
      }
    }
  }
  return {};
}

// Call only after FindIncompleteEntry found nothing: the names are dereferenced without a null
// test. The blob names collected are views into the buffer, which must outlive the check.
std::vector<std::string> BrokenEntryRules(const database::DatabaseFile& root) {
  std::vector<FeatureKey> features;
  if (const auto* list = root.features()) {
    for (const database::DatabaseFeature* feature : *list) {
      features.push_back({feature->name()->string_view(), feature->fid()});
    }
  }
  std::vector<std::string_view> blobs;
  if (const auto* list = root.blobs()) {
    for (const database::DatabaseBlob* blob : *list) blobs.push_back(blob->name()->string_view());
  }
  return CheckEntryRules(features, blobs);
}

}  // namespace

// The result is never null. The first regular file ends the search even when it is refused, so a
// corrupt file in an early directory is not replaced by a good one further on.
std::unique_ptr<Database> Database::Load(const std::vector<std::string>& directories) {
  for (const std::string& directory : directories) {
    // An empty directory would mean the working directory, which is not searched.
    if (directory.empty()) continue;
    const std::filesystem::path path = std::filesystem::path(directory) / kDatabaseFileName;
    std::error_code ignored;
    // A FIFO or device would block the first lookup for ever.
    if (!std::filesystem::is_regular_file(path, ignored)) continue;
    VARKON_LOG(kLogInfo, "Database file is under {}", directory);
    std::vector<uint8_t> bytes;
    std::string error;
    std::unique_ptr<Database> database;
    // Either step may fail, and both leave database null with the reason in error, so one branch
    // below reports them both.
    if (ReadWholeFile(path, &bytes, &error)) database = FromBuffer(std::move(bytes), &error);
    if (database == nullptr) {
      VARKON_LOG(kLogError, "database file {} is refused: {}", path.string(), error);
      return std::make_unique<Database>();
    }
    return database;
  }
  VARKON_LOG(kLogError, "database file {} is not found!", kDatabaseFileName);
  return std::make_unique<Database>();
}

std::unique_ptr<Database> Database::FromBuffer(std::vector<uint8_t> buffer, std::string* error,
                                               bool enforce_entry_rules) {
  if (buffer.size() < kMinimumSize) {
    *error = fmt::format("{} bytes are too few for a database", buffer.size());
    return nullptr;
  }
  if (buffer.size() >= FLATBUFFERS_MAX_BUFFER_SIZE) {
    *error = fmt::format("{} bytes are more than a database can hold", buffer.size());
    return nullptr;
  }
  // Nothing may be read through the root before this passes: it checks that offsets and lengths
  // stay inside the buffer and that strings end in NUL, which FindFeatureConfig's callers depend
  // on.
  flatbuffers::Verifier verifier(buffer.data(), buffer.size());
  if (!database::VerifyDatabaseFileBuffer(verifier)) {
    *error = "it is not a well-formed database buffer";
    return nullptr;
  }
  auto result = std::make_unique<Database>();
  result->buffer_ = std::move(buffer);
  // The root points into the buffer, so it is taken from the member that will own the bytes for
  // the object's whole life.
  result->root_ = database::GetDatabaseFile(result->buffer_.data());
  if (std::string incomplete = FindIncompleteEntry(*result->root_); !incomplete.empty()) {
    *error = std::move(incomplete);
    return nullptr;
  }
  // What the tool would not have written is refused as a corrupt file is: two features of
  // one fid would share one session, a name would shadow another.
  if (std::vector<std::string> faults =
          enforce_entry_rules ? BrokenEntryRules(*result->root_) : std::vector<std::string>();
      !faults.empty()) {
    *error = std::move(faults.front());
    return nullptr;
  }
  // A later duplicate replaces an earlier one. That can happen only with enforce_entry_rules
  // false: of two features named f at positions 0 and 1, the index then keeps 1.
  if (const auto* features = result->root_->features()) {
    for (uint32_t i = 0; i < features->size(); ++i) {
      result->feature_index_.insert_or_assign(features->Get(i)->name()->str(), i);
    }
  }
  if (const auto* blobs = result->root_->blobs()) {
    for (uint32_t i = 0; i < blobs->size(); ++i) {
      result->blob_index_.insert_or_assign(blobs->Get(i)->name()->str(), i);
    }
  }
  return result;
}

const char* Database::FindFeatureConfig(std::string_view name, uint64_t* length,
                                        uint32_t* fid) const {
  // The map's transparent comparator lets a string_view be looked up without building a string.
  const auto found = feature_index_.find(name);
  if (found == feature_index_.end()) return nullptr;
  // A hit proves that the feature list exists, since the index is filled from it alone. A miss has
  // returned above, leaving length and fid untouched.
  const database::DatabaseFeature* feature = root_->features()->Get(found->second);
  if (fid != nullptr) *fid = feature->fid();
  if (length != nullptr) *length = feature->config()->size();
  return feature->config()->c_str();
}

std::vector<std::string> Database::ListFeatureNames() const {
  std::vector<std::string> names;
  names.reserve(feature_index_.size());
  for (const auto& entry : feature_index_) names.push_back(entry.first);
  return names;
}

const uint8_t* Database::ResolveResourceUrl(std::string_view link, uint64_t* count) const {
  if (!IsResourceUrl(link)) return nullptr;
  const auto found = blob_index_.find(link.substr(kResourceUrlScheme.size()));
  if (found == blob_index_.end()) return nullptr;
  const database::DatabaseBlob* blob = root_->blobs()->Get(found->second);
  if (count != nullptr) *count = blob->data()->size();
  // An empty blob still gives a non-null pointer, with count 0, so null means only that nothing
  // was found.
  return blob->data()->data();
}

}  // namespace varkon
