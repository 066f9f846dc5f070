#include "utils/json_text.h"

#include <memory>
#include <string>

#include "framework/make_status.h"

namespace varkon {

void ConfigureJsonReader(Json::CharReaderBuilder& builder) {
  Json::CharReaderBuilder::setDefaults(&builder.settings_);
  builder["collectComments"] = false;
  builder["allowComments"] = true;
  builder["allowTrailingCommas"] = true;
}

StatusOr<Json::Value> ParseJson(std::string_view text) {
  Json::CharReaderBuilder builder;
  ConfigureJsonReader(builder);
  const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  Json::Value value;
  std::string errors;
  if (!reader->parse(text.data(), text.data() + text.size(), &value, &errors)) {
    return MakeStatus<StatusCode::kInvalidConfiguration>("Failed to parse JSON stream: {}", errors);
  }
  return value;
}

}  // namespace varkon
