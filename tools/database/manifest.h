// Manifest: what the database tool puts into a database file, read from its JSON text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace varkon::tools {

struct ManifestFeature {
  std::string name;
  uint32_t fid = 0;
  std::string config;  // file path, relative to the manifest's directory
};

struct ManifestBlob {
  std::string name;
  std::string file;  // file path, relative to the manifest's directory
};

struct Manifest {
  std::vector<ManifestFeature> features;
  std::vector<ManifestBlob> blobs;
};

// The text is JSON read with the graph loader's rules (comments and trailing commas
// allowed): an object with the optional arrays "features" (objects of "name", "fid" and
// "config") and "blobs" (objects of "name" and "file"); every key is required and no other
// key is allowed. False, with what is wrong in `error`, otherwise. The entries themselves
// (names, ids) are checked by CheckDatabaseEntries, not here.
bool ParseManifest(std::string_view text, Manifest* manifest, std::string* error);

}  // namespace varkon::tools
