// libkvmp.so as a host reaches it: loaded with dlopen by path, the exports looked up with
// dlsym, the shipped database next to it.
#include <algorithm>
#include <atomic>
#include <fstream>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <json/json.h>

#include "tools/qorm_run/nv12_image.h"
#include "tools/qorm_run/qorm_library.h"

namespace varkon::host {
namespace {

class HostTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    library_ = new QormLibrary;
    ASSERT_TRUE(library_->Load(VARKON_LIBRARY)) << library_->error();
    library_->set_loglevel(4);
  }
  // The library stays mapped until the process ends: its process-wide stand-in registries
  // are reachable only from its own statics, which an unload would drop.
  static void TearDownTestSuite() { library_->shutdown(); }
  static QormLibrary* library_;
};

QormLibrary* HostTest::library_ = nullptr;

// The names of the shipped manifest's features in the database's order (bytes of the name),
// each followed by a comma: what qorm_query_features writes.
std::string ShippedFeatureText() {
  std::ifstream file(VARKON_MANIFEST);
  Json::Value manifest;
  Json::CharReaderBuilder builder;
  std::string errors;
  if (!Json::parseFromStream(builder, file, &manifest, &errors)) return "";
  std::vector<std::string> names;
  for (const Json::Value& feature : manifest["features"]) names.push_back(feature["name"].asString());
  std::sort(names.begin(), names.end());
  std::string text;
  for (const std::string& name : names) text += name + ",";
  return text;
}

QormData Frame(Nv12Image& image) {
  QormData data{};
  data.data = image.bytes.data();
  data.size = image.bytes.size();
  data.width = image.width;
  data.height = image.height;
  data.pitch = image.pitch;
  return data;
}

TEST_F(HostTest, VersionTable) {
  const struct {
    bool major, minor, build;
  } cases[] = {
      {true, true, true}, {false, true, false}, {true, false, false}, {false, false, true}};
  for (const auto& c : cases) {
    uint32_t major = 1, minor = 1, build = 1;
    library_->query_version(c.major ? &major : nullptr, c.minor ? &minor : nullptr,
                            c.build ? &build : nullptr);
    EXPECT_EQ(major, c.major ? 63u : 1u);
    EXPECT_EQ(minor, c.minor ? 22000u : 1u);
    EXPECT_EQ(build, c.build ? 3u : 1u);
  }
  library_->query_version(nullptr, nullptr, nullptr);
}

TEST_F(HostTest, QueryFeaturesByCapacity) {
  // The features of the shipped database, each followed by a comma.
  const std::string text = ShippedFeatureText();
  ASSERT_FALSE(text.empty());
  constexpr size_t kBuffer = 256;
  ASSERT_LT(text.size(), kBuffer);
  auto padded = [&](std::string head) { return head + std::string(kBuffer - head.size(), 'x'); };
  const struct {
    bool buffer, size;
    uint64_t capacity;
    std::string written;  // the buffer afterwards (padded with 'x')
    uint64_t stored;
  } cases[] = {
      {false, true, 0, padded(""), text.size()},                  // length only
      {true, true, text.size(), padded(text), text.size()},        // exact, no NUL
      {true, true, kBuffer, padded(text), text.size()},
      {true, true, 4, padded(std::string(4, '\0')), text.size()},  // short: zeros
      {true, false, 0, padded(""), 77},                           // no size: nothing
      {false, false, 0, padded(""), 77},
  };
  for (const auto& c : cases) {
    std::string buffer(kBuffer, 'x');
    uint64_t size = c.size ? c.capacity : 77;
    library_->query_features(c.buffer ? buffer.data() : nullptr, c.size ? &size : nullptr);
    EXPECT_EQ(buffer, c.written) << c.capacity;
    EXPECT_EQ(size, c.stored) << c.capacity;
  }
}

