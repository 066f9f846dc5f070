/*
 * Keeps one record per entry-point name in a process-wide table, with one mutex around every
 * access. A test switches a failure on, the code under test reaches EnterEntryPoint, which counts
 * the call and picks its result, and the test then reads the count back.
 */
#include "platform/com/entry_points.h"

#include <map>
#include <mutex>
#include <string>

namespace varkon::platform {
namespace {

struct EntryPoint {
  int64_t calls = 0;
  HRESULT failure = S_OK;
  int remaining = 0;  // < 0: every call fails
};

struct Registry {
  std::mutex mutex;
  std::map<std::string, EntryPoint, std::less<>> entries;
};

Registry& GetRegistry() {
  static Registry* registry = new Registry();
  return *registry;
}

// The caller must hold the registry mutex. A name seen for the first time gets a record with no
// failure switched on.
EntryPoint& Find(Registry& r, std::string_view name) {
  auto it = r.entries.find(name);
  if (it == r.entries.end()) it = r.entries.emplace(std::string(name), EntryPoint{}).first;
  return it->second;
}

}  // namespace

void SetEntryPointFailure(std::string_view name, HRESULT hr, int times) {
  Registry& r = GetRegistry();
  std::lock_guard lock(r.mutex);
  EntryPoint& e = Find(r, name);
  e.failure = hr;
  e.remaining = times;
}

int64_t EntryPointCalls(std::string_view name) {
  Registry& r = GetRegistry();
  std::lock_guard lock(r.mutex);
  auto it = r.entries.find(name);
  return it == r.entries.end() ? 0 : it->second.calls;
}

void ResetEntryPoints() {
  Registry& r = GetRegistry();
  std::lock_guard lock(r.mutex);
  r.entries.clear();
}

HRESULT EnterEntryPoint(std::string_view name) {
  Registry& r = GetRegistry();
  std::lock_guard lock(r.mutex);
  EntryPoint& e = Find(r, name);
  ++e.calls;
  if (e.remaining == 0) return S_OK;
  // A positive count runs down to 0, where calls succeed again; a negative one is left alone and
  // so never runs out.
  if (e.remaining > 0) --e.remaining;
  return e.failure;
}

}  // namespace varkon::platform
