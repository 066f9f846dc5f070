/*
 * Drives Interface through its public calls against real tracks and packets, and checks status
 * codes, log lines, queue sizes and values. Make parses a JSON contract; Wire joins a producer to
 * a consumer over two tracks, and Produce pushes onto those tracks directly, so a test can choose
 * the task behind a packet without binding one to the producer. Recv then brings the heads into
 * the consumer's ports, which In and State read. Wire has to run before Produce, In or State,
 * since they dereference what it creates.
 */
#include <chrono>
#include <memory>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "framework/interface.h"
#include "framework/non_task.h"
#include "logging/log.h"
#include "testing/log_capture.h"

namespace varkon {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// Its operations succeed at once and do nothing, so progress comes from the test's own calls: a
// packet pushed with this task stays kPending, launched or not, until the test calls Finish.
class SteppedTask : public Task {
 public:
  Status Execute() override { return Status(); }
  Status Wait(int64_t) override { return Status(); }
  Status Extend(std::shared_ptr<Task>) override { return Status(); }
  void Abort() override {}
  std::string Name() const override { return "TaskStepped"; }
};

// EXPECT and not ASSERT, because gtest's ASSERT macros need a function returning void; a refused
// contract fails the test but still yields an interface.
std::unique_ptr<Interface> Make(const char* contract) {
  auto interface = std::make_unique<Interface>();
  EXPECT_TRUE(interface->ParseConfig(contract).ok()) << contract;
  return interface;
}

class InterfaceTest : public ::testing::Test {
 protected:
  // Several tests compare the whole captured log, so levels below warn are silenced here and
  // restored afterwards.
  void SetUp() override { SetLogLevel(kLogWarn); }
  void TearDown() override { SetLogLevel(kLogInfo); }

  // Producer outputs a and b into a consumer's inputs a and b, one track each.
  void Wire(uint64_t capacity, bool nonblock_b = false) {
    producer_ = Make(R"({"inputs": {}, "outputs": {"a": 0, "b": 0}, "async": true})");
    consumer_ = Make(R"({"inputs": {"a": 0, "b": 0}, "outputs": {}})");
    // A capacity of 1 gives a direct link and 2 gives a queue. Track a can't be made nonblock, so
    // it always holds the consumer back.
    track_a_ = std::make_shared<Track>(false, capacity);
    track_b_ = std::make_shared<Track>(nonblock_b, capacity);
    ASSERT_TRUE(producer_->SetOutputTrack("a", track_a_).ok());
    ASSERT_TRUE(producer_->SetOutputTrack("b", track_b_).ok());
    ASSERT_TRUE(consumer_->SetInputTrack("a", track_a_).ok());
    ASSERT_TRUE(consumer_->SetInputTrack("b", track_b_).ok());
  }

  // Pushes a = value_a with no task and b = value_b produced by task_b.
  void Produce(double value_a, double value_b, const std::shared_ptr<Task>& task_b) {
    // Without a task the packet counts as ready as soon as it is queued.
    track_a_->Push(std::make_shared<DataPacket>(value_a), {});
    track_b_->Push(std::make_shared<DataPacket>(value_b), task_b);
  }

  double In(const char* tag) const { return consumer_->Get(tag)->AsNumber(); }
  PacketState State(const char* tag) const { return consumer_->Get(tag)->state; }

