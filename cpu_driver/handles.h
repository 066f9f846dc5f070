// Conversions between Level Zero handles and the driver's objects, and a set of live objects.
#pragma once

#include <mutex>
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
template <class T>
class LiveSet {
 public:
  void Add(const T* object) {
    std::lock_guard<std::mutex> lock(mutex_);
    objects_.insert(object);
  }
  void Remove(const T* object) {
    std::lock_guard<std::mutex> lock(mutex_);
    objects_.erase(object);
  }
  bool Contains(const T* object) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return objects_.count(object) != 0;
  }

 private:
  mutable std::mutex mutex_;
  std::unordered_set<const T*> objects_;
};

}  // namespace varkon::ze_cpu
