/*
 * Exercises the logging front end: where the threshold gets its value, which statements pass it
 * and what text reaches the captured lines. Cases that depend on loading or teardown run in
 * death-test children, since the variable is read once per process and nothing clears the shutdown
 * flag. The fixture's cases share the process-wide threshold, so it goes back to info after each
 * of them.
 */
#include <cstdlib>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "logging/log.h"
#include "testing/log_capture.h"

namespace varkon {
namespace {

using ::testing::ElementsAre;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// The threshold is read while the library loads, so each case runs in a fresh process
// that inherits the variable.
TEST(LogThresholdTest, ReadFromEnvironmentAtLoad) {
  // The threadsafe style starts the test binary again for the child, so static initialisation runs
  // afresh and reads the variable set below. A plain fork would inherit the threshold the parent
  // has already loaded.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Values go through atoi and are not clamped: "abc" gives 0, " 4x" skips the blank and stops at
  // the x to give 4, and 9 and -5 are stored as they are. An unset variable leaves the initial 2.
  const std::pair<const char*, int> cases[] = {
      {nullptr, 2}, {"3", 3}, {"0", 0}, {"abc", 0}, {"9", 9}, {"-5", -5}, {" 4x", 4},
  };
  for (const auto& [value, expected] : cases) {
    if (value == nullptr) {
      unsetenv("VARKON_LOG");
    } else {
      setenv("VARKON_LOG", value, 1);
    }
    // The expected text is matched against the child's stderr, which is why the threshold is
    // printed there.
    EXPECT_EXIT(
        {
          fprintf(stderr, "threshold=%d\n", GetLogLevel());
          std::exit(0);
        },
        ::testing::ExitedWithCode(0), fmt::format("threshold={}\n", expected))
        << (value ? value : "unset");
  }
  unsetenv("VARKON_LOG");
}

// The lower-case variable is not the one looked up, so its 4 is ignored and the child reports the
// initial 2.
TEST(LogThresholdTest, NameIsCaseSensitive) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  setenv("varkon_log", "4", 1);
  EXPECT_EXIT(
      {
        fprintf(stderr, "threshold=%d\n", GetLogLevel());
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "threshold=2\n");
  unsetenv("varkon_log");
}

class LogTest : public ::testing::Test {
 protected:
  void TearDown() override { SetLogLevel(kLogInfo); }
  testing::LogCapture capture_;
};

// A statement passes when the threshold is at or below its level, so 9 drops all five levels and
// -5 lets all five through.
TEST_F(LogTest, ThresholdSelectsLevels) {
  const std::pair<int, std::vector<std::string>> cases[] = {
      {2, {"info", "warning", "error"}},
      {3, {"warning", "error"}},
      {0, {"trace", "debug", "info", "warning", "error"}},
      {9, {}},
      {-5, {"trace", "debug", "info", "warning", "error"}},
  };
  for (const auto& [threshold, levels] : cases) {
    capture_.Clear();
    SetLogLevel(threshold);
    for (int level = kLogTrace; level <= kLogError; ++level) VARKON_LOG(level, "l{}", level);
    std::vector<std::string> expected;
    for (const auto& name : levels) {
      // The names are those spdlog prints, so level 3 is "warning", not "warn".
      const int level = name == "trace"     ? 0
                        : name == "debug"   ? 1
                        : name == "info"    ? 2
                        : name == "warning" ? 3
                                            : 4;
      expected.push_back(fmt::format("[varkon][{}] l{}", name, level));
    }
    EXPECT_EQ(capture_.lines(), expected) << "threshold " << threshold;
  }
}

// Unlike SetLogLevel, which would store 7 and -1 unchanged, this setter brings them to 4 and 0.
TEST_F(LogTest, ClampingOfTheExportedSetter) {
  SetClampedLogLevel(7);
  EXPECT_EQ(GetLogLevel(), 4);
  SetClampedLogLevel(-1);
  EXPECT_EQ(GetLogLevel(), 0);
  SetClampedLogLevel(3);
  EXPECT_EQ(GetLogLevel(), 3);
}

// Placeholders are replaced once. The finished text then travels to spdlog as an argument, so
// braces that came in through an argument are not parsed again.
TEST_F(LogTest, PositionalFormattingAndBracesInArguments) {
  VARKON_LOG(kLogInfo, "{} + {} = {}", 1, 2.5, "x");
  VARKON_LOG(kLogInfo, "arg {}", "{not a placeholder}");
  VARKON_LOG(kLogInfo, "literal {{}}");
  EXPECT_THAT(capture_.lines(),
              ElementsAre("[varkon][info] 1 + 2.5 = x", "[varkon][info] arg {not a placeholder}",
                          "[varkon][info] literal {}"));
}

TEST_F(LogTest, TaggedStatementPrintsTheFileStem) {
  VARKON_LOG_TAGGED(kLogInfo, "tagged {}", 1);
  // An empty tag takes the untagged branch, so no empty brackets are printed.
  LogFormatted(kLogInfo, "", "untagged");
  EXPECT_THAT(capture_.lines(),
              ElementsAre("[varkon][info] [log_test] tagged 1", "[varkon][info] untagged"));
}

// Both kinds of slash count as separators on every platform, and only the last dot ends the stem.
TEST(FileStemTest, Table) {
  const std::pair<const char*, const char*> cases[] = {
      {"C:\\src\\varkon\\calculators\\ze_rotation_calculator.cc", "ze_rotation_calculator"},
      {"varkon/calculators/core/envelope_calculator.cc", "envelope_calculator"},
      {"plain.cc", "plain"},
      {"noext", "noext"},
      {"a.b.cc", "a.b"},
  };
  for (const auto& [file, stem] : cases) EXPECT_EQ(internal::FileStem(file), stem);
}

TEST_F(LogTest, DisabledStatementEvaluatesAndFormatsNothing) {
  SetLogLevel(kLogError);
  int evaluated = 0;
  // The macro places its arguments inside the level test, so a dropped statement never calls this
  // and the counter stays 0.
  auto count = [&] { return ++evaluated; };
  VARKON_LOG(kLogInfo, "{}", count());
  // A bad format string would throw if it were formatted.
  VARKON_LOG(kLogWarn, "{} {}", 1);
  EXPECT_EQ(evaluated, 0);
  EXPECT_THAT(capture_.lines(), IsEmpty());
}

TEST_F(LogTest, WideStatementsReachTheSinksAsUtf8) {
  VARKON_LOG(kLogInfo, L"Found adapter {}", std::wstring(L"Caf\u00e9 \u2603"));
  LogFormatted(kLogInfo, "tag", L"wide {}", 1);
  EXPECT_THAT(capture_.lines(), ElementsAre("[varkon][info] Found adapter Caf\xc3\xa9 \xe2\x98\x83",
                                            "[varkon][info] [tag] wide 1"));
}

// The default pattern puts a timestamp first, so only the parts that do not vary are compared.
TEST_F(LogTest, ConsoleGetsTheDefaultPattern) {
  ::testing::internal::CaptureStdout();
  VARKON_LOG(kLogInfo, "to the console");
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_THAT(out, HasSubstr("[varkon] "));
  EXPECT_THAT(out, HasSubstr("to the console"));
  EXPECT_THAT(out, EndsWith("to the console\n"));
}

// Teardown leaves the threshold alone, so the late statement still passes the level test and is
// formatted; it is then swallowed by the do-nothing logger, which the cast identifies.
TEST(LogTeardownTest, AfterTeardownStatementsAreDropped) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        testing::LogCapture capture;
        internal::BeginLoggerTeardownForTesting();
        Logger& logger = GetLogger();
        VARKON_LOG(kLogError, "late {}", 1);
        const bool dummy = dynamic_cast<DummyLogger*>(&logger) != nullptr;
        fprintf(stderr, "dummy=%d lines=%zu\n", dummy, capture.lines().size());
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "dummy=1 lines=0\n");
}

}  // namespace
}  // namespace varkon
