/*
 * Tests for the scheme alone; the name after it is not checked.
 */
#include "database/resource_url.h"

namespace varkon {

bool IsResourceUrl(std::string_view text) { return text.starts_with(kResourceUrlScheme); }

}  // namespace varkon
