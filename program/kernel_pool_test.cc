// The kernel pool on the CPU Level Zero driver: a program builds once (also when four threads
// ask at once), what each device type answers, fresh kernels, the build-thread cap, failed
// builds, cancellation and the bytes a program builds from.
#include "program/kernel_pool.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <mutex>
#include <latch>
#include <memory>
#include <thread>
#include <vector>

#include "device/context.h"
#include "device/testing/graphics_test_env.h"
#include "logging/log.h"
#include "logging/wpp_sink.h"
#include "platform/tracing/evntrace.h"
#include "program/kernel_flags.h"
#include "varkon_other_test_kernels_module.h"
#include "varkon_test_kernels_module.h"

namespace varkon {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::SizeIs;

// The bytes belong to a global array, so no keep is set, unlike in the test with bytes registered
// at run time.
Source TestKernels() {
  Source source;
  source.kind = SourceKind::kNative;
  source.data = varkon_test_kernels_module;
  source.size = varkon_test_kernels_module_size;
  source.options = "-vc-codegen";
  return source;
}

class KernelPoolTest : public testing::GraphicsTest {
 protected:
  void SetUp() override {
    GraphicsTest::SetUp();
    // The tests read these two flags back through built kernels to check that flags travel with
    // them.
    pool_.RegisterProgram("test", TestKernels(), ParseKernelFlags("GB_TILE_X=8;KSIZE=9"));
  }
  // Module builds of the test module, seen through the driver's build log.
  size_t TestModuleBuilds() {
    size_t n = 0;
    for (const std::string& line : log_.Matching("BUILD LOG: ")) {
      // Only build logs that name this kernel count, which leaves out builds of other modules.
      if (line.find("BufferCopy") != std::string::npos) ++n;
    }
    return n;
  }

  // The cast selects the constructor by type, which a bare nullptr could not do.
  Context context_{static_cast<ID3D11Device*>(nullptr)};
  // Declared after the context: its kernels and modules go first.
  KernelPool pool_{&context_};
};

TEST_F(KernelPoolTest, FirstQueryBuildsAndLaterQueriesCopyTheBuiltKernel) {
  EXPECT_FALSE(pool_.IsBuilt("test"));
  StatusOr<Kernel> first = pool_.QueryKernel("test::BufferCopy", DeviceType::kL0);
  ASSERT_TRUE(first.ok());
  EXPECT_EQ(first->type(), DeviceType::kL0);
  EXPECT_NE(first->handle(), nullptr);
  EXPECT_EQ(GetIntFlag(first->flags(), "KSIZE"), 9);
  EXPECT_TRUE(pool_.IsBuilt("test"));

  StatusOr<Kernel> again = pool_.QueryKernel("test::BufferCopy", DeviceType::kL0);
  ASSERT_TRUE(again.ok());
  // Copies of a Level Zero kernel share the raw handle, so equal handles show that nothing was
  // created anew.
  EXPECT_EQ(again->handle(), first->handle());
  // Every kernel of the module came from the one build.
  ASSERT_TRUE(pool_.QueryKernel("test::InvertRgba", DeviceType::kL0).ok());
  // Still one after a query for another kernel: a build stores all kernels of the module, not just
  // the one asked for.
  EXPECT_EQ(TestModuleBuilds(), 1u);
  EXPECT_THAT(log_.Matching("Built ze test::BufferCopy"), SizeIs(1));
}

TEST_F(KernelPoolTest, FourThreadsAskingAtOnceShareOneBuild) {
  constexpr int kThreads = 4;
  // The cap limits jobs inside one build; it is the per-name build mutex that keeps the four
  // queries from building four times.
  pool_.SetMaxBuildThreads(kThreads);
  std::latch start(kThreads);
  std::vector<void*> handles(kThreads, nullptr);
  std::vector<int32_t> codes(kThreads, 0);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      // Holds each thread until all four have arrived, so that their queries overlap.
      start.arrive_and_wait();
      StatusOr<Kernel> kernel = pool_.QueryKernel("test::BufferCopy", DeviceType::kL0);
      // Each thread writes only its own element, and the vectors are read after the joins, so no
      // lock is needed.
      codes[i] = kernel.status().code();
      if (kernel.ok()) handles[i] = kernel->handle();
    });
  }
  for (std::thread& t : threads) t.join();
  for (int i = 0; i < kThreads; ++i) {
    EXPECT_EQ(codes[i], 0) << i;
    EXPECT_NE(handles[i], nullptr) << i;
    // One shared handle means that the waiting threads took their kernel from the finished build.
    EXPECT_EQ(handles[i], handles[0]) << i;
  }
  EXPECT_EQ(TestModuleBuilds(), 1u);
}

