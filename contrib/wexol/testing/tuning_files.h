// TuningDirectory: a fresh directory of tuning files for one test, made the directory tuning
// files must lie in (VARKON_ZUT_DIR) while it lives.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

namespace varkon::testing {

class TuningDirectory {
 public:
  TuningDirectory() {
    std::string pattern = (std::filesystem::temp_directory_path() / "varkon_zut_XXXXXX").string();
    path_ = mkdtemp(pattern.data());
    setenv("VARKON_ZUT_DIR", path_.c_str(), 1);
  }
  ~TuningDirectory() {
    unsetenv("VARKON_ZUT_DIR");
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TuningDirectory(const TuningDirectory&) = delete;
  TuningDirectory& operator=(const TuningDirectory&) = delete;

  // Writes the file and gives its full path.
  std::string Write(const std::string& name, const std::string& text) const {
    const std::filesystem::path file = path_ / name;
    std::ofstream(file, std::ios::binary) << text;
    return file.string();
  }
  std::string Path(const std::string& name) const { return (path_ / name).string(); }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace varkon::testing
