/*
 * Resolves test data names against a directory taken from the environment, or else a compiled-in
 * default.
 */
#include "testing/fetched_data.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

namespace varkon::testing {

std::string FetchedDataPath(const std::string& relative) {
  const char* dir = std::getenv("VARKON_DATA_DIR");
  std::filesystem::path path =
      std::filesystem::path(dir != nullptr ? dir : VARKON_DEFAULT_DATA_DIR) / relative;
  if (!std::filesystem::is_regular_file(path)) {
    // ADD_FAILURE is non-fatal and does not stop the test, so the caller carries on with the empty
    // string.
    ADD_FAILURE() << "missing " << path.string() << ": run scripts/fetch-data.sh";
    return "";
  }
  return path.string();
}

}  // namespace varkon::testing
