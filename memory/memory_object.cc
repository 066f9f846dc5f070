#include "memory/memory_object.h"

#include <cmath>

#include "framework/make_status.h"
#include "memory/byte_size.h"

namespace varkon {
namespace {

bool IsHwOrUnknown(MemoryLayout layout) {
  return layout == MemoryLayout::kHw || layout == MemoryLayout::kUnknown;
}

// A byte size that wrapped would make every view allocate and copy too little.
Status RefuseOversized(const Shape& shape, MemoryFormat format) {
  return MakeStatus<StatusCode::kInvalidMemoryShape>(
      "Memory of shape [{}] in {} does not fit 64 bits", shape, format);
}

Status RefuseImmutable() {
  return MakeStatus<StatusCode::kInvalidCall>("You can only modify a mutable memory");
}

// Four-channel groups of "chcw" are tiled into a block t groups high, t the smallest
// divisor of the group count not below its square root.
uint64_t TileHeight(uint64_t groups) {
  uint64_t t = static_cast<uint64_t>(std::ceil(std::sqrt(static_cast<double>(groups))));
  if (t == 0) t = 1;
  while (groups % t != 0) ++t;
  return t;
}

}  // namespace

MemoryObject::MemoryObject(const MemoryDesc& desc)
    : pinned_memory(desc.pinned_memory),
      usm(desc.usm),
      accessable(desc.accessable),
      mutable_mask(~uint32_t{0}),
      format(desc.format),
      layout(desc.layout) {
  // A refusal is reported by the status's own warning line; the shape stays empty.
  (void)SetShape(desc.shape);
  mutable_mask = desc.mutable_mask;
}

Status MemoryObject::SetShape(const Shape& new_shape) {
  if (new_shape == shape) return OkStatus();
  if ((mutable_mask & kMutableShape) == 0) return RefuseImmutable();
  if (!LayoutAcceptsFormat(layout, format)) {
    return MakeStatus<StatusCode::kInvalidMemoryLayout>("Format {} can't match layout {}", format,
                                                        layout);
  }
  if (!CheckedByteSize(format, new_shape)) return RefuseOversized(new_shape, format);
  shape = new_shape;
  modified = true;
  return OkStatus();
}

Status MemoryObject::SetShape2D(uint64_t width, uint64_t height) {
  return SetShape(Shape{height, width});
}

Status MemoryObject::SetFormat(MemoryFormat new_format) {
  if (new_format == format) return OkStatus();
  if ((mutable_mask & kMutableFormat) == 0) return RefuseImmutable();
  if (!LayoutAcceptsFormat(layout, new_format)) {
    return MakeStatus<StatusCode::kInvalidMemoryFormat>("Format {} can't match layout {}",
                                                        new_format, layout);
  }
  if (!CheckedByteSize(new_format, shape)) return RefuseOversized(shape, new_format);
  format = new_format;
  modified = true;
  return OkStatus();
}

Status MemoryObject::SetFormatByName(std::string_view name) {
  return SetFormat(ParseMemoryFormat(name));
}

Status MemoryObject::SetLayout(MemoryLayout new_layout) {
  if (new_layout == layout) return OkStatus();
  if ((mutable_mask & kMutableLayout) == 0) return RefuseImmutable();
  if (!LayoutAcceptsFormat(new_layout, format)) {
    return MakeStatus<StatusCode::kInvalidMemoryLayout>("Layout {} can't match format {}",
                                                        new_layout, format);
  }
  // Clearing the flag here would also hide an earlier change still waiting for the views
  // to be remade, so the flag is only left as it is.
  if (!(IsHwOrUnknown(layout) && IsHwOrUnknown(new_layout))) modified = true;
  layout = new_layout;
  return OkStatus();
}

Status MemoryObject::SetLayoutByName(std::string_view name) {
  return SetLayout(ParseMemoryLayout(name));
}

uint32_t MemoryObject::GetElementSize() const { return ElementBytes(format); }

uint32_t MemoryObject::GetPixelSize() const { return PixelBytes(format); }

uint64_t MemoryObject::GetByteSize() const { return TotalBytes(format, shape.numel()); }

Shape MemoryObject::GetPlanarShape() const {
  switch (layout) {
    case MemoryLayout::kHw:
      return shape.ToRank(2);
    case MemoryLayout::kNchw:
      return Shape{shape.numel()};
    case MemoryLayout::kChcw: {
      const Shape nchw = shape.ToRank(4);
      const uint64_t n = nchw[0], c = nchw[1], h = nchw[2], w = nchw[3];
      if (c <= 4) return Shape{n * h, c * w};
      const uint64_t c4 = (c + 3) / 4 * 4;
      const uint64_t t = TileHeight(c4 / 4);
      return Shape{n * h * t, c4 / t * w};
    }
    default:
      return shape;
  }
}

std::shared_ptr<MemoryViewBase> MemoryObject::GetNewestView() const {
  if (last_writer == DeviceType::kNumberOfViewDefined) return nullptr;
  const auto it = views.find(last_writer);
  return it == views.end() ? nullptr : it->second;
}

}  // namespace varkon
