// BuildDatabaseBuffer: the bytes of a feature database file holding given features and blobs.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace varkon {

struct DatabaseFeatureEntry {
  std::string name;
  std::string config;
  uint32_t fid = 0;
};

struct DatabaseBlobEntry {
  std::string name;
  std::vector<uint8_t> data;
};

// Entries are written in the order given; nothing is checked here.
std::vector<uint8_t> BuildDatabaseBuffer(const std::vector<DatabaseFeatureEntry>& features,
                                         const std::vector<DatabaseBlobEntry>& blobs);

}  // namespace varkon
