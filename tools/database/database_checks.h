// CheckDatabaseEntries: the rules every entry of a database the tool writes or verifies keeps.
#pragma once

#include <string>
#include <vector>

#include "database/database_writer.h"

namespace varkon::tools {

// What is wrong, one line per fault, in entry order; empty when nothing is. A feature needs a
// name, a fid other than 0 (an unknown name resolves to 0) and a configuration that the graph
// loader would read: its JSON rules and required keys. Names and fids are unique per list,
// and no blob is named like a link ("ssr://...", which would make its link "ssr://ssr://...").
std::vector<std::string> CheckDatabaseEntries(const std::vector<DatabaseFeatureEntry>& features,
                                              const std::vector<std::string>& blob_names);

}  // namespace varkon::tools
