/*
 * Keeps one heap object per pair of driver tables and driver handle, and separately maps image and
 * sampler layer handles back to driver handles. Each map has its own mutex, held for one operation
 * only.
 */
#include "ze_loader/handle_factory.h"

LoaderObject* HandleFactory::GetInstance(void* driver_handle, DriverTables* tables) {
  if (driver_handle == nullptr) return nullptr;
  std::lock_guard<std::mutex> lock(mutex_);
  auto& slot = objects_[Key(tables, driver_handle)];
  if (slot == nullptr) {
    try {
      slot = std::make_unique<LoaderObject>(LoaderObject{driver_handle, tables});
    } catch (...) {
      // The lookup above already inserted an empty entry, which size() would otherwise count.
      objects_.erase(Key(tables, driver_handle));
      throw;
    }
  }
  // Rehashing moves only the owning pointer, so this address stays valid until Release.
  return slot.get();
}

void HandleFactory::Release(void* driver_handle, DriverTables* tables) {
  std::lock_guard<std::mutex> lock(mutex_);
  objects_.erase(Key(tables, driver_handle));
}

size_t HandleFactory::size() {
  std::lock_guard<std::mutex> lock(mutex_);
  return objects_.size();
}

void HandleMap::Insert(const void* layer_handle, void* driver_handle) {
  std::lock_guard<std::mutex> lock(mutex_);
  entries_.emplace(layer_handle, driver_handle);
}

// Runs before the object is released: a new object could reuse the address, and Insert would then
// keep the old driver handle.
void HandleMap::Erase(const void* layer_handle) {
  std::lock_guard<std::mutex> lock(mutex_);
  entries_.erase(layer_handle);
}

bool HandleMap::Find(const void* layer_handle, void** out) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = entries_.find(layer_handle);
  // On a miss *out is left untouched.
  if (it == entries_.end()) return false;
  *out = it->second;
  return true;
}

HandleMap& ImageHandleMap() {
  static HandleMap map;
  return map;
}

HandleMap& SamplerHandleMap() {
  static HandleMap map;
  return map;
}