// One query and its expected outcome: the status code, a text that exactly one log line must hold,
// and whether the test program gets built on the way.
struct QueryCase {
  const char* name;
  const char* kernel;
  DeviceType type;
  StatusCode code;
  const char* log_mentions;
  bool builds;
};

void PrintTo(const QueryCase& c, std::ostream* os) { *os << c.name; }

class KernelPoolQueryTest : public KernelPoolTest,
                            public ::testing::WithParamInterface<QueryCase> {};

TEST_P(KernelPoolQueryTest, AnswersAndBuildsAsExpected) {
  const QueryCase& c = GetParam();
  const StatusOr<Kernel> kernel = pool_.QueryKernel(c.kernel, c.type);
  EXPECT_EQ(kernel.status(), c.code);
  EXPECT_THAT(log_.Matching(c.log_mentions), SizeIs(1)) << ::testing::PrintToString(log_.lines());
  // Checked apart from the status, because a query may build the program and still not find its
  // kernel.
  EXPECT_EQ(TestModuleBuilds(), c.builds ? 1u : 0u);
  EXPECT_EQ(pool_.IsBuilt("test"), c.builds);
}

// The cases differ in where the query stops. OpenCL is refused before any build. The unregistered
// program passes through the build step without an error and fails at the final lookup, as do the
// missing kernel and the name without "::", but those two leave the program built.
INSTANTIATE_TEST_SUITE_P(
    Queries, KernelPoolQueryTest,
    ::testing::Values(
        // No device type looks among the built kernels only.
        QueryCase{"NoDeviceTypeBuildsNothing", "test::BufferCopy", DeviceType::kNumberOfViewDefined,
                  StatusCode::kObjectNotFound, "Can't find the kernel test::BufferCopy", false},
        // The program part is built, but the whole name is no kernel key.
        QueryCase{"NameWithoutScopeBuildsButIsNoKernel", "test", DeviceType::kL0,
                  StatusCode::kObjectNotFound, "Can't find the kernel test", true},
        QueryCase{"KernelTheModuleLacks", "test::Missing", DeviceType::kL0,
                  StatusCode::kObjectNotFound, "Can't find the kernel test::Missing", true},
        QueryCase{"UnregisteredProgram", "other::BufferCopy", DeviceType::kL0,
                  StatusCode::kObjectNotFound, "Can't find the kernel other::BufferCopy", false},
        QueryCase{"OpenCL", "test::BufferCopy", DeviceType::kOcl, StatusCode::kUnsupported,
                  "OpenCL is not supported", false}),
    [](const ::testing::TestParamInfo<QueryCase>& info) { return info.param.name; });

// The first query fills the built map; the second starts no build and can only succeed from that
// map.
TEST_F(KernelPoolTest, BuiltKernelsAreFoundWithoutADeviceType) {
  ASSERT_TRUE(pool_.QueryKernel("test::BufferCopy", DeviceType::kL0).ok());
  const StatusOr<Kernel> kernel =
      pool_.QueryKernel("test::BufferCopy", DeviceType::kNumberOfViewDefined);
  ASSERT_TRUE(kernel.ok());
  EXPECT_EQ(kernel->type(), DeviceType::kL0);
}

