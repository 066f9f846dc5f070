/*
 * Runs the two raw file readers on small sources in a temporary directory and checks the frame
 * bytes, the status and the log lines. A test writes a source with File, sets the ports with
 * Create, opens the node, calls Process and compares the result of FrameBytes. The ports must be
 * set before the node is opened, because Open reads the url and the shape. Sources hold bytes that
 * count up, so the first byte of a frame tells where in the source it was read.
 */
#include <stdlib.h>
#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <numeric>
#include <streambuf>
#include <thread>
#include <vector>

#include "calculators/streaming/raw_frame.h"
#include "calculators/testing/calculator_harness.h"
#include "logging/log.h"
#include "memory/get_view.h"
#include "memory/memory_view_cpu.h"
#include "testing/log_capture.h"

namespace varkon {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

using Bytes = std::vector<uint8_t>;

// n bytes counting up from `first`.
Bytes Counting(size_t n, uint8_t first = 0) {
  Bytes bytes(n);
  // The count runs in uint8_t and wraps from 255 to 0; the sources here stay short enough for each
  // byte to be distinct.
  std::iota(bytes.begin(), bytes.end(), first);
  return bytes;
}

// Copies the whole frame out through the CPU view. The copy is made while the lock is held, since
// the data pointer belongs to the lock, and the result stays the same when a later Process
// overwrites the frame.
Bytes FrameBytes(testing::CalculatorHarness& node) {
  const std::shared_ptr<MemoryObject> object = node.Port("frame").GetObject();
  const auto view = getView<MemoryViewCPU>(nullptr, object);
  const Memory memory = view->LockND(false).value();
  const auto* data = static_cast<const uint8_t*>(memory.data);
  Bytes bytes(data, data + object->GetByteSize());
  EXPECT_TRUE(view->Unlock(memory).ok());
  return bytes;
}

// Each test gets its own directory and its own log capture, so neither files nor log lines pass
// from one test to the next.
class RawReaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the six X characters, so it needs a string that can be
    // changed, and dir_ is taken from it afterwards.
    std::string pattern = (std::filesystem::temp_directory_path() / "varkon_raw_XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    // The "Read n frames." line is logged at info level. The level is global and one test lowers
    // it, so it is set anew before each test.
    SetLogLevel(kLogInfo);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // Writes in place: an existing file is cut to nothing and filled again under the same name, so a
  // reader running beside it can find it empty or half written. The stream closes on return, so
  // the bytes are written out before the caller uses the path.
  std::string File(const std::string& name, const Bytes& bytes) const {
    const std::string path = (dir_ / name).string();
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    return path;
  }
  // A reader node with its ports set, not yet opened.
  static void Create(testing::CalculatorHarness& node, const char* name, const std::string& url,
                     std::vector<double> shape = {2, 2}, const char* pix_fmt = "nv12") {
    // ASSERT works only in a function that returns void, so the node comes in by reference. A
    // failure leaves this helper, not the test that called it.
    ASSERT_TRUE(node.Create(name).ok());
    *node.Port("url").string_value = url;
    *node.Port("shape").list_value = std::move(shape);
    *node.Port("pix_fmt").string_value = pix_fmt;
  }
  // For sources that must open. The default frame of 2 by 2 in nv12 takes 6 bytes, 4 of luma and 2
  // of chroma, and the file sizes in the tests are built on that number.
  static void Open(testing::CalculatorHarness& node, const std::string& url,
                   std::vector<double> shape = {2, 2}, const char* pix_fmt = "nv12") {
    Create(node, "varkon::RawFileReaderCalculator", url, std::move(shape), pix_fmt);
    ASSERT_TRUE(node.calculator->SetupInterfaceAndOpen(&node.interface).ok()) << url;
  }

  std::filesystem::path dir_;
  testing::LogCapture capture_;
};

// 18 bytes make three frames of 6, starting at 0, 6 and 12.
TEST_F(RawReaderTest, ThreeFramesThenEndOfFile) {
  testing::CalculatorHarness node;
  Open(node, File("three.nv12", Counting(18)));
  for (uint8_t frame = 0; frame < 3; ++frame) {
    ASSERT_TRUE(node.Process().ok()) << int(frame);
    EXPECT_THAT(FrameBytes(node), ElementsAreArray(Counting(6, frame * 6))) << int(frame);
  }
  // The count is logged when the end is met, not with each frame.
  EXPECT_THAT(capture_.Matching("frames."), IsEmpty());
  EXPECT_EQ(node.Process(), StatusCode::kCalculatorAborted);
  EXPECT_THAT(capture_.Matching("frames."), ElementsAre("[varkon][info] Read 3 frames."));
  EXPECT_THAT(capture_.Matching("File EOF"),
              ElementsAre("[varkon][warning] CALCULATOR_ABORTED: File EOF"));
  // The end stays the end.
  EXPECT_EQ(node.Process(), StatusCode::kCalculatorAborted);
  // The failed calls have not touched the frame: it still holds the third one, bytes 12 to 17.
  EXPECT_THAT(FrameBytes(node), ElementsAreArray(Counting(6, 12)));
}

TEST_F(RawReaderTest, RewindDeliversTheFirstFrameInTheSameCallAndKeepsCounting) {
  testing::CalculatorHarness node;
  Open(node, File("three.nv12", Counting(18)));
  *node.Port("rewind").bool_value = true;
  for (int call = 0; call < 7; ++call) {
    ASSERT_TRUE(node.Process().ok()) << call;
    // Calls 3 and 6 meet the end, rewind and read at once, so they give byte 0 and no call is lost
    // to the rewind.
    EXPECT_EQ(FrameBytes(node)[0], (call % 3) * 6) << call;
  }
  *node.Port("rewind").bool_value = false;
  ASSERT_TRUE(node.Process().ok());  // the third frame of the second round
  ASSERT_TRUE(node.Process().ok());
  EXPECT_EQ(node.Process(), StatusCode::kCalculatorAborted);
  // Seven calls with rewind stop one frame into the third round, and two more reach the end: 7 + 2
  // = 9. A rewind does not reset the count.
  EXPECT_THAT(capture_.Matching("frames."), ElementsAre("[varkon][info] Read 9 frames."));
}

// Open tries an existing path first, then a resource link, then Base64 text. Each row shows which
// of these takes the url, or how it is refused.
TEST_F(RawReaderTest, SourceOfTheUrl) {
  const std::filesystem::path fifo = dir_ / "fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // Made of Base64 characters only: as an existing path it is still a file.
  const std::string base64_named = File("AAAAAAAA", Counting(6, 100));
  // `frame` is compared when `code` is success, `message` is looked for in the log otherwise; the
  // field not used stays empty.
  struct Case {
    std::string url;
    StatusCode code;
    Bytes frame;          // when Open succeeds
    const char* message;  // when it fails
  };
  // The Base64 rows turn on length: 8 digits give the 6 bytes of one frame, 7 digits or 9
  // characters leave a group open, and 12 characters with two "=" give 7 bytes, of which the first
  // 6 are the frame. Empty text fails because at least one digit is required.
  const Case cases[] = {
      {File("six.nv12", Counting(6, 50)), StatusCode::kSuccess, Counting(6, 50), ""},
      {base64_named, StatusCode::kSuccess, Counting(6, 100), ""},
      {"ssr://frames_2x4_nv12", StatusCode::kSuccess, Counting(6), ""},
      {"AAECAwQF", StatusCode::kSuccess, Counting(6), ""},
      {"AAEC\nAwQF", StatusCode::kSuccess, Counting(6), ""},
      {"ssr://no_such_blob",
       StatusCode::kCalculatorInitFailed,
       {},
       "Can't find resource ssr://no_such_blob in the database"},
      {"SSR://frames_2x4_nv12",
       StatusCode::kInvalidArguments,
       {},
       "url SSR://frames_2x4_nv12 is neither an existing file, a resource link nor Base64 text"},
      {(dir_ / "misspelt.nv12").string(),
       StatusCode::kInvalidArguments,
       {},
       "misspelt.nv12 is neither an existing file"},
      // Base64 characters only, but no whole groups of four.
      {"/tmp/misspelt", StatusCode::kInvalidArguments, {}, "url /tmp/misspelt is neither"},
      {"AAECAwQ", StatusCode::kInvalidArguments, {}, "url AAECAwQ is neither"},
      {"AAECAwQF=", StatusCode::kInvalidArguments, {}, "url AAECAwQF= is neither"},
      {"AAECAwQFBg==", StatusCode::kSuccess, Counting(6), ""},
      {"", StatusCode::kInvalidArguments, {}, "url  is neither"},
      {"AAAA",
       StatusCode::kInvalidArguments,
       {},
       "The Base64 text holds 3 bytes, less than one frame of 6 bytes"},
      {dir_.string(), StatusCode::kCalculatorInitFailed, {}, "Can't find file: "},
      // Opening a FIFO nobody writes would block for ever.
      {fifo.string(), StatusCode::kCalculatorInitFailed, {}, "Can't find file: "},
      {File("short.nv12", Counting(5)),
       StatusCode::kInvalidArguments,
       {},
       "holds 5 bytes, less than one frame of 6 bytes"},
  };
  for (const Case& c : cases) {
    // The capture is shared by all rows, and the check for exactly one matching line must count
    // this row's alone.
    capture_.Clear();
    testing::CalculatorHarness node;
    Create(node, "varkon::RawFileReaderCalculator", c.url);
    // Called directly, since the Open helper would treat the expected failures as errors.
    const Status opened = node.calculator->SetupInterfaceAndOpen(&node.interface);
    EXPECT_EQ(opened, c.code) << c.url;
    if (opened.ok()) {
      ASSERT_TRUE(node.Process().ok()) << c.url;
      EXPECT_THAT(FrameBytes(node), ElementsAreArray(c.frame)) << c.url;
    } else {
      EXPECT_THAT(capture_.Matching(c.message), ::testing::SizeIs(1))
          << c.url << "\n"
          << ::testing::PrintToString(capture_.lines());
    }
  }
}

// The size is the number of elements times the bytes of each: uint16 at 2 by 3 gives 12, float32
// at 2 by 1 by 3 gives 24. Each file holds exactly two frames, so a wrong size shows in the second
// frame's bytes or in where the end comes.
TEST_F(RawReaderTest, FrameSizeFollowsFormatAndShape) {
  struct Case {
    const char* pix_fmt;
    std::vector<double> shape;
    size_t bytes;
  };
  const Case cases[] = {{"nv12", {2, 2}, 6},       {"rgba", {2, 2}, 16}, {"l", {3, 5}, 15},
                        {"uint16", {2, 3}, 12},    {"rgb", {1, 1}, 3},   {"int64", {1, 2}, 16},
                        {"float32", {2, 1, 3}, 24}};
  for (const Case& c : cases) {
    testing::CalculatorHarness node;
    Open(node, File("two_frames", Counting(2 * c.bytes)), c.shape, c.pix_fmt);
    EXPECT_EQ(node.Port("frame").GetObject()->GetByteSize(), c.bytes) << c.pix_fmt;
    ASSERT_TRUE(node.Process().ok()) << c.pix_fmt;
    ASSERT_TRUE(node.Process().ok()) << c.pix_fmt;
    EXPECT_THAT(FrameBytes(node), ElementsAreArray(Counting(c.bytes, c.bytes))) << c.pix_fmt;
    EXPECT_EQ(node.Process(), StatusCode::kCalculatorAborted) << c.pix_fmt;
  }
}

// Both readers must refuse a frame they cannot describe while opening. The file holds enough bytes
// for a 2 by 2 frame, so the fault lies in the description: no shape, a zero dimension, or a
// layout that does not fit nv12.
TEST_F(RawReaderTest, FrameDescriptionErrors) {
  for (const char* name :
       {"varkon::RawFileReaderCalculator", "varkon::RawFileTemporaryReaderCalculator"}) {
    capture_.Clear();
    testing::CalculatorHarness node;
    Create(node, name, File("f", Counting(6)), {});
    EXPECT_EQ(node.calculator->SetupInterfaceAndOpen(&node.interface),
              StatusCode::kInvalidArguments);
    EXPECT_THAT(capture_.Matching("no shape info"), ::testing::SizeIs(1));

    testing::CalculatorHarness zero;
    Create(zero, name, File("f", Counting(6)), {0, 4});
    EXPECT_EQ(zero.calculator->SetupInterfaceAndOpen(&zero.interface),
              StatusCode::kInvalidArguments);

    testing::CalculatorHarness format;
    Create(format, name, File("f", Counting(6)), {2, 2}, "nv12");
    *format.Port("layout").string_value = "nchw";
    EXPECT_FALSE(format.calculator->SetupInterfaceAndOpen(&format.interface).ok());
    // The log has to name the calculator and the step that failed, here by its full registered
    // name.
    EXPECT_THAT(capture_.Matching(std::string(name) + "::Open"), ::testing::Not(IsEmpty()));
  }
}

// 15 bytes are two frames and 3 bytes more. A rewind happens only when nothing is left, so the 3
// bytes give the same error with and without it.
TEST_F(RawReaderTest, ShortLastFrameIsAnErrorAndLeavesTheFrameAlone) {
  for (bool rewind : {false, true}) {
    capture_.Clear();
    testing::CalculatorHarness node;
    Open(node, File("two_and_a_half.nv12", Counting(15)));
    *node.Port("rewind").bool_value = rewind;
    ASSERT_TRUE(node.Process().ok());
    ASSERT_TRUE(node.Process().ok());
    EXPECT_EQ(node.Process(), StatusCode::kCalculatorAborted) << rewind;
    EXPECT_THAT(capture_.Matching("is short"),
                ElementsAre(HasSubstr("two_and_a_half.nv12 is short: 3 of its 6 bytes are left")));
    // Still the second frame, bytes 6 to 11, with none of the 3 leftover bytes in it.
    EXPECT_THAT(FrameBytes(node), ElementsAreArray(Counting(6, 6))) << rewind;
  }
}

TEST_F(RawReaderTest, NewOpenStartsAtTheBeginningOfTheNewSource) {
  testing::CalculatorHarness node;
  Open(node, File("a", Counting(12)));
  ASSERT_TRUE(node.Process().ok());
  *node.Port("url").string_value = File("b", Counting(12, 200));
  // Open alone is enough here, as the ports are already bound by the first setup.
  ASSERT_TRUE(node.calculator->Open(&node.interface).ok());
  ASSERT_TRUE(node.Process().ok());
  EXPECT_EQ(FrameBytes(node)[0], 200);
  // A failing Open keeps the source it had.
  *node.Port("url").string_value = "ssr://no_such_blob";
  EXPECT_FALSE(node.calculator->Open(&node.interface).ok());
  ASSERT_TRUE(node.Process().ok());
  // The failed Open returned before it replaced the stream, so reading goes on with the second
  // frame of "b": 200 + 6 = 206.
  EXPECT_EQ(FrameBytes(node)[0], 206);
}

// This reader looks at the path anew in each Process. A missing or too short file leaves the frame
// as it was and still succeeds, so a graph can start before its file exists.
TEST_F(RawReaderTest, TemporaryReaderFollowsTheFile) {
  const std::string path = (dir_ / "later.nv12").string();
  testing::CalculatorHarness node;
  Create(node, "varkon::RawFileTemporaryReaderCalculator", path);
  ASSERT_TRUE(node.calculator->SetupInterfaceAndOpen(&node.interface).ok());
  const Bytes untouched = FrameBytes(node);
  for (int call = 0; call < 2; ++call) {
    ASSERT_TRUE(node.Process().ok());
    EXPECT_EQ(FrameBytes(node), untouched);
  }
  // One warning for each of the two calls.
  EXPECT_THAT(capture_.Matching("File not exists"),
              ElementsAre("[varkon][warning] File not exists: " + path,
                          "[varkon][warning] File not exists: " + path));

  // The file holds two frames, yet both calls give bytes 10 to 15: each call reads from the start
  // of the file.
  File("later.nv12", Counting(12, 10));
  for (int call = 0; call < 2; ++call) {
    ASSERT_TRUE(node.Process().ok());
    EXPECT_THAT(FrameBytes(node), ElementsAreArray(Counting(6, 10)));
  }
  File("later.nv12", Counting(6, 40));
  ASSERT_TRUE(node.Process().ok());
  EXPECT_THAT(FrameBytes(node), ElementsAreArray(Counting(6, 40)));

  // Half written: the frame keeps the last whole one.
  File("later.nv12", Counting(4, 90));
  ASSERT_TRUE(node.Process().ok());
  EXPECT_THAT(FrameBytes(node), ElementsAreArray(Counting(6, 40)));
  EXPECT_THAT(capture_.Matching("less than one frame"), ::testing::SizeIs(1));

  std::filesystem::remove(path);
  // Something that exists but is not a regular file is an error, unlike a missing file.
  ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
  EXPECT_EQ(node.Process(), StatusCode::kCalculatorInitFailed);
}

// Frames of three dimensions have no 2-D host lock: both readers read them through the lock
// of any layout.
TEST_F(RawReaderTest, ThreeDimensionalFramesReadWithAnyLayout) {
  for (const char* name :
       {"varkon::RawFileReaderCalculator", "varkon::RawFileTemporaryReaderCalculator"}) {
    // One run with the layout left unknown and one with a layout of two letters for three
    // dimensions. A frame is 2 * 4 * 4 = 32 bytes, half of the file.
    for (const char* layout : {"", "hw"}) {
      SCOPED_TRACE(std::string(name) + " layout '" + layout + "'");
      testing::CalculatorHarness node;
      Create(node, name, File("cube.l", Counting(64)), {2, 4, 4}, "l");
      *node.Port("layout").string_value = layout;
      ASSERT_TRUE(node.calculator->SetupInterfaceAndOpen(&node.interface).ok());
      ASSERT_TRUE(node.Process().ok());
      EXPECT_THAT(FrameBytes(node), ElementsAreArray(Counting(32)));
    }
  }
}

// A stream that claims more bytes than it gives, as a file cut while it is read.
class ShrinkingBuffer : public std::streambuf {
 public:
  ShrinkingBuffer(Bytes bytes, std::streamoff claimed)
      : bytes_(std::move(bytes)), claimed_(claimed) {
    // Sets up the read area at the first byte; without it the stream would start with nothing to
    // read.
    seekpos(0, std::ios_base::in);
  }

