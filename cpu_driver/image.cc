/*
 * Turns image and sampler descriptors into heap objects that kernels read through a plain view
 * struct, and turns copy requests into plans of plane boxes. Creation looks up the format, checks
 * the extent, fills a packed layout, lets an import change it, and then maps or allocates memory.
 * Views reuse that layout over the parent's memory. A copy is first planned, which does the
 * checking, and later run by RunPlaneCopy, which does none. Images and samplers join the driver's
 * live sets before their handles are returned and leave them before deletion.
 */
#include "cpu_driver/image.h"

#include <cstdlib>
#include <cstring>
#include <memory>

#include "cpu_driver/banded_copy.h"
#include "cpu_driver/driver_state.h"
#include "level_zero/ze_image_layout_ext.h"

namespace varkon::ze_cpu {

namespace {

// Also bounds 1D widths. At 16 bytes per pixel the largest packed 2D image is 16384 × 16 × 16384 =
// 2^32 bytes, which is why pitches and sizes are 64-bit.
constexpr uint64_t kMaxDim2D = 16384;
constexpr uint64_t kMaxDim3D = 2048;
// Bounds of an import's layout that keep every offset within 64 bits.
constexpr uint64_t kMaxRowPitch = uint64_t{1} << 24;
// With rows at their limit the luma plane is at most 2^24 × 16384 = 2^38 bytes, so adding this
// offset stays far below 2^64.
constexpr uint64_t kMaxChromaOffset = uint64_t{1} << 40;

// Bytes per pixel are channels × channel_bytes. For NV12 the 1 and 1 describe the luma plane; its
// chroma is handled separately wherever nv12 is set.
struct FormatInfo {
  uint32_t channels;
  uint32_t channel_bytes;
  bool nv12;
};

// Shared start of the extension structures in a pNext chain. The walkers read the type and the
// link through it before knowing the full structure, so the order of these two members must match
// Level Zero's.
struct ChainHeader {
  ze_structure_type_t stype;
  const void* pNext;
};

// The layout gives the channel count and width, then the type is checked against them. Layouts not
// listed are refused. info may already be written when the result is false, so callers must use it
// only on success.
bool LookUpFormat(const ze_image_format_t& format, FormatInfo* info) {
  switch (format.layout) {
    case ZE_IMAGE_FORMAT_LAYOUT_8:
      *info = {1, 1, false};
      break;
    case ZE_IMAGE_FORMAT_LAYOUT_16:
      *info = {1, 2, false};
      break;
    case ZE_IMAGE_FORMAT_LAYOUT_32:
      *info = {1, 4, false};
      break;
    case ZE_IMAGE_FORMAT_LAYOUT_8_8:
      *info = {2, 1, false};
      break;
    case ZE_IMAGE_FORMAT_LAYOUT_16_16:
      *info = {2, 2, false};
      break;
    case ZE_IMAGE_FORMAT_LAYOUT_32_32:
      *info = {2, 4, false};
      break;
    case ZE_IMAGE_FORMAT_LAYOUT_8_8_8_8:
      *info = {4, 1, false};
      break;
    case ZE_IMAGE_FORMAT_LAYOUT_16_16_16_16:
      *info = {4, 2, false};
      break;
    case ZE_IMAGE_FORMAT_LAYOUT_32_32_32_32:
      *info = {4, 4, false};
      break;
    case ZE_IMAGE_FORMAT_LAYOUT_NV12:
      *info = {1, 1, true};
      // Returns before the type check, since the requested type has no effect on NV12.
      return true;
    default:
      return false;
  }
  switch (format.type) {
    case ZE_IMAGE_FORMAT_TYPE_UINT:
    case ZE_IMAGE_FORMAT_TYPE_SINT:
    case ZE_IMAGE_FORMAT_TYPE_UNORM:
    case ZE_IMAGE_FORMAT_TYPE_SNORM:
      return true;
    case ZE_IMAGE_FORMAT_TYPE_FLOAT:
      // An 8-bit layout with a float type is refused here, because there is no one-byte float
      // channel.
      return info->channel_bytes >= 2;  // half and single precision
    default:
      return false;
  }
}

// Returns the first match, or null when the chain is empty or has none. The result points into the
// caller's chain, so it is valid only as long as that chain.
const ze_image_view_planar_exp_desc_t* FindPlanar(const void* chain) {
  for (auto* h = static_cast<const ChainHeader*>(chain); h != nullptr;
       h = static_cast<const ChainHeader*>(h->pNext)) {
    if (h->stype == ZE_STRUCTURE_TYPE_IMAGE_VIEW_PLANAR_EXP_DESC) {
      return reinterpret_cast<const ze_image_view_planar_exp_desc_t*>(h);
    }
  }
  return nullptr;
}

// Width, height and depth of a new image, checked against its type and format.
ze_result_t Extent(const ze_image_desc_t& desc, const FormatInfo& info, uint32_t extent[3]) {
  // Widened to 64 bits so that an oversized width is compared with the limits before it is
  // narrowed to 32 bits below.
  uint64_t w = desc.width;
  uint64_t h = desc.height;
  uint64_t d = desc.depth;
  switch (desc.type) {
    case ZE_IMAGE_TYPE_1D:
      // Unused dimensions may be 0 or 1 and are stored as 1, so later products and loops over
      // height and depth need no special case.
      if (h > 1 || d > 1) return ZE_RESULT_ERROR_INVALID_ARGUMENT;
      h = 1;
      d = 1;
      break;
    case ZE_IMAGE_TYPE_2D:
      if (d > 1) return ZE_RESULT_ERROR_INVALID_ARGUMENT;
      d = 1;
      break;
    case ZE_IMAGE_TYPE_3D:
      if (info.nv12) return ZE_RESULT_ERROR_UNSUPPORTED_IMAGE_FORMAT;
      // A zero depth must be caught here; zero width or height falls through to the shared check
      // below.
      if (w > kMaxDim3D || h > kMaxDim3D || d > kMaxDim3D || d == 0)
        return ZE_RESULT_ERROR_UNSUPPORTED_SIZE;
      break;
    default:
      return ZE_RESULT_ERROR_UNSUPPORTED_ENUMERATION;
  }
  if (w == 0 || h == 0 || w > kMaxDim2D || h > kMaxDim2D) return ZE_RESULT_ERROR_UNSUPPORTED_SIZE;
  // Each chroma sample covers 2 × 2 pixels, so both sides must be even. This also refuses a 1D
  // NV12 image, whose height is 1.
  if (info.nv12 && (w % 2 != 0 || h % 2 != 0)) return ZE_RESULT_ERROR_UNSUPPORTED_SIZE;
  extent[0] = static_cast<uint32_t>(w);
  extent[1] = static_cast<uint32_t>(h);
  extent[2] = static_cast<uint32_t>(d);
  return ZE_RESULT_SUCCESS;
}

// Fills in the packed layout but not data, which callers set afterwards. A 1920 × 1080 NV12 image
// gets row_pitch 1920, uv_offset 1920 × 1080 = 2073600 and slice_pitch 3110400.
void FillView(const FormatInfo& info, const ze_image_format_t& format, const uint32_t extent[3],
              kernel_abi::ImageView* view) {
  view->width = extent[0];
  view->height = extent[1];
  view->depth = extent[2];
  view->channels = info.channels;
  view->channel_bytes = info.channel_bytes;
  // NV12 reads as normalised video levels whatever type it was created with.
  view->channel_type = info.nv12 ? kernel_abi::kUnorm : static_cast<uint32_t>(format.type);
  view->nv12 = info.nv12 ? 1 : 0;
  view->row_pitch = static_cast<uint64_t>(extent[0]) * info.channels * info.channel_bytes;
  const uint64_t plane = view->row_pitch * extent[1];
  view->uv_offset = info.nv12 ? plane : 0;
  // Chroma has half the rows at the full row pitch, because half as many pixels take two bytes
  // each; hence half a plane more.
  view->slice_pitch = info.nv12 ? plane + plane / 2 : plane;
  view->reserved = 0;
}

const varkon_ze_image_import_layout_t* FindImportLayout(const void* chain) {
  for (auto* h = static_cast<const ChainHeader*>(chain); h != nullptr;
       h = static_cast<const ChainHeader*>(h->pNext)) {
    if (h->stype == VARKON_ZE_STRUCTURE_TYPE_IMAGE_IMPORT_LAYOUT) {
      return reinterpret_cast<const varkon_ze_image_import_layout_t*>(h);
    }
  }
  return nullptr;
}

// The pitches and chroma offset of an imported image's memory, checked against its packed
// layout: rows never overlap, nor does the chroma plane the luma rows.
ze_result_t ApplyImportLayout(const varkon_ze_image_import_layout_t& layout,
                              kernel_abi::ImageView* view) {
  // Checked before any arithmetic, so the products and sums below cannot wrap.
  if (layout.rowPitch > kMaxRowPitch || layout.uvOffset > kMaxChromaOffset)
    return ZE_RESULT_ERROR_UNSUPPORTED_SIZE;
  if (layout.rowPitch != 0) {
    // view must come from FillView: its packed row_pitch is the minimum that an import may state.
    // A pitch of 0 keeps it.
    if (layout.rowPitch < view->row_pitch) return ZE_RESULT_ERROR_INVALID_ARGUMENT;
    view->row_pitch = layout.rowPitch;
  }
  // Uses the pitch just set, not the packed one. NV12 at 1920 × 1080 with rowPitch 2048 and
  // uvOffset 0 has a plane of 2211840 bytes, chroma starting there, and a slice_pitch of 2211840 +
  // 2048 × 540 = 3317760.
  const uint64_t plane = view->row_pitch * view->height;
  if (view->nv12 == 0) {
    // A chroma offset on a single-plane format is an error rather than being ignored.
    if (layout.uvOffset != 0) return ZE_RESULT_ERROR_INVALID_ARGUMENT;
    view->slice_pitch = plane;
    return ZE_RESULT_SUCCESS;
  }
  const uint64_t uv = layout.uvOffset != 0 ? layout.uvOffset : plane;
  if (uv < plane) return ZE_RESULT_ERROR_INVALID_ARGUMENT;
  view->uv_offset = uv;
  view->slice_pitch = uv + view->row_pitch * (view->height / 2);
  return ZE_RESULT_SUCCESS;
}

// Empty regions are refused. The sums are 64-bit because an origin of 4294967295 plus a width of 2
// would wrap to 1 in 32 bits and pass.
bool RegionInside(const ze_image_region_t& r, const kernel_abi::ImageView& v) {
  return r.width != 0 && r.height != 0 && r.depth != 0 &&
         uint64_t{r.originX} + r.width <= v.width && uint64_t{r.originY} + r.height <= v.height &&
         uint64_t{r.originZ} + r.depth <= v.depth;
}

// The plane boxes of a region of an image: one, or luma and chroma for NV12.
ze_result_t ImageBoxes(const Image* image, const ze_image_region_t* region, PlaneBox boxes[2],
                       int* count) {
  const kernel_abi::ImageView& v = image->view;
  const ze_image_region_t whole = {0, 0, 0, v.width, v.height, v.depth};
  const ze_image_region_t r = region != nullptr ? *region : whole;
  if (!RegionInside(r, v)) return ZE_RESULT_ERROR_INVALID_ARGUMENT;
  const uint32_t pixel_bytes = v.channels * v.channel_bytes;
  boxes[0] = {v.data,    v.row_pitch, v.slice_pitch, pixel_bytes, r.originX,
              r.originY, r.originZ,   r.width,       r.height,    r.depth};
  *count = 1;
  if (v.nv12) {
    // An odd origin or size would split a chroma sample between pixels inside and outside the
    // region.
    if (r.originX % 2 != 0 || r.originY % 2 != 0 || r.width % 2 != 0 || r.height % 2 != 0) {
      return ZE_RESULT_ERROR_INVALID_ARGUMENT;
    }
    // Coordinates are in chroma pixels of two bytes: a region at (100, 50) of 640 × 360 becomes
    // (50, 25) of 320 × 180. z is 0 and depth 1 because Extent refuses 3D NV12.
    boxes[1] = {v.data + v.uv_offset,
                v.row_pitch,
                v.slice_pitch,
                2,
                r.originX / 2,
                r.originY / 2,
                0,
                r.width / 2,
                r.height / 2,
                1};
    *count = 2;
  }
  return ZE_RESULT_SUCCESS;
}

// Compares bytes per pixel, not formats, so a copy moves raw bytes and may go from four 8-bit
// channels to one 32-bit channel. Pitches and origins may differ.
bool SameSize(const PlaneBox& a, const PlaneBox& b) {
  return a.pixel_bytes == b.pixel_bytes && a.width == b.width && a.height == b.height &&
         a.depth == b.depth;
}

}  // namespace

// owned is null for views and imports, and freeing null does nothing, so they never free memory
// that belongs elsewhere.
Image::~Image() { std::free(owned); }

// Takes width, height, depth and pixel size from the source box alone; the planners must have made
// the destination box match.
void RunPlaneCopy(const PlaneCopy& c) {
  const size_t row_bytes = static_cast<size_t>(c.src.width) * c.src.pixel_bytes;
  for (uint32_t z = 0; z < c.src.depth; ++z) {
    // Byte offset of the box's first pixel in slice z. With slice_pitch 4096, row_pitch 256 and
    // 4-byte pixels, (3, 2, 1) lies at 4096 + 512 + 12 = 4620.
    const uint8_t* s = c.src.base + (uint64_t{c.src.z} + z) * c.src.slice_pitch +
                       uint64_t{c.src.y} * c.src.row_pitch + uint64_t{c.src.x} * c.src.pixel_bytes;
    uint8_t* d = c.dst.base + (uint64_t{c.dst.z} + z) * c.dst.slice_pitch +
                 uint64_t{c.dst.y} * c.dst.row_pitch + uint64_t{c.dst.x} * c.dst.pixel_bytes;
    CopyRows({s, d, row_bytes, c.src.height, c.src.row_pitch, c.dst.row_pitch});
  }
}

ze_result_t PlanImageCopy(const Image* dst, const Image* src, const ze_image_region_t* dst_region,
                          const ze_image_region_t* src_region, ImageCopyPlan* plan) {
  if (dst == nullptr || src == nullptr) return ZE_RESULT_ERROR_INVALID_NULL_HANDLE;
  PlaneBox d[2];
  PlaneBox s[2];
  int nd = 0;
  int ns = 0;
  if (ze_result_t r = ImageBoxes(dst, dst_region, d, &nd); r != ZE_RESULT_SUCCESS) return r;
  if (ze_result_t r = ImageBoxes(src, src_region, s, &ns); r != ZE_RESULT_SUCCESS) return r;
  // NV12 has two boxes and other formats one, so this refuses copies between the two kinds.
  if (nd != ns) return ZE_RESULT_ERROR_INVALID_ARGUMENT;
  for (int i = 0; i < nd; ++i) {
    if (!SameSize(d[i], s[i])) return ZE_RESULT_ERROR_INVALID_ARGUMENT;
    plan->planes[i] = {d[i], s[i]};
  }
  // Set last: after an error count is unchanged, though planes may be partly written.
  plan->count = nd;
  return ZE_RESULT_SUCCESS;
}

ze_result_t PlanImageMemoryCopy(const Image* image, const ze_image_region_t* region, void* memory,
                                uint32_t row_pitch, uint32_t slice_pitch, bool to_memory,
                                ImageCopyPlan* plan) {
  if (image == nullptr) return ZE_RESULT_ERROR_INVALID_NULL_HANDLE;
  if (memory == nullptr) return ZE_RESULT_ERROR_INVALID_NULL_POINTER;
  PlaneBox boxes[2];
  int count = 0;
  if (ze_result_t r = ImageBoxes(image, region, boxes, &count); r != ZE_RESULT_SUCCESS) return r;
  const PlaneBox& first = boxes[0];
  const uint64_t rows = uint64_t{first.width} * first.pixel_bytes;
  // Both pitches are worked out from the first plane. A 640 × 360 NV12 region with zero pitches
  // gets pitch 640 and slice 230400, so its 180 chroma rows start at memory + 230400.
  const uint64_t pitch = row_pitch != 0 ? row_pitch : rows;
  const uint64_t slice = slice_pitch != 0 ? slice_pitch : pitch * first.height;
  // A smaller pitch would make rows or slices overlap in memory.
  if (pitch < rows || slice < pitch * first.height) return ZE_RESULT_ERROR_INVALID_ARGUMENT;
  auto* base = static_cast<uint8_t*>(memory);
  for (int i = 0; i < count; ++i) {
    // The chroma rows follow the luma rows with the same pitch, as NV12 frames lie in memory.
    PlaneBox m = {i == 0 ? base : base + slice * first.depth,
                  pitch,
                  slice,
                  boxes[i].pixel_bytes,
                  0,
                  0,
                  0,
                  boxes[i].width,
                  boxes[i].height,
                  boxes[i].depth};
    // The memory box has origin 0, so memory points at the region's first pixel, not the image's.
    // PlaneCopy lists the destination first.
    plan->planes[i] = to_memory ? PlaneCopy{m, boxes[i]} : PlaneCopy{boxes[i], m};
  }
  plan->count = count;
  return ZE_RESULT_SUCCESS;
}

ze_result_t ImageCreate(ze_context_handle_t hContext, ze_device_handle_t hDevice,
                        const ze_image_desc_t* desc, ze_image_handle_t* phImage) {
  if (ze_result_t r = CheckContextAndDevice(hContext, hDevice); r != ZE_RESULT_SUCCESS) return r;
  if (desc == nullptr || phImage == nullptr) return ZE_RESULT_ERROR_INVALID_NULL_POINTER;
  FormatInfo info;
  if (!LookUpFormat(desc->format, &info)) return ZE_RESULT_ERROR_UNSUPPORTED_IMAGE_FORMAT;
  uint32_t extent[3];
  if (ze_result_t r = Extent(*desc, info, extent); r != ZE_RESULT_SUCCESS) return r;
  auto image = std::make_unique<Image>();
  image->desc = *desc;
  // The extension chain belongs to the caller and may be gone after this call, so no pointer to it
  // is kept.
  image->desc.pNext = nullptr;
  FillView(info, desc->format, extent, &image->view);
  image->size = image->view.slice_pitch * extent[2];
  // The layout has to be settled before mapping, because the mapping's length is image->size.
  const auto* import = FindWin32Import(desc->pNext);
  if (const auto* layout = FindImportLayout(desc->pNext); layout != nullptr) {
    // Memory the driver allocates itself is packed; only an import has another layout.
    if (import == nullptr || desc->type != ZE_IMAGE_TYPE_2D)
      return ZE_RESULT_ERROR_INVALID_ARGUMENT;
    if (ze_result_t r = ApplyImportLayout(*layout, &image->view); r != ZE_RESULT_SUCCESS) return r;
    // An import with a stated layout is 2D, so its depth is 1 and one slice is the whole image.
    image->size = image->view.slice_pitch;
  }
  if (import != nullptr) {
    if (ze_result_t r = CheckWin32Import(import); r != ZE_RESULT_SUCCESS) return r;
    if (ze_result_t r = SharedMapping::Map(import->handle, image->size, &image->mapping);
        r != ZE_RESULT_SUCCESS) {
      return r;
    }
    image->view.data = static_cast<uint8_t*>(image->mapping.data());
  } else {
    // aligned_alloc needs a size that is a multiple of the alignment: 100 bytes become 163 / 64 ×
    // 64 = 128. size itself keeps the unrounded value.
    const uint64_t rounded = (image->size + 63) / 64 * 64;
    image->owned = std::aligned_alloc(64, rounded);
    if (image->owned == nullptr) return ZE_RESULT_ERROR_OUT_OF_DEVICE_MEMORY;
    std::memset(image->owned, 0, rounded);
    image->view.data = static_cast<uint8_t*>(image->owned);
  }
  // Registered while the unique_ptr still owns the image; release then passes ownership to the
  // handle, until ImageDestroy.
  DriverState::Get().images().Add(image.get());
  *phImage = ToHandle<ze_image_handle_t>(image.release());
  return ZE_RESULT_SUCCESS;
}

ze_result_t ImageDestroy(ze_image_handle_t hImage) {
  if (hImage == nullptr) return ZE_RESULT_ERROR_INVALID_NULL_HANDLE;
  auto* image = FromHandle<Image>(hImage);
  // Must come before the delete. Otherwise a new image could be given the same address and
  // registered, and this call would then remove the live one.
  DriverState::Get().images().Remove(image);
  delete image;
  return ZE_RESULT_SUCCESS;
}

// A view gets its own Image but borrows the parent's memory through a raw pointer without counting
// references, so the parent must outlive the use of its views.
ze_result_t ImageViewCreate(ze_context_handle_t hContext, ze_device_handle_t hDevice,
                            const ze_image_desc_t* desc, ze_image_handle_t hImage,
                            ze_image_handle_t* phImageView) {
  if (ze_result_t r = CheckContextAndDevice(hContext, hDevice); r != ZE_RESULT_SUCCESS) return r;
  if (hImage == nullptr) return ZE_RESULT_ERROR_INVALID_NULL_HANDLE;
  if (desc == nullptr || phImageView == nullptr) return ZE_RESULT_ERROR_INVALID_NULL_POINTER;
  const Image* parent = FromHandle<Image>(hImage);
  FormatInfo info;
  if (!LookUpFormat(desc->format, &info)) return ZE_RESULT_ERROR_UNSUPPORTED_IMAGE_FORMAT;
  uint32_t extent[3];
  if (ze_result_t r = Extent(*desc, info, extent); r != ZE_RESULT_SUCCESS) return r;
  const kernel_abi::ImageView& p = parent->view;
  auto view = std::make_unique<Image>();
  view->desc = *desc;
  view->desc.pNext = nullptr;
  FillView(info, desc->format, extent, &view->view);
  view->view.data = p.data;
  // Replaces FillView's packed layout with the parent's, since a narrower view or a padded import
  // still has to step over the parent's full rows.
  view->view.row_pitch = p.row_pitch;
  view->view.slice_pitch = p.slice_pitch;
  view->view.uv_offset = p.uv_offset;
  uint64_t plane_width = p.width;
  uint64_t plane_height = p.height;
  if (const auto* planar = FindPlanar(desc->pNext); planar != nullptr) {
    // Plane 0 is the luma (one byte per pixel), plane 1 the interleaved chroma (two bytes).
    if (!p.nv12 || info.nv12 || planar->planeIndex > 1) return ZE_RESULT_ERROR_INVALID_ARGUMENT;
    const uint32_t plane_bytes = planar->planeIndex == 0 ? 1 : 2;
    // Luma needs a one-byte pixel such as layout 8, chroma a two-byte one such as 8_8 or 16.
    if (info.channels * info.channel_bytes != plane_bytes)
      return ZE_RESULT_ERROR_UNSUPPORTED_IMAGE_FORMAT;
    if (planar->planeIndex == 1) {
      // For a 1920 × 1080 parent the chroma view starts at uv_offset and may be at most 960 × 540.
      view->view.data = p.data + p.uv_offset;
      plane_width = p.width / 2;
      plane_height = p.height / 2;
    }
    view->view.uv_offset = 0;
  } else if (info.nv12 != (p.nv12 != 0) ||
             info.channels * info.channel_bytes != p.channels * p.channel_bytes) {
    return ZE_RESULT_ERROR_UNSUPPORTED_IMAGE_FORMAT;
  }
  // A view starts at the plane's top-left pixel and may be smaller than the plane, but never
  // larger.
  if (extent[0] > plane_width || extent[1] > plane_height || extent[2] > p.depth) {
    return ZE_RESULT_ERROR_INVALID_ARGUMENT;
  }
  view->size = view->view.slice_pitch * extent[2];
  DriverState::Get().images().Add(view.get());
  *phImageView = ToHandle<ze_image_handle_t>(view.release());
  return ZE_RESULT_SUCCESS;
}

// For a view these are the pitches inherited from its parent, not those of a packed image of the
// view's width.
ze_result_t ImageGetMemoryPropertiesExp(ze_image_handle_t hImage,
                                        ze_image_memory_properties_exp_t* p) {
  if (hImage == nullptr) return ZE_RESULT_ERROR_INVALID_NULL_HANDLE;
  if (p == nullptr) return ZE_RESULT_ERROR_INVALID_NULL_POINTER;
  const Image* image = FromHandle<Image>(hImage);
  p->size = image->size;
  p->rowPitch = image->view.row_pitch;
  p->slicePitch = image->view.slice_pitch;
  return ZE_RESULT_SUCCESS;
}

ze_result_t SamplerCreate(ze_context_handle_t hContext, ze_device_handle_t hDevice,
                          const ze_sampler_desc_t* desc, ze_sampler_handle_t* phSampler) {
  if (ze_result_t r = CheckContextAndDevice(hContext, hDevice); r != ZE_RESULT_SUCCESS) return r;
  if (desc == nullptr || phSampler == nullptr) return ZE_RESULT_ERROR_INVALID_NULL_POINTER;
  if (desc->addressMode > ZE_SAMPLER_ADDRESS_MODE_MIRROR ||
      desc->filterMode > ZE_SAMPLER_FILTER_MODE_LINEAR) {
    return ZE_RESULT_ERROR_INVALID_ENUMERATION;
  }
  auto sampler = std::make_unique<Sampler>();
  // The enum values are passed on as plain numbers, which works because the assertions at the end
  // of the file tie them to the kernel constants.
  sampler->state = {static_cast<uint32_t>(desc->addressMode),
                    static_cast<uint32_t>(desc->filterMode), desc->isNormalized ? 1u : 0u};
  DriverState::Get().samplers().Add(sampler.get());
  *phSampler = ToHandle<ze_sampler_handle_t>(sampler.release());
  return ZE_RESULT_SUCCESS;
}

ze_result_t SamplerDestroy(ze_sampler_handle_t hSampler) {
  if (hSampler == nullptr) return ZE_RESULT_ERROR_INVALID_NULL_HANDLE;
  auto* sampler = FromHandle<Sampler>(hSampler);
  // Removed before deletion for the same reason as in ImageDestroy: the address may be reused at
  // once.
  DriverState::Get().samplers().Remove(sampler);
  delete sampler;
  return ZE_RESULT_SUCCESS;
}

// SamplerCreate and FillView cast Level Zero enums straight to kernel constants. If either side
// were renumbered, kernels would silently sample or decode in the wrong mode; these checks stop
// the build instead.
static_assert(ZE_SAMPLER_ADDRESS_MODE_CLAMP == static_cast<int>(kernel_abi::kClamp));
static_assert(ZE_SAMPLER_ADDRESS_MODE_MIRROR == static_cast<int>(kernel_abi::kMirror));
static_assert(ZE_SAMPLER_FILTER_MODE_LINEAR == static_cast<int>(kernel_abi::kLinear));
static_assert(ZE_IMAGE_FORMAT_TYPE_FLOAT == static_cast<int>(kernel_abi::kFloat));
static_assert(ZE_IMAGE_FORMAT_TYPE_UNORM == static_cast<int>(kernel_abi::kUnorm));

}  // namespace varkon::ze_cpu
