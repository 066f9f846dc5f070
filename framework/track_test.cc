/*
 * Checks the ring arithmetic, overwriting, empty handling and task-driven packet states of Track.
 * Packets are compared by pointer or by number, so a test sees which entry is at the head. The
 * tests that compare log lines set the log level first and put it to info at the end. SteppedTask
 * lets a test take a task from pending through running to done by hand.
 */
#include <chrono>
#include <memory>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "framework/track.h"
#include "logging/log.h"
#include "testing/log_capture.h"
#include "testing/stepped_task.h"

namespace varkon {
namespace {

using testing::SteppedTask;

using ::testing::ElementsAre;

std::shared_ptr<DataPacket> Number(double value) { return std::make_shared<DataPacket>(value); }

TEST(TrackTest, CapacityRoundsUpToPowerOfTwoSlots) {
  const std::pair<uint64_t, uint64_t> cases[] = {{1, 1}, {2, 2}, {3, 4}, {4, 4}, {5, 8}, {9, 16}};
  for (const auto& [capacity, slots] : cases) {
    const Track track(capacity);
    EXPECT_EQ(track.capacity(), capacity);
    EXPECT_EQ(track.slot_count(), slots) << capacity;
    EXPECT_FALSE(track.nonblock);
    EXPECT_FALSE(track.linked);
  }
  EXPECT_TRUE(Track(true, 2).nonblock);
}

TEST(TrackTest, OverwritesTheOldestEntry) {
  Track two(2);
  const auto first = Number(1), second = Number(2), third = Number(3);
  for (const auto& packet : {first, second, third}) ASSERT_TRUE(two.Push(packet, {}).ok());
  EXPECT_EQ(two.size(), 2u);
  EXPECT_EQ(*two.Front(), second);
  two.Pop();
  EXPECT_EQ(*two.Front(), third);

  // Values 0 to 4 go in and 2, 3, 4 remain: the capacity of 3 sets the limit, not the 4 slots.
  Track three(3);
  for (int i = 0; i < 5; ++i) three.Push(Number(i), {});
  EXPECT_EQ(three.slot_count(), 4u);
  EXPECT_EQ(three.size(), 3u);
  EXPECT_EQ((*three.Front())->AsNumber(), 2.0);
}

TEST(TrackTest, EmptyFrontAndPopChangeNothing) {
  SetLogLevel(kLogWarn);
  testing::LogCapture capture;
  Track track(2);
  EXPECT_EQ(track.Front().status().code(), -4);
  track.Pop();
  EXPECT_THAT(capture.lines(),
              ElementsAre("[varkon][warning] OBJECT_NOT_FOUND: Async track FIFO is empty",
                          "[varkon][error] Track FIFO is empty"));
  // An empty Pop must not move the read count past the write count, or the size after the next
  // push would be wrong.
  EXPECT_EQ(track.size(), 0u);
  track.Push(Number(1), {});
  EXPECT_EQ(track.size(), 1u);
  SetLogLevel(kLogInfo);
}

// Three looks at the head give only two trace lines, because Front logs just the pending and
// running states.
TEST(TrackTest, HeadStateFollowsItsTask) {
  SetLogLevel(kLogTrace);
  testing::LogCapture capture;
  Track track(2);
  auto task = std::make_shared<SteppedTask>();
  const auto packet = Number(1);
  track.Push(packet, task);

  EXPECT_EQ((*track.Front())->state, PacketState::kPending);
  ASSERT_TRUE(task->Launch().ok());
  EXPECT_EQ((*track.Front())->state, PacketState::kRunning);
  ASSERT_TRUE(task->Finish(std::chrono::milliseconds(0)).ok());
  EXPECT_EQ((*track.Front())->state, PacketState::kReady);
  EXPECT_EQ(track.size(), 1u) << "Front never removes";
  EXPECT_THAT(capture.lines(), ElementsAre("[varkon][trace] async task current status: pending",
                                           "[varkon][trace] async task current status: running"));
  SetLogLevel(kLogInfo);
}

// The track holds tasks weakly, so the second task dies at the end of the block and its packet
// counts as ready. The first packet is set to pending by hand to show that Front overwrites the
// state.
TEST(TrackTest, HeadWithoutTaskOrWithFreedTaskIsReady) {
  Track track(2);
  track.Push(Number(1), {});
  {
    auto task = std::make_shared<SteppedTask>();
    track.Push(Number(2), task);
  }
  (*track.Front())->state = PacketState::kPending;
  EXPECT_EQ((*track.Front())->state, PacketState::kReady);
  track.Pop();
  EXPECT_EQ((*track.Front())->state, PacketState::kReady);
}

// The test keeps its own pointer to the packet, so the state can still be read after Pop.
TEST(TrackTest, PopMarksReadyEvenWhenTaskUnfinished) {
  Track track(2);
  auto task = std::make_shared<SteppedTask>();
  const auto packet = Number(1);
  track.Push(packet, task);
  EXPECT_EQ((*track.Front())->state, PacketState::kPending);
  track.Pop();
  EXPECT_EQ(packet->state, PacketState::kReady);
  EXPECT_EQ(track.size(), 0u);
}

TEST(TrackTest, SamePacketTwiceIsTwoEntries) {
  Track track(2);
  const auto packet = Number(1);
  track.Push(packet, {});
  track.Push(packet, {});
  EXPECT_EQ(track.size(), 2u);
  track.Pop();
  EXPECT_EQ(*track.Front(), packet);
}

}  // namespace
}  // namespace varkon
