// CheckDatabaseEntries: the rules every entry of a database the tool writes or verifies keeps.
#pragma once

#include <string>
#include <vector>

#include "database/database_writer.h"

namespace varkon::tools {

// What is wrong, one line per fault: first the names and ids (CheckEntryRules, which the
// library's reader applies too), then each feature whose configuration the graph loader would
// not read (its JSON rules and required keys).
std::vector<std::string> CheckDatabaseEntries(const std::vector<DatabaseFeatureEntry>& features,
                                              const std::vector<std::string>& blob_names);

}  // namespace varkon::tools
