// JSON text read with the system's one set of reader settings: comments and trailing
// commas accepted.
#pragma once

#include <string_view>

#include <json/json.h>

#include "framework/statusor.h"

namespace varkon {

void ConfigureJsonReader(Json::CharReaderBuilder& builder);

// INVALID_CONFIGURATION "Failed to parse JSON stream: {}" with the reader's errors.
StatusOr<Json::Value> ParseJson(std::string_view text);

}  // namespace varkon