TEST_F(KernelPoolTest, CreateKernelGivesAFreshKernelPerCall) {
  const StatusOr<Kernel> shared = pool_.QueryKernel("test::BufferCopy", DeviceType::kL0);
  ASSERT_TRUE(shared.ok());
  StatusOr<Kernel> a = pool_.CreateKernel("test::BufferCopy", DeviceType::kL0);
  StatusOr<Kernel> b = pool_.CreateKernel("test::BufferCopy", DeviceType::kL0);
  ASSERT_TRUE(a.ok());
  ASSERT_TRUE(b.ok());
  // Each call creates its own kernel object, while the pool's queries keep handing out the shared
  // one.
  EXPECT_NE(a->handle(), b->handle());
  EXPECT_NE(a->handle(), shared->handle());
  EXPECT_EQ(GetIntFlag(a->flags(), "GB_TILE_X"), 8);
  // The fresh kernels come from the module that the first query built.
  EXPECT_EQ(TestModuleBuilds(), 1u);
  // The caller owns them.
  EXPECT_EQ(zeKernelDestroy(static_cast<ze_kernel_handle_t>(a->handle())), ZE_RESULT_SUCCESS);
  EXPECT_EQ(zeKernelDestroy(static_cast<ze_kernel_handle_t>(b->handle())), ZE_RESULT_SUCCESS);

  // Fails already in the query that CreateKernel starts with.
  EXPECT_EQ(pool_.CreateKernel("test::Missing", DeviceType::kL0).status(),
            StatusCode::kObjectNotFound);
}

TEST_F(KernelPoolTest, BytecodeKernelsAndTheTypesCreateKernelRefuses) {
  const StatusOr<Kernel> bytecode = pool_.QueryKernel("test::BufferCopy", DeviceType::kD3d12);
  ASSERT_TRUE(bytecode.ok());
  EXPECT_EQ(bytecode->type(), DeviceType::kD3d12);
  // The handle points to a Source whose data is the registered array itself, so the bytes were not
  // copied.
  EXPECT_EQ(static_cast<const Source*>(bytecode->handle())->data, varkon_test_kernels_module);
  EXPECT_THAT(log_.Matching("Got bytecode test::BufferCopy"), SizeIs(1));
  // The inner query succeeds from the built map; the refusal comes from the type check after it.
  EXPECT_EQ(pool_.CreateKernel("test::BufferCopy", DeviceType::kD3d12).status(),
            StatusCode::kUnsupported);
  EXPECT_THAT(log_.Matching("Not supported type d3d12"), SizeIs(1));
}

TEST_F(KernelPoolTest, BuildThreadCapStaysBetweenOneAndTheHardwareThreads) {
  // The same floor of 1 that the pool applies, for systems where the thread count is unknown.
  const uint32_t hardware = std::max(1u, std::thread::hardware_concurrency());
  EXPECT_EQ(pool_.max_build_threads(), 1u);
  struct {
    uint32_t asked;
    uint32_t cap;
  } const cases[] = {{0, 1},
                     {1, 1},
                     {2, std::min(2u, hardware)},
                     {hardware, hardware},
                     {64, std::min(64u, hardware)},
                     {UINT32_MAX, hardware}};
  for (const auto& c : cases) {
    pool_.SetMaxBuildThreads(c.asked);
    EXPECT_EQ(pool_.max_build_threads(), c.cap) << c.asked;
  }
}

TEST_F(KernelPoolTest, ARefusedBuildFailsItsQueryAndThePoolStaysUsable) {
  // Static, because the Source only points at the bytes and sets no keep.
  static const uint8_t kRefused[] = {0x7f, 'E', 'L', 'F', 1, 1, 1, 0};
  Source bad;
  bad.kind = SourceKind::kNative;
  bad.data = kRefused;
  bad.size = sizeof kRefused;
  pool_.RegisterProgram("bad", bad, Json::Value());
  // The job's own error does not reach the caller; the query answers with the general build
  // failure.
  EXPECT_EQ(pool_.QueryKernel("bad::k", DeviceType::kL0).status(), StatusCode::kZeInternalError);
  EXPECT_THAT(log_.Matching("bad built failed"), SizeIs(1));
  // Checked before the second attempt, while there is exactly one build log for this program.
  EXPECT_THAT(log_.Matching("Build log of bad:"),
              ElementsAre(HasSubstr("the input is not an ELF object")));
  // Asked again, it fails again the same way.
  EXPECT_EQ(pool_.QueryKernel("bad::k", DeviceType::kL0).status(), StatusCode::kZeInternalError);
  // Programs of other names have their own entry and are not affected by the failure.
  EXPECT_TRUE(pool_.QueryKernel("test::BufferCopy", DeviceType::kL0).ok());
}

