// Conversions between Level Zero handles and the driver's objects, and a set of live objects.
#pragma once

#include <mutex>
#include <shared_mutex>
#include <unordered_set>

namespace varkon::ze_cpu {

template <class T, class H>
T* FromHandle(H handle) {
  return reinterpret_cast<T*>(handle);
}

template <class H, class T>
H ToHandle(T* object) {
  return reinterpret_cast<H>(object);
}

// Objects whose handles arrive as kernel argument values, checked before the driver reads them.
// Lookups (every argument set) share the lock; only creation and destruction take it alone.
template <class T>
class LiveSet {
 public:
  void Add(const T* object) {
    std::unique_lock<std::shared_mutex> lock(mutex_);
    objects_.insert(object);
  }
  void Remove(const T* object) {
    std::unique_lock<std::shared_mutex> lock(mutex_);
    objects_.erase(object);
  }
  bool Contains(const T* object) const {
    std::shared_lock<std::shared_mutex> lock(mutex_);
    return objects_.count(object) != 0;
  }

 private:
  mutable std::shared_mutex mutex_;
  std::unordered_set<const T*> objects_;
};

}  // namespace varkon::ze_cpu
