// Synthetic images and neutral models for the face-attribute library's tests.
#ifndef FACE_ATTRIBUTES_KDR_TEST_IMAGES_H_
#define FACE_ATTRIBUTES_KDR_TEST_IMAGES_H_

#include <functional>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "face_attributes/kdr_image.h"
#include "face_attributes/kdr_model_pack.h"

// An image created by the library whose luma (or gray) pixel (x, y) is f(x, y); chroma 128.
inline kdr_image MakeImage(int32_t w, int32_t h, int32_t format,
                           const std::function<int(int, int)>& f) {
  kdr_image image{};
  kdr_image_create(&image, w, h, w, format, 0);
  for (int32_t i = 0; i < image.size; ++i) image.data[i] = 128;
  for (int32_t y = 0; y < h; ++y) {
    for (int32_t x = 0; x < w; ++x)
      image.data[y * image.stride + x] = static_cast<uint8_t>(f(x, y));
  }
  return image;
}

// The model as the library gets it from a pack file: written, read back and validated.
inline std::unique_ptr<kdr_model> Packed(const kdr_model& model) {
  std::vector<uint8_t> bytes(kdr_model_pack_size());
  auto out = std::make_unique<kdr_model>();
  char why[256] = "";
  if (kdr_model_pack_write(&model, bytes.data(), bytes.size()) != 0 ||
      kdr_model_pack_read(bytes.data(), bytes.size(), out.get(), why, sizeof why) != 0) {
    ADD_FAILURE() << "the designed model is refused: " << why;
  }
  return out;
}

inline std::unique_ptr<kdr_model> NeutralModel() {
  auto model = std::make_unique<kdr_model>();
  kdr_model_set_neutral(model.get());
  return model;
}

#endif  // FACE_ATTRIBUTES_KDR_TEST_IMAGES_H_
