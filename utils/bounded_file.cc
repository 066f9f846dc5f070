#include "utils/bounded_file.h"

#include <filesystem>
#include <fstream>

#include "framework/make_status.h"

namespace varkon {

StatusOr<std::string> ReadBoundedFile(const std::string& path, uint64_t limit) {
  std::error_code error;
  if (!std::filesystem::is_regular_file(path, error)) {
    return MakeStatus<StatusCode::kObjectNotFound>("{} is not a regular file", path);
  }
  // What the file reports is taken when it is too much (a sparse file reports its whole
  // extent); a smaller report is not trusted, the reading below counts.
  if (const uintmax_t reported = std::filesystem::file_size(path, error);
      !error && reported > limit) {
    return MakeStatus<StatusCode::kBadAlloc>("{} is larger than {} bytes", path, limit);
  }
  std::ifstream file(path, std::ios::binary);
  if (!file) return MakeStatus<StatusCode::kBadAlloc>("Can't open {}", path);
  std::string text;
  char chunk[65536];
  while (file) {
    file.read(chunk, sizeof chunk);
    const auto count = static_cast<uint64_t>(file.gcount());
    if (count > limit - text.size()) {
      return MakeStatus<StatusCode::kBadAlloc>("{} is larger than {} bytes", path, limit);
    }
    text.append(chunk, count);
  }
  if (file.bad()) return MakeStatus<StatusCode::kBadAlloc>("Can't read {}", path);
  return text;
}

}  // namespace varkon
