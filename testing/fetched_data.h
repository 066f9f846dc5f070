// Paths of the models and media that scripts/fetch-data.sh leaves in data/fetched/.
#pragma once

#include <string>

namespace varkon::testing {

// The absolute path of a fetched file such as "media/astronaut.png". A missing file fails the
// calling test (a GoogleTest failure naming the fetch script) and returns "".
std::string FetchedDataPath(const std::string& relative);

}  // namespace varkon::testing