TEST_F(KernelPoolTest, ProgramsOfOneNameAllBuildAndTheFirstKernelOfANameStays) {
  pool_.SetMaxBuildThreads(2);
  // Same module under the same name with another tile size, so the two programs offer identical
  // kernel names and only the flags tell them apart.
  pool_.RegisterProgram("test", TestKernels(), ParseKernelFlags("GB_TILE_X=4"));
  ASSERT_TRUE(pool_.QueryKernel("test::Empty", DeviceType::kL0).ok());
  EXPECT_EQ(TestModuleBuilds(), 2u);
  // Both jobs create and log the kernel; the duplicate is dropped only when the results are
  // merged.
  EXPECT_THAT(log_.Matching("Built ze test::Empty"), SizeIs(2));
  const StatusOr<Kernel> kernel = pool_.QueryKernel("test::BufferCopy", DeviceType::kL0);
  ASSERT_TRUE(kernel.ok());
  const int32_t tile = GetIntFlag(kernel->flags(), "GB_TILE_X");
  // The two jobs may run at the same time, and the one that merges first keeps its kernel, so
  // either flag value is right.
  EXPECT_TRUE(tile == 8 || tile == 4) << tile;
  EXPECT_EQ(TestModuleBuilds(), 2u);
}

// Cancelling once used to hide every kernel not yet built from all later queries.
TEST_F(KernelPoolTest, CancelDoesNotPoisonLaterQueries) {
  // Raises the generation before any query. The query below reads the raised value as its own, so
  // its jobs see no change and run.
  pool_.CancelBuild();
  StatusOr<Kernel> kernel = pool_.QueryKernel("test::BufferCopy", DeviceType::kL0);
  ASSERT_TRUE(kernel.ok());
  pool_.CancelBuild();
  pool_.CancelBuild();
  // The kernel is already in the built map, so this query never looks at the generation.
  EXPECT_TRUE(pool_.QueryKernel("test::BufferCopy", DeviceType::kL0).ok());
}

// Calls the action, once, on the thread that logs the first line holding the text, and keeps
// the lines (while it lives the tracing session is its own, not the fixture's).
class OnLogLine {
 public:
  OnLogLine(std::string text, std::function<void()> action)
      : text_(std::move(text)),
        action_(std::move(action)),
        session_([this](const platform::TraceEvent& event) {
          // Events without arguments carry no text, and reading the first argument would be out of
          // range.
          if (event.arguments.empty()) return;
          {
            // The lock ends before the action runs. An action that logs would come back into this
            // callback and lock the same non-recursive mutex again.
            std::lock_guard lock(mutex_);
            lines_.push_back(event.arguments[0]);
          }
          // The text is tested first, so only a matching line can use up the single firing; the
          // exchange picks one thread if several match at once.
          if (event.arguments[0].find(text_) != std::string::npos && !fired_.exchange(true)) {
            action_();
          }
        }) {
    GetLogger();
    session_.EnableProvider(kWppControlGuid, 0, kWppEnableFlag);
  }
  ~OnLogLine() { session_.DisableProvider(kWppControlGuid); }

  size_t Count(const std::string& text) {
    // Lines are added on whichever thread logs, including build threads, so reading them needs the
    // lock too.
    std::lock_guard lock(mutex_);
    return std::count_if(lines_.begin(), lines_.end(), [&](const std::string& line) {
      return line.find(text) != std::string::npos;
    });
  }

 private:
  const std::string text_;
  const std::function<void()> action_;
  std::atomic<bool> fired_{false};
  std::mutex mutex_;
  std::vector<std::string> lines_;
  // Declared last, so that the members its callback uses are built before it and destroyed after
  // it.
  platform::TraceSession session_;
};

