// What the feature tests share: libkvmp.so loaded by path as a host loads it, NV12 frames of
// the photographs the install step fetches, runs of a feature over a frame, and measures of
// the result.
#pragma once

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "tools/qorm_run/nv12_image.h"
#include "tools/qorm_run/qorm_library.h"

namespace varkon::host::testing {

// The library stays mapped for the process: its stand-in registries live in its statics.
inline QormLibrary& Library() {
  static QormLibrary* library = [] {
    auto* loaded = new QormLibrary;
    if (!loaded->Load(VARKON_LIBRARY)) ADD_FAILURE() << loaded->error();
    loaded->set_loglevel(4);
    return loaded;
  }();
  return *library;
}

// A fetched photograph as NV12; a missing file fails the test, naming the fetch script.
inline Nv12Image Photograph(const std::string& name) {
  const char* dir = std::getenv("VARKON_DATA_DIR");
  const std::string path =
      std::string(dir != nullptr ? dir : VARKON_DEFAULT_DATA_DIR) + "/media/" + name;
  Nv12Image image;
  std::string error;
  if (!ReadImageFile(path, &image, &error)) {
    ADD_FAILURE() << error << " (run scripts/fetch-data.sh)";
  }
  return image;
}

inline Nv12Image Flat(uint64_t width, uint64_t height, uint8_t luma, uint8_t chroma) {
  Nv12Image image;
  image.width = width;
  image.height = height;
  image.pitch = width;
  image.bytes.assign(width * height * 3 / 2, chroma);
  std::memset(image.bytes.data(), luma, width * height);
  return image;
}

// Views of the planes of a packed frame.
inline cv::Mat Luma(Nv12Image& image) {
  return cv::Mat(static_cast<int>(image.height), static_cast<int>(image.width), CV_8UC1,
                 image.bytes.data(), image.pitch);
}

inline Nv12Image Blurred(const Nv12Image& sharp, double sigma) {
  Nv12Image blurred = sharp;
  cv::Mat luma = Luma(blurred);
  cv::GaussianBlur(luma.clone(), luma, cv::Size(0, 0), sigma, sigma, cv::BORDER_REPLICATE);
  return blurred;
}

inline double Psnr(const cv::Mat& a, const cv::Mat& b) { return cv::PSNR(a, b); }

inline QormData Frame(Nv12Image& image) {
  QormData data{};
  data.data = image.bytes.data();
  data.size = image.bytes.size();
  data.width = image.width;
  data.height = image.height;
  data.pitch = image.pitch;
  return data;
}

// One session of a feature for one caller id, closed at the end of the test.
class FeatureSession {
 public:
  FeatureSession(uint32_t uid, std::string feature) : uid_(uid), feature_(std::move(feature)) {
    QormSessionDesc desc{};
    desc.wait_for_init = 1;
    Library().create_session(uid_, feature_.c_str(), &desc);
  }
  ~FeatureSession() { Library().close_session(uid_, feature_.c_str()); }
  FeatureSession(const FeatureSession&) = delete;
  FeatureSession& operator=(const FeatureSession&) = delete;

  // The output frame of one execute over the input.
  Nv12Image Run(Nv12Image& input) {
    Nv12Image output = Flat(input.width, input.height, 0, 0);
    const QormData in = Frame(input);
    const QormData out = Frame(output);
    EXPECT_TRUE(Library().execute(uid_, &in, &out)) << feature_;
    return output;
  }
  void SetString(const char* port, const std::string& value) {
    QormData data{};
    data.port = port;
    data.feature = feature_.c_str();
    data.data = const_cast<char*>(value.data());
    data.size = value.size();
    Library().set_data(uid_, &data);
  }
  void SetNumber(const char* port, double value) {
    QormData data{};
    data.port = port;
    data.feature = feature_.c_str();
    data.data = &value;
    data.size = sizeof value;
    Library().set_data(uid_, &data);
  }
  double GetNumber(const char* port) {
    double value = -1;
    QormData data{};
    data.port = port;
    data.feature = feature_.c_str();
    data.data = &value;
    data.size = sizeof value;
    Library().get_data(uid_, &data);
    return value;
  }
  void SetList(const char* port, std::vector<double> values) {
    QormData data{};
    data.port = port;
    data.feature = feature_.c_str();
    data.data = values.data();
    data.size = values.size() * sizeof(double);
    Library().set_data(uid_, &data);
  }

 private:
  uint32_t uid_;
  std::string feature_;
};

}  // namespace varkon::host::testing