  testing::LogCapture capture_;
  std::unique_ptr<Interface> producer_, consumer_;
  std::shared_ptr<Track> track_a_, track_b_;
};

TEST_F(InterfaceTest, GetSearchesEveryRole) {
  auto interface = Make(R"({"inputs": {"in": 1, "io": 2}, "outputs": {"io": 0, "out": 3}})");
  EXPECT_EQ(interface->Get("in")->AsNumber(), 1.0);
  // "io" is declared with 2 as input and 0 as output; the input default wins because both sides
  // share one packet.
  EXPECT_EQ(interface->Get("io")->AsNumber(), 2.0);
  EXPECT_EQ(interface->Get("out")->AsNumber(), 3.0);
  EXPECT_TRUE(interface->Has("io"));
  EXPECT_FALSE(interface->Has("nope"));
  // Checked before the unknown tag is asked for, as that lookup adds a line of its own.
  EXPECT_THAT(capture_.lines(), IsEmpty());
  EXPECT_EQ(interface->Get("nope"), nullptr);
  EXPECT_THAT(capture_.lines(),
              ElementsAre("[varkon][warning] Can't find tag nope, miss spelling?"));
}

TEST_F(InterfaceTest, BindTaskOnlyOnAsynchronousInterfaces) {
  auto sync = Make(R"({"inputs": {}, "outputs": {}})");
  // An empty task is accepted even here, so a caller may unbind without asking whether the
  // interface is asynchronous.
  EXPECT_TRUE(sync->BindTask(nullptr).ok());
  EXPECT_EQ(sync->BindTask(std::make_shared<NonTask>()).code(), -11);
  EXPECT_EQ(sync->GetTask(), nullptr);
  EXPECT_THAT(
      capture_.lines(),
      ElementsAre("[varkon][warning] INVALID_CALL: Can only bind task to an async interface"));

  auto async = Make(R"({"inputs": {}, "outputs": {}, "deferrable": true})");
  auto task = std::make_shared<NonTask>();
  ASSERT_TRUE(async->BindTask(task).ok());
  EXPECT_EQ(async->GetTask(), task);
  ASSERT_TRUE(async->BindTask(nullptr).ok());
  EXPECT_EQ(async->GetTask(), nullptr);
}

TEST_F(InterfaceTest, SendOnAsyncNeedsATask) {
  Wire(2);
  EXPECT_EQ(producer_->Send().code(), -11);
  EXPECT_THAT(capture_.lines(), ElementsAre("[varkon][warning] INVALID_CALL: No task bound to an "
                                            "async/deferrable interface"));
  // The refused Send must not have pushed to either track before it noticed the absent task.
  EXPECT_EQ(track_a_->size(), 0u);

  auto task = std::make_shared<SteppedTask>();
  ASSERT_TRUE(producer_->BindTask(task).ok());
  *producer_->Get("a")->number_value = 4;
  ASSERT_TRUE(producer_->Send().ok());
  EXPECT_EQ(track_a_->size(), 1u);
  EXPECT_EQ((*track_a_->Front())->state, PacketState::kPending) << "sent with the bound task";
}

// A synchronous node needs no task: its packet arrives ready, the sink copies 5 on the first Recv
// and the queue is empty again.
TEST_F(InterfaceTest, SendOnSyncWithoutTaskIsReadyDownstream) {
  auto source = Make(R"({"inputs": {}, "outputs": {"y": 5}})");
  auto sink = Make(R"({"inputs": {"x": 0}, "outputs": {}})");
  auto track = std::make_shared<Track>(false, 2);
  ASSERT_TRUE(source->SetOutputTrack("y", track).ok());
  ASSERT_TRUE(sink->SetInputTrack("x", track).ok());
  ASSERT_TRUE(source->Send().ok());
  ASSERT_TRUE(sink->Recv().ok());
  EXPECT_TRUE(sink->IsInputReady());
  EXPECT_EQ(sink->Get("x")->AsNumber(), 5.0);
  EXPECT_EQ(track->size(), 0u);
}

TEST_F(InterfaceTest, ReceiveWhenAllReadyPopsEveryHead) {
  Wire(2);
  Produce(1, 2, nullptr);
  ASSERT_TRUE(consumer_->Recv().ok());
  EXPECT_TRUE(consumer_->IsInputReady());
  EXPECT_EQ(In("a"), 1.0);
  EXPECT_EQ(In("b"), 2.0);
  EXPECT_EQ(track_a_->size(), 0u);
  EXPECT_EQ(track_b_->size(), 0u);
}

// Readiness is decided for all inputs together. The first Recv stores a = 1 in its port but pops
// neither track, since b is pending; after Finish the second Recv takes b = 2 and pops both. A
// port may thus hold a new value while IsInputReady is still false, so callers must test the flag
// first.
TEST_F(InterfaceTest, ReceiveBlockingWaitsForTheSlowInput) {
  Wire(2);
  auto task = std::make_shared<SteppedTask>();
  ASSERT_TRUE(task->Launch().ok());
  Produce(1, 2, task);

  ASSERT_TRUE(consumer_->Recv().ok());
  EXPECT_FALSE(consumer_->IsInputReady());
  EXPECT_EQ(In("a"), 1.0) << "the ready port has already taken its value";
  EXPECT_EQ(State("b"), PacketState::kPending);
  EXPECT_EQ(In("b"), 0.0);
  EXPECT_EQ(track_a_->size(), 1u) << "nothing popped";
  EXPECT_EQ(track_b_->size(), 1u);

  ASSERT_TRUE(task->Finish(std::chrono::milliseconds(0)).ok());
  ASSERT_TRUE(consumer_->Recv().ok());
  EXPECT_TRUE(consumer_->IsInputReady());
  EXPECT_EQ(In("b"), 2.0);
  EXPECT_EQ(State("b"), PacketState::kReady);
  EXPECT_EQ(track_a_->size(), 0u);
  EXPECT_EQ(track_b_->size(), 0u);
}

// The task is never finished, yet the frame goes ahead: a is taken and popped, while b keeps its
// default 0 and its head stays queued for a later Recv.
TEST_F(InterfaceTest, ReceiveNonblockDoesNotHoldBack) {
  Wire(2, /*nonblock_b=*/true);
  auto task = std::make_shared<SteppedTask>();
  Produce(1, 2, task);
  ASSERT_TRUE(consumer_->Recv().ok());
  EXPECT_TRUE(consumer_->IsInputReady());
  EXPECT_EQ(In("a"), 1.0);
  EXPECT_EQ(In("b"), 0.0) << "keeps its old value";
  EXPECT_EQ(State("b"), PacketState::kPending);
  EXPECT_EQ(track_a_->size(), 0u);
  EXPECT_EQ(track_b_->size(), 1u);
}

// An empty queue is a normal wait: Recv returns ok, logs a warning and clears the ready flag, and
// the head of track a stays where it is.
TEST_F(InterfaceTest, ReceiveOnEmptyQueueIsNotReady) {
  Wire(2);
  track_a_->Push(std::make_shared<DataPacket>(1.0), {});
  ASSERT_TRUE(consumer_->Recv().ok());
  EXPECT_FALSE(consumer_->IsInputReady());
  EXPECT_THAT(capture_.lines(),
              Contains("[varkon][warning] OBJECT_NOT_FOUND: Async track FIFO is empty"));
  EXPECT_EQ(track_a_->size(), 1u);
}

// After the first Recv the consumer's port holds the producer's own packet, so the 8 written below
// is visible without another Send or Recv. The second Send leaves the size at 1 because it passes
// over the linked track.
TEST_F(InterfaceTest, DirectLinkSharesTheProducerPacket) {
  Wire(1);
  ASSERT_TRUE(producer_->BindTask(std::make_shared<NonTask>()).ok());
  ASSERT_TRUE(producer_->Send().ok());
  ASSERT_TRUE(consumer_->Recv().ok());
  EXPECT_TRUE(consumer_->IsInputReady());
  EXPECT_TRUE(track_a_->linked);
  EXPECT_EQ(consumer_->Get("a"), producer_->Get("a"));

  ASSERT_TRUE(producer_->Send().ok());
  EXPECT_EQ(track_a_->size(), 1u) << "a linked track is skipped";
  *producer_->Get("a")->number_value = 8;
  EXPECT_EQ(In("a"), 8.0);
}

// Unlike an empty queue, a direct track with nothing on it makes Recv fail with OBJECT_NOT_FOUND
// (-4), and the track stays unlinked.
TEST_F(InterfaceTest, EmptyDirectLinkIsAStatusNotAThrow) {
  Wire(1);
  Status status;
  EXPECT_NO_THROW(status = consumer_->Recv());
  EXPECT_EQ(status.code(), -4);
  EXPECT_FALSE(track_a_->linked);
  EXPECT_THAT(capture_.Matching("[error] OBJECT_NOT_FOUND\n @ "), ::testing::SizeIs(1));
}

// Text can't be assigned to the number port a, so Recv gives INVALID_ARGUMENTS (-3) before popping
// anything. The ready flag still has its initial true, which is why a caller has to check the
// status before the flag.
TEST_F(InterfaceTest, ReceiveAssignFailureStopsWithTheStatus) {
  Wire(2);
  track_a_->Push(std::make_shared<DataPacket>("text"), {});
  track_b_->Push(std::make_shared<DataPacket>(2.0), {});
  EXPECT_EQ(consumer_->Recv().code(), -3);
  EXPECT_TRUE(consumer_->IsInputReady()) << "the flag stays as it was";
  EXPECT_EQ(track_a_->size(), 1u);
  EXPECT_EQ(track_b_->size(), 1u);
  const auto lines = capture_.Matching("[varkon][error] INVALID_ARGUMENTS\n @ ");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_THAT(lines[0], HasSubstr("framework/interface.cc ("));
  EXPECT_THAT(lines[0], HasSubstr(") varkon::Interface::InterfaceImpl::Recv"));
}

// Track b has nothing queued and would hold the consumer back, as in
// ReceiveOnEmptyQueueIsNotReady; once disconnected it no longer counts and a alone decides.
TEST_F(InterfaceTest, DisconnectedPortIsIgnored) {
  Wire(2);
  ASSERT_TRUE(consumer_->SetInputTrack("b", nullptr).ok());
  track_a_->Push(std::make_shared<DataPacket>(1.0), {});
  ASSERT_TRUE(consumer_->Recv().ok());
  EXPECT_TRUE(consumer_->IsInputReady());
  EXPECT_EQ(In("a"), 1.0);
  // A new track may be attached once the old one is gone.
  EXPECT_TRUE(consumer_->SetInputTrack("b", std::make_shared<Track>(2)).ok());
}

// One input takes one track, for plain and in-out ports alike, and a second gives UNSUPPORTED
// (-6). One output may feed many.
TEST_F(InterfaceTest, FanInRefusedFanOutAllowed) {
  auto source = Make(R"({"inputs": {"io": 0}, "outputs": {"io": 0, "y": 1}})");
  auto sink = Make(R"({"inputs": {"x": 0, "io": 0}, "outputs": {"io": 0}})");
  ASSERT_TRUE(sink->SetInputTrack("x", std::make_shared<Track>(2)).ok());
  EXPECT_EQ(sink->SetInputTrack("x", std::make_shared<Track>(2)).code(), -6);
  ASSERT_TRUE(sink->SetInputTrack("io", std::make_shared<Track>(2)).ok());
  EXPECT_EQ(sink->SetInputTrack("io", std::make_shared<Track>(2)).code(), -6);
  EXPECT_THAT(capture_.Matching("Don't support fan-in more than 1 on input port."),
              ::testing::SizeIs(2));

  std::shared_ptr<Track> tracks[3];
  for (auto& track : tracks) {
    track = std::make_shared<Track>(4);
    ASSERT_TRUE(source->SetOutputTrack("y", track).ok());
  }
  auto io_track = std::make_shared<Track>(4);
  ASSERT_TRUE(source->SetOutputTrack("io", io_track).ok());
  ASSERT_TRUE(source->Send().ok());
  // Listing the port again at each of the three SetOutputTrack calls would leave three packets on
  // each track; capacity 4 leaves room for that to show.
  for (auto& track : tracks) EXPECT_EQ(track->size(), 1u) << "the port is listed once";
  EXPECT_EQ(io_track->size(), 1u);
  // The tracks carry the port's packet itself, not a copy.
  EXPECT_EQ(*tracks[0]->Front(), source->Get("y"));

  // An empty track drops all three tracks of y at once; io is untouched and receives its second
  // packet.
  ASSERT_TRUE(source->SetOutputTrack("y", nullptr).ok());
  ASSERT_TRUE(source->Send().ok());
  EXPECT_EQ(tracks[0]->size(), 1u);
  EXPECT_EQ(io_track->size(), 2u);
}

// Wiring looks at the role as well as the name: y exists only as an output and x only as an input,
// so each is unknown to the other call.
TEST_F(InterfaceTest, UnknownTagCannotBeWired) {
  auto interface = Make(R"({"inputs": {"x": 0}, "outputs": {"y": 0}})");
  EXPECT_EQ(interface->SetInputTrack("y", std::make_shared<Track>(2)).code(), -4);
  EXPECT_EQ(interface->SetOutputTrack("x", std::make_shared<Track>(2)).code(), -4);
  EXPECT_THAT(capture_.lines(), ElementsAre("[varkon][warning] OBJECT_NOT_FOUND: y is not found",
                                            "[varkon][warning] OBJECT_NOT_FOUND: x is not found"));
}

// The node's own packet is set to false first, so the later true can only come from the gate's
// packet. The gate is synchronous and sends without a task.
TEST_F(InterfaceTest, EnableFollowsItsCurrentPacket) {
  auto gate = Make(R"({"inputs": {}, "outputs": {"open": true}})");
  auto node = Make(R"({"inputs": {}, "outputs": {}})");
  EXPECT_TRUE(node->IsEnabled());
  *node->Get("enable")->bool_value = false;
  EXPECT_FALSE(node->IsEnabled());

  // A direct link replaces the port's packet; the new one decides.
  auto track = std::make_shared<Track>(1);
  ASSERT_TRUE(gate->SetOutputTrack("open", track).ok());
  ASSERT_TRUE(node->SetInputTrack("enable", track).ok());
  ASSERT_TRUE(gate->Send().ok());
  ASSERT_TRUE(node->Recv().ok());
  EXPECT_TRUE(node->IsEnabled());
  *gate->Get("open")->bool_value = false;
  EXPECT_FALSE(node->IsEnabled());
}

TEST_F(InterfaceTest, ContextIsStoredUnchanged) {
  auto interface = Make(R"({"inputs": {}, "outputs": {}})");
  EXPECT_EQ(interface->GetContext(), nullptr);
  // A made-up address will do, as the interface stores the pointer and the test never dereferences
  // it.
  auto* context = reinterpret_cast<Context*>(0x1234);
  EXPECT_TRUE(interface->SetContext(context).ok());
  EXPECT_EQ(interface->GetContext(), context);
}

TEST_F(InterfaceTest, InputObjectAndListFill) {
  auto interface = Make(R"({"inputs": {"frame": {}, "list": [2, 5], "empty": [], "n": 1},
                            "outputs": {}})");
  EXPECT_NE(GetInputObject(interface.get(), "frame"), nullptr);
  EXPECT_EQ(GetInputObject(interface.get(), "n"), nullptr);
  EXPECT_EQ(GetInputObject(interface.get(), "missing"), nullptr);

  // [2, 5] filled to three becomes [2, 2, 2]: the first element is repeated and the 5 is lost. An
  // empty list has no first element and is filled with 0, and the number port is left alone.
  FillListInput(interface.get(), "list", 3);
  EXPECT_THAT(*interface->Get("list")->list_value, ElementsAre(2.0, 2.0, 2.0));
  FillListInput(interface.get(), "empty", 2);
  EXPECT_THAT(*interface->Get("empty")->list_value, ElementsAre(0.0, 0.0));
  FillListInput(interface.get(), "n", 2);
  EXPECT_EQ(interface->Get("n")->AsNumber(), 1.0);
}

// The literal given to Get is a different buffer from the stored tag, so these 27 characters must
// match by content.
TEST_F(InterfaceTest, LongTagsWorkLikeShortOnes) {
  auto interface = Make(R"({"inputs": {"a_rather_long_port_tag_name": 7}, "outputs": {}})");
  EXPECT_EQ(interface->Get("a_rather_long_port_tag_name")->AsNumber(), 7.0);
}

}  // namespace
}  // namespace varkon
