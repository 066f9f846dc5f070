// varkon_db: builds, lists, extracts and verifies feature database files.
#include <iostream>
#include <string>
#include <vector>

#include "logging/log.h"
#include "tools/database/database_tool.h"

int main(int argc, char** argv) {
  // The configuration checks' own lines say what is wrong; nothing else of the library talks.
  varkon::SetLogLevel(varkon::kLogWarn);
  return varkon::tools::RunDatabaseTool(std::vector<std::string>(argv + 1, argv + argc), std::cout,
                                        std::cerr);
}
