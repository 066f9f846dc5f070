// Images, image views and samplers of the CPU driver, and the plane boxes that image copies
// move.
//
// An image is tightly packed host memory (row pitch = width × pixel bytes); an NV12 image holds
// its half-size interleaved chroma plane right after the luma plane. An imported image may
// state another layout (level_zero/ze_image_layout_ext.h): wider rows, a later chroma plane. Views
// share the memory of the image they were made from. Swizzles are recorded but not applied: kernels
// see the channels in memory order.
#pragma once

#include <cstdint>

#include "cpu_driver/memory.h"
#include "kernels/device/kernel_abi.h"
#include "level_zero/ze_ddi.h"

namespace varkon::ze_cpu {

struct Image {
  kernel_abi::ImageView view;  // what kernels receive
  ze_image_desc_t desc;        // as created, without its extension chain
  uint64_t size = 0;           // bytes of the whole image
  void* owned = nullptr;       // memory of an image that is no view and no import
  SharedMapping mapping;       // memory of an imported image
  ~Image();
};

struct Sampler {
  kernel_abi::SamplerState state;
};

// Pixels [x, x + width) × [y, y + height) × [z, z + depth) of one plane.
struct PlaneBox {
  uint8_t* base;
  uint64_t row_pitch;
  uint64_t slice_pitch;
  uint32_t pixel_bytes;
  uint32_t x, y, z;
  uint32_t width, height, depth;
};

struct PlaneCopy {
  PlaneBox dst;
  PlaneBox src;
};

// The copies of an image copy: one per plane (two for NV12).
struct ImageCopyPlan {
  PlaneCopy planes[2];
  int count = 0;
};

void RunPlaneCopy(const PlaneCopy& copy);

// Plans a copy between two images, whole or by regions (null: the whole image).
ze_result_t PlanImageCopy(const Image* dst, const Image* src, const ze_image_region_t* dst_region,
                          const ze_image_region_t* src_region, ImageCopyPlan* plan);
// Plans a copy between an image region and host memory whose rows are row_pitch bytes apart
// (0: packed) and slices slice_pitch (0: packed); NV12 chroma rows follow the luma rows.
ze_result_t PlanImageMemoryCopy(const Image* image, const ze_image_region_t* region, void* memory,
                                uint32_t row_pitch, uint32_t slice_pitch, bool to_memory,
                                ImageCopyPlan* plan);

ze_result_t ImageCreate(ze_context_handle_t hContext, ze_device_handle_t hDevice,
                        const ze_image_desc_t* desc, ze_image_handle_t* phImage);
ze_result_t ImageDestroy(ze_image_handle_t hImage);
ze_result_t ImageViewCreate(ze_context_handle_t hContext, ze_device_handle_t hDevice,
                            const ze_image_desc_t* desc, ze_image_handle_t hImage,
                            ze_image_handle_t* phImageView);
ze_result_t ImageGetMemoryPropertiesExp(ze_image_handle_t hImage,
                                        ze_image_memory_properties_exp_t* pMemoryProperties);

ze_result_t SamplerCreate(ze_context_handle_t hContext, ze_device_handle_t hDevice,
                          const ze_sampler_desc_t* desc, ze_sampler_handle_t* phSampler);
ze_result_t SamplerDestroy(ze_sampler_handle_t hSampler);

}  // namespace varkon::ze_cpu
