// A session runs a graph taken from the database next to this test, built by varkon_db:
// the raw reader streams the database's frames to a frame drain.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <numeric>
#include <vector>

#include "database/feature_database.h"
#include "framework/testing/session_harness.h"
#include "memory/get_view.h"
#include "memory/memory_view_cpu.h"

namespace varkon {
namespace {

using ::testing::ElementsAreArray;

// Seven runs over three stored frames make two full passes and the first frame of a third, so the
// rewind is crossed twice, after runs 3 and 6. One pass more than the first shows that rewinding
// works repeatedly.
TEST(RawReaderSessionTest, StreamsTheDatabaseFramesByteExactWithRewind) {
  uint64_t length = 0;
  uint32_t fid = 0;
  const char* config = FindFeatureConfig("raw_frames_pipe", &length, &fid);
  ASSERT_NE(config, nullptr) << "no database next to the test";
  EXPECT_EQ(fid, 1u);

  testing::SessionHarness harness;
  ASSERT_TRUE(harness.Start(std::string_view(config, length)).ok());
  constexpr int kFrames = 3;
  constexpr size_t kFrameBytes = 12;
  for (int frame = 0; frame < 2 * kFrames + 1; ++frame) {
    ASSERT_TRUE(harness.Run().ok()) << frame;
    const std::shared_ptr<DataPacket> out = harness.session.GetOutput("out:drain");
    ASSERT_NE(out, nullptr);
    const std::shared_ptr<MemoryObject> object = out->GetObject();
    ASSERT_NE(object, nullptr);
    // Checked before the view is read, because the vector below copies kFrameBytes bytes from the
    // raw pointer.
    ASSERT_EQ(object->GetByteSize(), kFrameBytes);
    const auto view = getView<MemoryViewCPU>(nullptr, object);
    const Memory memory = view->Lock(false).value();
    const auto* data = static_cast<const uint8_t*>(memory.data);
    std::vector<uint8_t> expected(kFrameBytes);
    // The frames hold the bytes 0 to 35 in sequence. Run 4 expects frame 4 % 3 = 1, so 12 to 23; a
    // skipped or repeated frame would show at once.
    std::iota(expected.begin(), expected.end(), static_cast<uint8_t>((frame % kFrames) * 12));
    EXPECT_THAT(std::vector<uint8_t>(data, data + kFrameBytes), ElementsAreArray(expected))
        << frame;
    // Unlocked within the same pass, so that the next run does not find the frame still locked.
    ASSERT_TRUE(view->Unlock(memory).ok());
  }
  EXPECT_TRUE(harness.Close().ok());
}

}  // namespace
}  // namespace varkon
