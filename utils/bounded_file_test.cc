// Whole regular files up to a limit; FIFOs, devices, directories and larger files refused.
#include "utils/bounded_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

namespace varkon {
namespace {

namespace fs = std::filesystem;

TEST(ReadBoundedFileTest, ReadsRegularFilesUpToTheLimitOnly) {
  const fs::path directory =
      fs::temp_directory_path() / ("bounded_file_" + std::to_string(getpid()));
  fs::create_directories(directory);
  const fs::path file = directory / "text";
  const std::string content(70000, 'x');  // more than one read chunk
  std::ofstream(file, std::ios::binary) << content;
  const fs::path fifo = directory / "fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const fs::path empty = directory / "empty";
  std::ofstream(empty, std::ios::binary).flush();
  const struct {
    fs::path path;
    uint64_t limit;
    int32_t code;
    size_t size;
  } cases[] = {
      {file, content.size(), 0, content.size()},
      {file, content.size() - 1, -7, 0},
      {empty, 0, 0, 0},
      {fifo, 1 << 20, -4, 0},         // would block for ever
      {"/dev/zero", 1 << 20, -4, 0},  // would never end
      {directory, 1 << 20, -4, 0},
      {directory / "missing", 1 << 20, -4, 0},
  };
  for (const auto& c : cases) {
    const StatusOr<std::string> read = ReadBoundedFile(c.path.string(), c.limit);
    EXPECT_EQ(read.status().code(), c.code) << c.path << " " << c.limit;
    if (read.ok()) {
      EXPECT_EQ(read->size(), c.size) << c.path;
    }
  }
  fs::remove_all(directory);
}

}  // namespace
}  // namespace varkon
