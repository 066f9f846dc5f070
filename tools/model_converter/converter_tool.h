// ConverterMain: the command line of varkon_model_converter.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace varkon::model_converter {

inline constexpr int kExitSuccess = 0;
inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;

// args without the program name. Writes the graph description and the blob, or lists the
// model's operators; 1 with the reason on `err` for a model it cannot convert, 2 for bad usage.
int ConverterMain(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace varkon::model_converter
