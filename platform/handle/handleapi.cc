/*
 * Keeps one process-wide set of the descriptors handed out as handles, so that only those can be
 * looked up or closed. Creation adds to the set and CloseHandle removes from it, and both move the
 * live count under the same mutex.
 */
#include "platform/handle/handleapi.h"

#include <fcntl.h>
#include <unistd.h>

#include <mutex>
#include <set>

#include "platform/com/live_objects.h"

namespace varkon::platform {
namespace {

struct OpenHandles {
  std::mutex mutex;
  std::set<int> descriptors;
};

// Never destroyed, so static destructors can still close handles.
OpenHandles& Handles() {
  static OpenHandles* handles = new OpenHandles();
  return *handles;
}

constexpr std::string_view kKind = "HANDLE";

}  // namespace

HANDLE DuplicateDescriptorAsHandle(int fd) {
  // The lower bound of 3 keeps the copy off the standard streams and off 0, which would read as a
  // null handle.
  const int copy = fcntl(fd, F_DUPFD_CLOEXEC, 3);
  if (copy < 0) return nullptr;
  OpenHandles& h = Handles();
  std::lock_guard lock(h.mutex);
  h.descriptors.insert(copy);
  internal::CountCreated(kKind);
  return reinterpret_cast<HANDLE>(static_cast<intptr_t>(copy));
}

int DescriptorOfHandle(HANDLE handle) {
  const auto fd = static_cast<int>(reinterpret_cast<intptr_t>(handle));
  OpenHandles& h = Handles();
  std::lock_guard lock(h.mutex);
  return h.descriptors.count(fd) != 0 ? fd : -1;
}

}  // namespace varkon::platform

BOOL WINAPI CloseHandle(HANDLE handle) {
  using namespace varkon::platform;
  const auto fd = static_cast<int>(reinterpret_cast<intptr_t>(handle));
  OpenHandles& h = Handles();
  {
    std::lock_guard lock(h.mutex);
    // Unlisted before the descriptor is closed: the system may reuse the number at once, and a
    // later erase could drop the new handle's entry.
    if (h.descriptors.erase(fd) == 0) return FALSE;
    internal::CountDestroyed(kKind);
  }
  close(fd);
  return TRUE;
}
