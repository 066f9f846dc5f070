/*
 * Keeps a resource's bytes in shared memory that a handle can carry to another user. Create sizes
 * and maps an anonymous file and writes a trailer with the shape behind the bytes; CreateHandle
 * duplicates its descriptor; Open maps the same pages from such a handle and reads the shape back.
 * MapFile maps an existing file as a plain buffer and uses no trailer. Each object owns one
 * descriptor and one mapping, released in the destructor, and records the file's device and inode,
 * which are equal for objects over the same file.
 */
#include "platform/dxgi/resource_memory.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "platform/handle/handleapi.h"

namespace varkon::platform {
namespace {

// The shape travels with the pages, after the resource's bytes, so a handle alone can be opened.
struct Trailer {
  uint64_t magic;
  ResourceShape shape;
};
constexpr uint64_t kTrailerMagic = 0x766172'6b6f6e'5253ull;

// Rounds up to a multiple of 16: 100 gives 112, while 96 stays 96.
size_t TrailerOffset(uint64_t size) { return (static_cast<size_t>(size) + 15) & ~size_t{15}; }

}  // namespace

std::shared_ptr<ResourceMemory> ResourceMemory::Create(const ResourceShape& shape) {
  const size_t offset = TrailerOffset(shape.size);
  const size_t mapped = offset + sizeof(Trailer);
  const int fd = memfd_create("varkon-d3d-resource", MFD_CLOEXEC);
  if (fd < 0) return nullptr;
  struct stat st = {};
  // ftruncate extends the new file with zeros, so a fresh resource starts zeroed.
  if (ftruncate(fd, static_cast<off_t>(mapped)) != 0 || fstat(fd, &st) != 0) {
    close(fd);
    return nullptr;
  }
  void* data = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (data == MAP_FAILED) {
    close(fd);
    return nullptr;
  }
  const Trailer trailer = {kTrailerMagic, shape};
  std::memcpy(static_cast<uint8_t*>(data) + offset, &trailer, sizeof trailer);
  return std::shared_ptr<ResourceMemory>(
      new ResourceMemory(fd, static_cast<uint8_t*>(data), mapped, shape, {st.st_dev, st.st_ino}));
}

std::shared_ptr<ResourceMemory> ResourceMemory::Open(HANDLE handle) {
  // fd still belongs to the handle, so it is not closed here; the object gets its own duplicate.
  const int fd = DescriptorOfHandle(handle);
  if (fd < 0) return nullptr;
  struct stat st = {};
  // A shorter file would make the trailer's offset below wrap around.
  if (fstat(fd, &st) != 0 || st.st_size < static_cast<off_t>(sizeof(Trailer))) return nullptr;
  const int own = fcntl(fd, F_DUPFD_CLOEXEC, 3);
  if (own < 0) return nullptr;
  const auto mapped = static_cast<size_t>(st.st_size);
  void* data = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_SHARED, own, 0);
  if (data == MAP_FAILED) {
    close(own);
    return nullptr;
  }
  Trailer trailer = {};
  std::memcpy(&trailer, static_cast<uint8_t*>(data) + mapped - sizeof trailer, sizeof trailer);
  if (trailer.magic != kTrailerMagic ||
      TrailerOffset(trailer.shape.size) + sizeof trailer != mapped) {
    munmap(data, mapped);
    close(own);
    return nullptr;
  }
  return std::shared_ptr<ResourceMemory>(new ResourceMemory(
      own, static_cast<uint8_t*>(data), mapped, trailer.shape, {st.st_dev, st.st_ino}));
}

std::shared_ptr<ResourceMemory> ResourceMemory::MapFile(int fd, size_t length) {
  struct stat st = {};
  // Touching mapped pages past the end of the file would raise SIGBUS.
  if (fstat(fd, &st) != 0 || st.st_size < static_cast<off_t>(length)) return nullptr;
  const int own = fcntl(fd, F_DUPFD_CLOEXEC, 3);
  if (own < 0) return nullptr;
  void* data = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, own, 0);
  if (data == MAP_FAILED) {
    close(own);
    return nullptr;
  }
  return std::shared_ptr<ResourceMemory>(new ResourceMemory(
      own, static_cast<uint8_t*>(data), length, BufferShape(length), {st.st_dev, st.st_ino}));
}

ResourceMemory::~ResourceMemory() {
  munmap(data_, mapped_);
  close(fd_);
}

HANDLE ResourceMemory::CreateHandle() const { return DuplicateDescriptorAsHandle(fd_); }

}  // namespace varkon::platform