TEST_F(HostTest, FeatureNameTable) {
  const char* const names[] = {"blazeface_tracking", "background_concealment", "centernet_tracking",
                               "cas_lite_l0",        "dol_lite_d3d12",         "driver_dummy_pipe",
                               "wexol_l0",           "tone_mapping_l0",        "user_framing_4k",
                               "user_framing"};
  for (uint32_t i = 0; i < 10; ++i) EXPECT_STREQ(library_->get_feature_name(i), names[i]) << i;
  EXPECT_EQ(library_->get_feature_name(10), nullptr);
  EXPECT_EQ(library_->get_feature_name(UINT32_MAX), nullptr);
}

TEST_F(HostTest, LogLevelIsClamped) {
  const struct {
    int32_t level;
    bool trace_shown;  // a host-memory binding logs at trace level
    bool error_shown;  // an unknown feature logs at error level
  } cases[] = {
      {-3, true, true}, {0, true, true}, {3, false, true}, {4, false, true}, {9, false, true}};
  Nv12Image input = TestPattern(16, 8);
  Nv12Image output = TestPattern(16, 8);
  const QormData in = Frame(input);
  const QormData out = Frame(output);
  QormSessionDesc desc{};
  desc.wait_for_init = 1;
  library_->create_session(70, "driver_dummy_pipe", &desc);
  for (const auto& c : cases) {
    library_->set_loglevel(c.level);
    ::testing::internal::CaptureStdout();
    EXPECT_TRUE(library_->execute(70, &in, &out));
    library_->create_session(70, "no_such_feature", &desc);
    const std::string log = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(log.find("inject sys memory to") != std::string::npos, c.trace_shown) << c.level;
    EXPECT_EQ(log.find("Cannot find graph no_such_feature") != std::string::npos, c.error_shown)
        << c.level;
  }
  library_->set_loglevel(4);
  library_->close_session(70, "driver_dummy_pipe");
}

TEST_F(HostTest, PipeReproducesTheInputFromTheFirstFrame) {
  Nv12Image input = TestPattern(320, 240).WithPitch(384);
  Nv12Image output = TestPattern(2, 2).WithPitch(2);
  output.width = 320;
  output.height = 240;
  output.pitch = 320;
  output.bytes.assign(320 * 240 * 3 / 2, 0);
  const QormData in = Frame(input);
  const QormData out = Frame(output);
  QormSessionDesc desc{};
  desc.wait_for_init = 1;
  library_->create_session(71, "driver_dummy_pipe", &desc);
  ASSERT_TRUE(library_->execute(71, &in, &out));
  EXPECT_EQ(output.bytes, input.Packed());
  EXPECT_EQ(library_->get_status(71, "driver_dummy_pipe"), 2u);
  library_->close_session(71, "driver_dummy_pipe");
  EXPECT_EQ(library_->get_status(71, "driver_dummy_pipe"), 0u);
}

// Eight host threads, each its own caller id, create, run and close the pipe over and over;
// every frame must carry that thread's own frame through.
TEST_F(HostTest, EightThreadsOfDifferentCallerIds) {
  constexpr int kThreads = 8;
  constexpr int kSessions = 10;
  constexpr int kFramesPerSession = 50;
  std::atomic<int> lost{0};
  std::atomic<int> frames{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      const uint32_t uid = 1000 + static_cast<uint32_t>(t);
      Nv12Image input = TestPattern(64, 32);
      Nv12Image output = input;
      const QormData in = Frame(input);
      const QormData out = Frame(output);
      QormSessionDesc desc{};
      desc.wait_for_init = 1;
      for (int s = 0; s < kSessions; ++s) {
        library_->create_session(uid, "driver_dummy_pipe", &desc);
        for (int f = 0; f < kFramesPerSession; ++f) {
          input.bytes[0] = static_cast<uint8_t>(t * 31 + f);
          std::fill(output.bytes.begin(), output.bytes.end(), 0);
          if (!library_->execute(uid, &in, &out) || output.bytes != input.bytes) {
            ++lost;
          }
          ++frames;
        }
        library_->close_session(uid, "driver_dummy_pipe");
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(lost.load(), 0);
  EXPECT_EQ(frames.load(), kThreads * kSessions * kFramesPerSession);
}

}  // namespace
}  // namespace varkon::host
