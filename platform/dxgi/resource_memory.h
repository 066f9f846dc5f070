// ResourceMemory: the host pages behind a stand-in resource, in a memfd so that shared handles
// can pass them to another device or to the Level Zero driver without a copy.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>

#include "platform/base/windows_types.h"
#include "platform/dxgi/resource_shape.h"

namespace varkon::platform {

class ResourceMemory {
 public:
  // Zeroed pages for the shape's bytes; null when the system refuses.
  static std::shared_ptr<ResourceMemory> Create(const ResourceShape& shape);
  // The memory behind a handle of ResourceMemory::CreateHandle (its own mapping of the same
  // pages, with the shape it was created for); null for any other handle.
  static std::shared_ptr<ResourceMemory> Open(HANDLE handle);

  // Its own shared mapping of length bytes of the memory file fd (which stays the caller's), as
  // one buffer; null when the system refuses.
  static std::shared_ptr<ResourceMemory> MapFile(int fd, size_t length);
  ~ResourceMemory();
  ResourceMemory(const ResourceMemory&) = delete;
  ResourceMemory& operator=(const ResourceMemory&) = delete;

  uint8_t* data() const { return data_; }
  // The shape's bytes.
  size_t size() const { return static_cast<size_t>(shape_.size); }
  const ResourceShape& shape() const { return shape_; }
  // A new NT handle to the pages (the caller closes it); null on failure.
  HANDLE CreateHandle() const;
  // Identity of the pages, the same for every mapping of them.
  std::pair<dev_t, ino_t> identity() const { return identity_; }

 private:
  ResourceMemory(int fd, uint8_t* data, size_t mapped, const ResourceShape& shape,
                 std::pair<dev_t, ino_t> identity)
      : fd_(fd), data_(data), mapped_(mapped), shape_(shape), identity_(identity) {}

  int fd_;
  uint8_t* data_;
  size_t mapped_;
  ResourceShape shape_;
  std::pair<dev_t, ino_t> identity_;
};

}  // namespace varkon::platform
