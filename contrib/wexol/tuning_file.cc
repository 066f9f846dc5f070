#include "contrib/wexol/tuning_file.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <system_error>

#include "framework/make_status.h"
#include "logging/log.h"
#include "utils/bounded_file.h"
#include "utils/split_string.h"

namespace varkon {

namespace {

constexpr std::string_view kPlaceholder = "{}";

// A decimal number at the start of the piece, after blanks and an optional '+', as a
// string-to-double conversion reads it; text after the number is ignored.
bool ParseValue(std::string_view piece, double* value) {
  size_t start = 0;
  while (start < piece.size() && std::isspace(static_cast<unsigned char>(piece[start]))) ++start;
  if (start < piece.size() && piece[start] == '+') ++start;
  const char* first = piece.data() + start;
  const char* last = piece.data() + piece.size();
  const std::from_chars_result result = std::from_chars(first, last, *value);
  return result.ec == std::errc() && result.ptr != first && std::isfinite(*value);
}

bool Inside(const std::filesystem::path& root, const std::filesystem::path& path) {
  auto r = root.begin();
  auto p = path.begin();
  for (; r != root.end(); ++r, ++p) {
    // A trailing separator of the root is an empty last element.
    if (r->empty()) continue;
    if (p == path.end() || *r != *p) return false;
  }
  return true;
}

}  // namespace

void ParseTuningText(std::istream& text, const std::regex& section, const TuningValueSink& sink) {
  bool inside = false;
  std::string line;
  while (std::getline(text, line)) {
    if (std::regex_search(line, section)) {
      inside = true;
      continue;
    }
    if (line.find('@') != std::string::npos) {
      inside = false;
      continue;
    }
    if (!inside || line.find('=') == std::string::npos) continue;
    const std::vector<std::string_view> pieces = SplitStringView(line, "=");
    if (pieces.size() < 2 || pieces[0].size() < 2 || pieces[1].empty()) continue;
    const std::string name(pieces[0].substr(1));
    std::vector<double> values;
    bool numbers = true;
    for (std::string_view piece : SplitStringView(pieces[1], " ")) {
      // Blanks in a row and a blank at the end leave empty pieces, which hold no value.
      if (piece.empty() || (piece.size() == 1 && piece[0] == '\r')) continue;
      double value = 0;
      if (!ParseValue(piece, &value)) {
        numbers = false;
        break;
      }
      values.push_back(value);
    }
    if (!numbers) {
      VARKON_LOG(kLogWarn, "QEL: not a number in the value line of {}, line skipped", name);
      continue;
    }
    if (!values.empty()) sink(name, values);
  }
}

bool HasFramePlaceholder(std::string_view name) {
  return name.find(kPlaceholder) != std::string_view::npos;
}

std::string TuningFileName(std::string_view name, int64_t number) {
  std::string result;
  const std::string digits = std::to_string(number);
  size_t at = 0;
  while (true) {
    const size_t next = name.find(kPlaceholder, at);
    if (next == std::string_view::npos) break;
    result.append(name.substr(at, next - at));
    result.append(digits);
    at = next + kPlaceholder.size();
  }
  result.append(name.substr(at));
  return result;
}

std::filesystem::path TuningFileRoot() {
  const char* configured = std::getenv("VARKON_ZUT_DIR");
  std::error_code error;
  std::filesystem::path root = configured != nullptr && configured[0] != '\0'
                                   ? std::filesystem::path(configured)
                                   : std::filesystem::current_path(error);
  std::filesystem::path resolved = std::filesystem::weakly_canonical(root, error);
  return error ? root.lexically_normal() : resolved;
}

StatusOr<std::string> ReadTuningFile(const std::filesystem::path& root, const std::string& path) {
  std::error_code error;
  // Relative names are taken from the working directory, as any file name is.
  const std::filesystem::path resolved = std::filesystem::canonical(path, error);
  if (error) {
    return MakeStatus<StatusCode::kObjectNotFound>("QEL: Failed to open ZUT file: {}", path);
  }
  if (!Inside(root, resolved)) {
    return MakeStatus<StatusCode::kInvalidArguments>("QEL: refused ZUT file {}: it lies outside {}",
                                                     path, root.string());
  }
  // Only a regular file of bounded size: a pipe would block the frame, a device never end.
  return ReadBoundedFile(resolved.string(), kMaxTuningFileBytes);
}

}  // namespace varkon
