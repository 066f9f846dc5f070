// Database: the contents of one feature database file, verified and indexed by name.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace varkon {

namespace database {
struct DatabaseFile;
}  // namespace database

inline constexpr const char* kDatabaseFileName = "mordasc_data.bin";

// Read-only once made: every text and blob handed out points into the buffer it owns and
// stays valid while the Database lives. Any thread may read it without a lock.
class Database {
 public:
  // Smallest buffer that can hold a root table: its offset and the table's vtable offset.
  static constexpr size_t kMinimumSize = 8;

  // An empty database: every lookup finds nothing.
  Database() = default;

  // Looks for kDatabaseFileName in each directory in order and reads the first regular file
  // found; empty directories, other kinds of entry and missing files are passed over. Logs
  // where the file is, or one error line when there is none or the file is refused; then the
  // database is empty.
  static std::unique_ptr<Database> Load(const std::vector<std::string>& directories);

  // The buffer's database, or null with the reason in `error` when the buffer is not a
  // well-formed database: too small or large, failing FlatBuffers verification, with a
  // feature lacking its name or configuration or a blob lacking its name or data, or with
  // entries that break the tool's rules on names and ids (CheckEntryRules).
  // The database tool passes false to look at a file whatever its names and ids are.
  static std::unique_ptr<Database> FromBuffer(std::vector<uint8_t> buffer, std::string* error,
                                              bool enforce_entry_rules = true);

  // The NUL-terminated configuration text, or null when the name is unknown; when found, the
  // text's length and the feature id are written where asked.
  const char* FindFeatureConfig(std::string_view name, uint64_t* length, uint32_t* fid) const;
  // In ascending byte order.
  std::vector<std::string> ListFeatureNames() const;
  // The blob's bytes and their count; null, count untouched, when the text is no link or
  // names no blob.
  const uint8_t* ResolveResourceUrl(std::string_view link, uint64_t* count) const;

  const database::DatabaseFile* root() const { return root_; }

 private:
  const database::DatabaseFile* root_ = nullptr;
  std::vector<uint8_t> buffer_;
  std::map<std::string, uint32_t, std::less<>> feature_index_;
  std::map<std::string, uint32_t, std::less<>> blob_index_;
};

}  // namespace varkon
