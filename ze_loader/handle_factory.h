// Handles of the intercept layer (LoaderObject) and the per-type factories that own them.
//
// A handle the layer gives out is the address of a LoaderObject holding the driver's own
// handle and the tables of the driver that made it. Objects are keyed by driver tables and
// driver handle together, so equal handle values of two drivers never share an object.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <utility>

#include "ze_loader/driver_tables.h"

struct LoaderObject {
  void* driver_handle;
  DriverTables* tables;
};

class HandleFactory {
 public:
  // The object of (tables, handle), created on first request; null for a null handle. Throws
  // std::bad_alloc when memory runs out.
  LoaderObject* GetInstance(void* driver_handle, DriverTables* tables);
  // Frees the object of (tables, handle) if there is one.
  void Release(void* driver_handle, DriverTables* tables);
  size_t size();

 private:
  using Key = std::pair<const DriverTables*, const void*>;
  struct KeyHash {
    size_t operator()(const Key& key) const {
      return std::hash<const void*>()(key.first) * 31 + std::hash<const void*>()(key.second);
    }
  };

  std::mutex mutex_;
  std::unordered_map<Key, std::unique_ptr<LoaderObject>, KeyHash> objects_;
};

// The factory of one handle type; each type has its own, created on first use.
template <typename Handle>
HandleFactory& FactoryOf() {
  static HandleFactory factory;
  return factory;
}

// Layer handle to driver handle, for image and sampler handles passed as kernel arguments.
class HandleMap {
 public:
  // Keeps an existing entry. Throws std::bad_alloc when memory runs out.
  void Insert(const void* layer_handle, void* driver_handle);
  void Erase(const void* layer_handle);
  // Writes the driver handle to *out and returns true when the key is present.
  bool Find(const void* layer_handle, void** out);

 private:
  std::mutex mutex_;
  std::unordered_map<const void*, void*> entries_;
};

HandleMap& ImageHandleMap();
HandleMap& SamplerHandleMap();
