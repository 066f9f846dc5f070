/*
 * Keeps two tallies per object kind in one mutex-guarded table. Creation raises both and
 * destruction lowers only the live one, so created minus live is the number of objects already
 * destroyed. The queries take the same lock and never add a kind.
 */
#include "platform/com/live_objects.h"

#include <map>
#include <mutex>
#include <string>

namespace varkon::platform {
namespace {

struct Counts {
  int64_t live = 0;
  int64_t created = 0;
};

struct Registry {
  std::mutex mutex;
  // std::less<> lets a string_view be looked up without building a std::string first.
  std::map<std::string, Counts, std::less<>> kinds;
};

// Never destroyed: objects may be released while static destructors run.
Registry& GetRegistry() {
  static Registry* registry = new Registry();
  return *registry;
}

}  // namespace

int64_t LiveObjects(std::string_view kind) {
  Registry& r = GetRegistry();
  std::lock_guard lock(r.mutex);
  auto it = r.kinds.find(kind);
  return it == r.kinds.end() ? 0 : it->second.live;
}

int64_t LiveObjectsTotal() {
  Registry& r = GetRegistry();
  std::lock_guard lock(r.mutex);
  int64_t total = 0;
  for (const auto& [kind, counts] : r.kinds) total += counts.live;
  return total;
}

int64_t CreatedObjects(std::string_view kind) {
  Registry& r = GetRegistry();
  std::lock_guard lock(r.mutex);
  auto it = r.kinds.find(kind);
  return it == r.kinds.end() ? 0 : it->second.created;
}

namespace internal {

void CountCreated(std::string_view kind) {
  Registry& r = GetRegistry();
  std::lock_guard lock(r.mutex);
  auto it = r.kinds.find(kind);
  if (it == r.kinds.end()) it = r.kinds.emplace(std::string(kind), Counts{}).first;
  ++it->second.live;
  ++it->second.created;
}

void CountDestroyed(std::string_view kind) {
  Registry& r = GetRegistry();
  std::lock_guard lock(r.mutex);
  auto it = r.kinds.find(kind);
  // A kind that was never created is ignored. For a known kind, one destruction too many takes the
  // tally from 0 to -1, which a test can see.
  if (it != r.kinds.end()) --it->second.live;
}

}  // namespace internal
}  // namespace varkon::platform