 protected:
  pos_type seekoff(off_type offset, std::ios_base::seekdir dir,
                   std::ios_base::openmode which) override {
    // The end is taken from the claimed size, so a caller that seeks there to measure the source
    // gets the larger number.
    if (dir == std::ios_base::end) return seekpos(claimed_ + offset, which);
    if (dir == std::ios_base::cur) return seekpos(position_ + offset, which);
    return seekpos(offset, which);
  }
  pos_type seekpos(pos_type position, std::ios_base::openmode) override {
    position_ = position;
    char* begin = reinterpret_cast<char*>(bytes_.data());
    // A position between the real and the claimed end is accepted, but the read pointer stops at
    // the last real byte, so it never leaves the buffer. Reading on from there meets the end of
    // the stream.
    const std::streamoff at = std::min<std::streamoff>(position, bytes_.size());
    setg(begin, begin + at, begin + bytes_.size());
    return position;
  }

 private:
  Bytes bytes_;
  std::streamoff claimed_;
  // The last position that was sought; reading does not move it.
  std::streamoff position_ = 0;
};

// The frame is filled with 50 to 55 first, so that any of the new bytes from 90 on would show in
// it. The stream claims 6 bytes, one whole frame, and gives 4. ReadRawFrame is called directly
// because the stream has to be the special one.
TEST_F(RawReaderTest, ASourceThatShrinksWhileReadLeavesTheFrameWhole) {
  testing::CalculatorHarness node;
  Open(node, File("frame.nv12", Counting(6, 50)));
  ASSERT_TRUE(node.Process().ok());
  ShrinkingBuffer buffer(Counting(4, 90), 6);
  std::istream stream(&buffer);
  EXPECT_EQ(ReadRawFrame(&node.interface, node.Port("frame"), stream, 6, "cut"),
            StatusCode::kCalculatorAborted);
  EXPECT_THAT(FrameBytes(node), ElementsAreArray(Counting(6, 50)));
}

// The temporary reader beside a loop that rewrites its file in place: every frame succeeds.
TEST_F(RawReaderTest, TemporaryReaderBesideARewritingLoopNeverFails) {
  constexpr int kFrames = 2000;
  const std::string path = File("rewritten.nv12", Counting(6, 1));
  testing::CalculatorHarness node;
  Create(node, "varkon::RawFileTemporaryReaderCalculator", path);
  ASSERT_TRUE(node.calculator->SetupInterfaceAndOpen(&node.interface).ok());
  // A file caught empty or half written logs a warning, which could come in large numbers over
  // 2000 frames.
  SetLogLevel(kLogError);
  std::atomic<bool> done{false};
  std::thread writer([&] {
    // Each round cuts the file to nothing and writes it again, so the reader can meet it at any
    // stage; `round` wraps after 255.
    for (uint8_t round = 0; !done; ++round) File("rewritten.nv12", Counting(6, round));
  });
  int failed = 0;
  // Failures are counted and checked after the join: an ASSERT here would leave the test with the
  // thread still running, and destroying a joinable std::thread ends the program.
  for (int frame = 0; frame < kFrames; ++frame) failed += node.Process().ok() ? 0 : 1;
  // Must come before the join, as the writer loops until it sees the flag.
  done = true;
  writer.join();
  EXPECT_EQ(failed, 0);
}

}  // namespace
}  // namespace varkon
