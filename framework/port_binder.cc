#include "framework/port_binder.h"

#include <algorithm>
#include <set>

#include <fmt/ranges.h>

#include "logging/log.h"
#include "utils/split_string.h"

namespace varkon {

void PortBinder::SplitNames(std::string_view port_list) {
  for (std::string_view piece : SplitStringView(port_list, ",")) {
    const size_t first = piece.find_first_not_of(' ');
    // A piece of blanks only is kept as it is.
    if (first != std::string_view::npos) {
      piece = piece.substr(first, piece.find_last_not_of(' ') - first + 1);
    }
    names_.emplace_back(piece);
  }
}

Status PortBinder::Bind(const Interface* interface, std::string_view inf_file) {
  std::set<std::string> unbound = interface->GetInputTags();
  unbound.merge(interface->GetOutputTags());
  // A list longer than its slots binds what has a slot.
  const size_t count = std::min(names_.size(), slots_.size());
  for (size_t i = 0; i < count; ++i) {
    *slots_[i] = interface->Get(names_[i]);
    unbound.erase(names_[i]);
  }
  names_.clear();
  slots_.clear();
  if (!unbound.empty() && ShouldLog(kLogWarn)) {
    VARKON_LOG(kLogWarn, "\"{}\" was out-dated, please check the .inf file!", inf_file);
    VARKON_LOG(kLogWarn, "\"{}\" are missing!", fmt::join(unbound, ","));
  }
  return Status();
}

}  // namespace varkon
