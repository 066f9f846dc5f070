// Splitting text at a delimiter of one or more characters.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace varkon {

// Pieces between delimiters, empty ones kept, except that a delimiter at the very end
// adds no piece. An empty text gives no piece; an empty delimiter gives the whole text.
std::vector<std::string_view> SplitStringView(std::string_view text, std::string_view delimiter);
std::vector<std::string> SplitString(std::string_view text, std::string_view delimiter);

}  // namespace varkon
