// The tuning text file of the parameter sources: sections that begin at a line matching the
// source's key and end at the next line holding "@", and value lines of the form
// "<any one character>name=v1 v2 ...", which set the port of that name.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <istream>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include "framework/statusor.h"

namespace varkon {

using TuningValueSink =
    std::function<void(const std::string& name, const std::vector<double>& values)>;

// Calls `sink` for every value line inside a section, in file order. A line whose name or
// values are empty is skipped; so is one with a value that is not a finite decimal number
// (with a warning), the other lines still apply. Blanks in a row count as one.
void ParseTuningText(std::istream& text, const std::regex& section, const TuningValueSink& sink);

// The file name of frame `number`: every "{}" replaced by the number; every other character,
// braces included, stands as it is.
std::string TuningFileName(std::string_view name, int64_t number);
bool HasFramePlaceholder(std::string_view name);

// The directory tuning files must lie in: VARKON_ZUT_DIR when set, else the working
// directory, with its links resolved.
std::filesystem::path TuningFileRoot();

// The text of the tuning file `path`: a regular file inside `root` (after resolving links)
// of at most kMaxTuningFileBytes. -4 "QEL: Failed to open ZUT file: {}" when it does not
// exist, -3 "QEL: refused ZUT file {}: it lies outside {}", and the refusals of
// ReadBoundedFile (-4 not a regular file, -7 too large), each logged at warn level.
inline constexpr uint64_t kMaxTuningFileBytes = 1 << 20;
StatusOr<std::string> ReadTuningFile(const std::filesystem::path& root, const std::string& path);

}  // namespace varkon
