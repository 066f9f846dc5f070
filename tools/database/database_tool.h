// RunDatabaseTool: the database tool's commands (build, list, extract, verify) over its
// command-line arguments.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace varkon::tools {

inline constexpr int kExitSuccess = 0;
// The input was refused, or a file could not be read or written.
inline constexpr int kExitFailure = 1;
// The command line was wrong.
inline constexpr int kExitUsage = 2;

// `arguments` without the program name. Results go to `out`, messages to `err`.
int RunDatabaseTool(const std::vector<std::string>& arguments, std::ostream& out,
                    std::ostream& err);

}  // namespace varkon::tools
