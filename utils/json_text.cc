#include "utils/json_text.h"

#include <exception>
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
  // The reader looks at the byte behind the text while it describes some errors, so it
  // reads a copy that ends in a NUL.
  const std::string terminated(text);
  Json::Value value;
  std::string errors;
  bool parsed = false;
  try {
    parsed =
        reader->parse(terminated.data(), terminated.data() + terminated.size(), &value, &errors);
  } catch (const std::exception& e) {
    // Nesting beyond the reader's depth limit, among others, is thrown, not reported.
    errors = e.what();
  }
  if (!parsed) {
    return MakeStatus<StatusCode::kInvalidConfiguration>("Failed to parse JSON stream: {}", errors);
  }
  return value;
}

}  // namespace varkon
