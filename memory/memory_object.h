// MemoryObject: one frame or tensor buffer as the graph sees it: its description, what of
// it may still change, and the per-device views that hold its bytes.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "framework/status.h"
#include "memory/device_type.h"
#include "memory/memory_desc.h"
#include "memory/memory_format.h"
#include "memory/memory_layout.h"
#include "memory/shape.h"

namespace varkon {

class MemoryViewBase;

// Always held by std::shared_ptr; views refer back to it weakly. The object never touches
// a device: views are made on first request and the coherence operations of the views
// keep the records below. No lock of its own: setters run on the thread that owns the
// graph.
//
// A setter succeeds at once for an unchanged value; otherwise it needs the part's mask bit
// (-11) and a layout that accepts the format (-20 / -21). A refused setter changes nothing.
class MemoryObject {
 public:
  // Takes the flags, format and layout; the shape goes through SetShape (a refused shape
  // stays empty, shown only by the status's warning line); then the mask is the
  // description's. Allocates nothing.
  explicit MemoryObject(const MemoryDesc& desc);
  virtual ~MemoryObject() = default;
  MemoryObject(const MemoryObject&) = delete;
  MemoryObject& operator=(const MemoryObject&) = delete;

  Status SetShape(const Shape& new_shape);
  // Sets [height, width].
  Status SetShape2D(uint64_t width, uint64_t height);
  Status SetFormat(MemoryFormat new_format);
  Status SetFormatByName(std::string_view name);
  // A change between "hw" and "unknown" describes the same memory and does not mark the
  // object modified.
  Status SetLayout(MemoryLayout new_layout);
  Status SetLayoutByName(std::string_view name);

  uint32_t GetElementSize() const;
  uint32_t GetPixelSize() const;
  uint64_t GetByteSize() const;
  // The physical extent the views allocate.
  Shape GetPlanarShape() const;
  // The view of the last writer; empty when nothing has written.
  std::shared_ptr<MemoryViewBase> GetNewestView() const;

  // The description changed since the views were made.
  bool modified = true;
  bool pinned_memory = false;
  bool usm = false;
  bool accessable = true;
  uint32_t mutable_mask = 0;
  MemoryFormat format = MemoryFormat::kUnknown;
  MemoryLayout layout = MemoryLayout::kUnknown;
  Shape shape;  // the logical extent; for "nv12" the luma plane
  DeviceType last_writer = DeviceType::kNumberOfViewDefined;
  std::unordered_map<DeviceType, std::shared_ptr<MemoryViewBase>> views;
  // Set before a view is requested when memory will be injected into it.
  std::array<bool, kDeviceTypeCount> skip_allocate = {};
  std::unordered_map<DeviceType, bool> newest;
  // Sources whose last injected memory was marked not shared.
  std::unordered_set<DeviceType> transient_sources;
};

}  // namespace varkon