// A cancel that arrives while one program of a name is built stops the jobs not yet begun;
// the next query builds what was left.
TEST_F(KernelPoolTest, CancelStopsTheBuildsInFlightOnly) {
  Source other;
  other.kind = SourceKind::kNative;
  other.data = varkon_other_test_kernels_module;
  other.size = varkon_other_test_kernels_module_size;
  // Two different modules under one name: BufferCopy is looked up to detect the first, FillWords
  // the second.
  pool_.RegisterProgram("pair", TestKernels(), Json::Value());
  pool_.RegisterProgram("pair", other, Json::Value());
  pool_.SetMaxBuildThreads(1);  // one job after the other
  {
    // The line is logged inside the first job, after its cancel check. That job therefore finishes
    // and stores its kernels, while the second job starts under a raised generation and stops.
    OnLogLine cancel("Built ze pair::", [this] { pool_.CancelBuild(); });
    // The result is not checked, because it depends on which of the two programs ran first.
    pool_.QueryKernel("pair::FillWords", DeviceType::kL0);
    EXPECT_EQ(cancel.Count("Cancel kernel build"), 1u);
  }
  // Only one of the two jobs set its flag, so the entry's built count was never raised.
  EXPECT_FALSE(pool_.IsBuilt("pair"));
  // Without a device type the query starts no build, so it shows what the cancelled one left
  // behind.
  const bool first = pool_.QueryKernel("pair::BufferCopy", DeviceType::kNumberOfViewDefined).ok();
  const bool second = pool_.QueryKernel("pair::FillWords", DeviceType::kNumberOfViewDefined).ok();
  EXPECT_NE(first, second) << "exactly one of the two programs was built before the cancel";

  // Runs both jobs again. Kernels stored before the cancel stay in place, and the missing ones are
  // added.
  EXPECT_TRUE(pool_.QueryKernel("pair::FillWords", DeviceType::kL0).ok());
  EXPECT_TRUE(pool_.QueryKernel("pair::BufferCopy", DeviceType::kL0).ok());
  EXPECT_TRUE(pool_.IsBuilt("pair"));
}

// Bytes registered at run time must stay alive as long as the program, not as long as the
// registrant; the sanitizer build shows a read of freed bytes.
TEST_F(KernelPoolTest, AProgramKeepsTheBytesItBuildsFrom) {
  {
    auto bytes = std::make_shared<std::vector<uint8_t>>(
        varkon_test_kernels_module, varkon_test_kernels_module + varkon_test_kernels_module_size);
    Source source;
    source.kind = SourceKind::kNative;
    source.data = bytes->data();
    source.size = bytes->size();
    // Shares ownership of the bytes. When the block ends, the local pointer goes and the
    // registered program's source keeps them alive.
    source.keep = bytes;
    pool_.RegisterProgram("cache", std::move(source), Json::Value());
  }
  // The module is built only now, after the registrant's own reference is gone.
  EXPECT_TRUE(pool_.QueryKernel("cache::BufferCopy", DeviceType::kL0).ok());
}

TEST_F(KernelPoolTest, ReleasedPoolFindsNothingAndRegistersNothing) {
  ASSERT_TRUE(pool_.QueryKernel("test::BufferCopy", DeviceType::kL0).ok());
  pool_.ReleaseDeviceObjects();
  // This kernel was found before the release; now both the built map and the program list are
  // empty, so the two lookups miss.
  EXPECT_EQ(pool_.QueryKernel("test::BufferCopy", DeviceType::kL0).status(),
            StatusCode::kObjectNotFound);
  EXPECT_TRUE(pool_.ProgramNames().empty());
  // Dropped with a warning, because a program added now could build device objects after the
  // context gave up its devices.
  pool_.RegisterProgram("late", TestKernels(), Json::Value());
  EXPECT_TRUE(pool_.ProgramNames().empty());
  EXPECT_EQ(pool_.QueryKernel("late::BufferCopy", DeviceType::kL0).status(),
            StatusCode::kObjectNotFound);
}

}  // namespace
}  // namespace varkon
