/*
 * Checks which statuses log when they are made, how a failure travels through the check macro, and
 * what StatusOr and the fatal exception do with misuse. The log tests share a fixture that
 * captures lines and puts the log level back afterwards. Several expectations compare exact text,
 * including line numbers inside messages, so a change of wording in the code under test has to be
 * repeated here.
 */
#include <memory>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "framework/make_status.h"
#include "framework/statusor.h"
#include "logging/log.h"
#include "testing/log_capture.h"

namespace varkon {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;

// The probes sit on the edges of the numbering: -21 and -30 have names while -22, -29 and -31 do
// not, so a shifted entry shows up.
TEST(StatusCodeNameTest, TableWithItsGaps) {
  const std::pair<int32_t, const char*> cases[] = {
      {0, "SUCCESS"},
      {1, "WARNING"},
      {-2, "INVALID_CONFIGURATION"},
      {-3, "INVALID_ARGUMENTS"},
      {-10, "WAIT_TIME_OUT"},
      {-21, "INVALID_MEMORY_FORMAT"},
      {-30, "CONTEXT_CHANGED"},
      {-99, "INTERNAL_ERROR"},
      {-1, "UNKNOWN"},
      {-22, "UNKNOWN"},
      {-29, "UNKNOWN"},
      {-31, "UNKNOWN"},
      {-98, "UNKNOWN"},
      {-100, "UNKNOWN"},
      {2, "UNKNOWN"},
  };
  for (const auto& [code, name] : cases) EXPECT_EQ(StatusCodeName(code), name) << code;
}

// A bare integer must not turn into Status(bool): Status(-3) would read as success.
static_assert(!std::is_constructible_v<Status, int>);
static_assert(!std::is_constructible_v<Status, int32_t>);
static_assert(std::is_constructible_v<Status, bool>);
// The deleted overload takes one argument only, so an integer with a message still reaches the
// logging constructor.
static_assert(std::is_constructible_v<Status, int32_t, std::string_view>);

TEST(StatusTest, SuccessIsZeroOrMore) {
  EXPECT_TRUE(Status().ok());
  EXPECT_TRUE(Status(StatusCode::kWarning).ok());
  EXPECT_FALSE(Status(StatusCode::kInvalidArguments).ok());
  EXPECT_EQ(Status(true).code(), 0);
  EXPECT_EQ(Status(false).code(), -99);
}

TEST(StatusTest, FormatsAsCodeNameWithStringSpecs) {
  const Status status(StatusCode::kInvalidArguments);
  EXPECT_EQ(fmt::format("{}", status), "INVALID_ARGUMENTS");
  // Precision 4 cuts the name to INVA, then width 9 with right alignment puts five spaces before
  // it.
  EXPECT_EQ(fmt::format("[{:>9.4}]", status), "[     INVA]");
  // The runtime wrapper postpones the check of the format string, so the wrong type specifier
  // throws here instead of failing to compile.
  EXPECT_THROW((void)fmt::format(fmt::runtime("{:d}"), status), fmt::format_error);
  std::ostringstream os;
  os << Status(StatusCode::kContextChanged);
  EXPECT_EQ(os.str(), "CONTEXT_CHANGED");
}

class StatusLogTest : public ::testing::Test {
 protected:
  // The level outlives a test, so without this reset a threshold chosen by one test would decide
  // what the next one captures.
  void TearDown() override { SetLogLevel(kLogInfo); }
  testing::LogCapture capture_;
};

TEST_F(StatusLogTest, WarnLineForFailuresAndWarningOnly) {
  // At trace level the threshold hides no warning, so silence below comes from the constructors: 0
  // and 2 fail the condition, and the bool form never logs, not even for false.
  SetLogLevel(kLogTrace);
  Status(1, "one");
  Status(0, "zero");
  Status(2, "two");
  Status(-3, "bad");
  Status(true);
  Status(false);
  EXPECT_THAT(capture_.lines(), ElementsAre("[varkon][warning] WARNING: one",
                                            "[varkon][warning] INVALID_ARGUMENTS: bad"));
}

// The level is read when the status is made, so a line suppressed at error level does not appear
// later when the threshold drops.
TEST_F(StatusLogTest, WarnLineFollowsThreshold) {
  SetLogLevel(kLogError);
  Status(-3, "quiet");
  EXPECT_THAT(capture_.lines(), IsEmpty());
  SetLogLevel(kLogWarn);
  Status(-3, "loud");
  EXPECT_EQ(capture_.lines().size(), 1u);
}

TEST_F(StatusLogTest, MakeStatusFormatsAtRunTime) {
  const Status s = MakeStatus<StatusCode::kObjectNotFound>("port {} of {}", "x", 3);
  EXPECT_EQ(s.code(), -4);
  // There are no arguments, yet the doubled braces come out single: the text passes through the
  // formatter all the same.
  MakeStatus<StatusCode::kInvalidCall>("literal {{braces}}");
  EXPECT_THAT(capture_.lines(), ElementsAre("[varkon][warning] OBJECT_NOT_FOUND: port x of 3",
                                            "[varkon][warning] INVALID_CALL: literal {braces}"));
}

Status Inner() { return MakeStatus<StatusCode::kUnsupported>("deep"); }
Status Middle() {
  VARKON_RETURN_IF_ERROR(Inner());
  return Status();
}
// The macro returns a Status from a function declared to give StatusOr, which works through the
// implicit constructor for failures.
StatusOr<int> Outer() {
  VARKON_RETURN_IF_ERROR(Middle());
  return 5;
}

TEST_F(StatusLogTest, FailureThroughTwoCheckSitesLogsTwoErrorLinesInnerFirst) {
  const StatusOr<int> result = Outer();
  EXPECT_EQ(result.status().code(), -6);
  const auto lines = capture_.lines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "[varkon][warning] UNSUPPORTED: deep");
  // The comparison stops at the opening parenthesis, so code in this test can move without
  // breaking it.
  EXPECT_THAT(lines[1],
              StartsWith("[varkon][error] UNSUPPORTED\n @ varkon/framework/status_test.cc ("));
  // GCC spells an unnamed namespace this way; another compiler's spelling would not match.
  EXPECT_THAT(lines[1], HasSubstr(") varkon::{anonymous}::Middle"));
  EXPECT_THAT(lines[2], HasSubstr(") varkon::{anonymous}::Outer"));
}

TEST_F(StatusLogTest, WarningPassesCheckSites) {
  auto f = []() -> Status {
    // WARNING is 1 and the macro returns only for codes below 0, so control goes on to the next
    // statement and the result is -11.
    VARKON_RETURN_IF_ERROR(Status(StatusCode::kWarning));
    return Status(StatusCode::kInvalidCall);
  };
  EXPECT_EQ(f().code(), -11);
  EXPECT_THAT(capture_.Matching("[error]"), IsEmpty());
}

TEST(StatusOrTest, ValueAndError) {
  StatusOr<int> good(7);
  EXPECT_TRUE(good.ok());
  EXPECT_EQ(*good, 7);
  StatusOr<int> bad(StatusCode::kUnsupported);
  EXPECT_EQ(bad.status().code(), -6);
  try {
    (void)bad.value();
    FAIL() << "no throw";
  } catch (const VarkonFatalException& e) {
    // The path and the number 170 are constants handed to ThrowFatal, not the real position of the
    // throw, so moving code in that header leaves this text alone. No stack section follows
    // because the captured trace is empty.
    EXPECT_STREQ(e.what(),
                 "varkon/framework/statusor_internals.h (170) "
                 "varkon::internal_statusor::StatusOrData<int>::ensureOk "
                 "An error status is not a valid constructor argument to StatusOr<T>\n");
  }
}

TEST(StatusOrTest, SuccessStatusIsNotAConstructorArgument) {
  for (StatusCode code : {StatusCode::kSuccess, StatusCode::kWarning}) {
    try {
      StatusOr<std::string> s{Status(code)};
      FAIL() << "no throw";
    } catch (const VarkonFatalException& e) {
      // The spelling of std::string varies between compilers and libraries, so the text is matched
      // on both sides of the type name.
      EXPECT_THAT(e.what(), HasSubstr("(179) varkon::internal_statusor::StatusOrData<"));
      EXPECT_THAT(e.what(), HasSubstr(">::ensureNotOk An OK status is not a valid constructor "
                                      "argument to StatusOr<T>\n"));
    }
  }
}

// Only default construction raises the counter; an implicit copy would be destroyed without having
// been counted. The tests therefore hold it by unique_ptr, whose moves create no new object.
struct Counted {
  static inline int alive = 0;
  Counted() { ++alive; }
  ~Counted() { --alive; }
};

TEST(StatusOrTest, ErrorHoldsNoValueAndDestroysNothing) {
  {
    StatusOr<std::unique_ptr<Counted>> s(std::make_unique<Counted>());
    EXPECT_EQ(Counted::alive, 1);
  }
  EXPECT_EQ(Counted::alive, 0);
  {
    // A failure leaves the optional empty. If a destructor ran anyway at the end of this scope,
    // the counter would fall to -1.
    StatusOr<std::unique_ptr<Counted>> s(StatusCode::kBadAlloc);
    EXPECT_EQ(Counted::alive, 0);
  }
  EXPECT_EQ(Counted::alive, 0);
}

TEST(FatalExceptionTest, StackSection) {
  const SourceLocation loc("a/b.cc", 12, "varkon::F");
  // The first frame is left out of the text: no frames print no heading, one frame prints the
  // heading alone, and three frames print the last two.
  EXPECT_STREQ(VarkonFatalException(loc, "msg", {}).what(), "a/b.cc (12) varkon::F msg\n");
  EXPECT_STREQ(VarkonFatalException(loc, "msg", {"one"}).what(),
               "a/b.cc (12) varkon::F msg\nStacktrace:\n");
  EXPECT_STREQ(VarkonFatalException(loc, "msg", {"one", "two", "three"}).what(),
               "a/b.cc (12) varkon::F msg\nStacktrace:\ntwo\nthree\n");
  EXPECT_TRUE(CaptureStackTrace().empty());
}

TEST(SourceLocationTest, FormatIgnoresSpecs) {
  const SourceLocation loc("x.cc", 3, "f");
  EXPECT_EQ(fmt::format("{}", loc), "x.cc (3) f");
  // The formatter's parse step skips to the closing brace, so width 40 adds no padding.
  EXPECT_EQ(fmt::format("{:>40}", loc), "x.cc (3) f");
}

// The cases hold characters that would mislead a plain search for the last space or first
// parenthesis: a return type with a comma and space inside its template arguments, operator() with
// parentheses in its name, comparison and arrow operators that look like template brackets, and a
// conversion operator containing a space. In contrast, ns::operators merely begins like the
// keyword.
TEST(SourceLocationTest, QualifiedFunctionNames) {
  const std::pair<const char*, const char*> cases[] = {
      {"varkon::Status varkon::MemoryViewCPU::sync(int)", "varkon::MemoryViewCPU::sync"},
      {"int main()", "main"},
      {"varkon::Foo::Foo(int)", "varkon::Foo::Foo"},
      {"std::map<int, int> ns::f(std::map<int, int>) const", "ns::f"},
      {"void ns::C::operator()(int)", "ns::C::operator()"},
      {"static void ns::S<T>::g() [with T = int]", "ns::S<T>::g"},
      {"bool ns::P::operator<(const ns::P&) const", "ns::P::operator<"},
      {"bool ns::P::operator>(const ns::P&) const", "ns::P::operator>"},
      {"std::ostream& ns::operator<<(std::ostream&, ns::P)", "ns::operator<<"},
      {"ns::Q* ns::P::operator->()", "ns::P::operator->"},
      {"ns::P::operator bool() const", "ns::P::operator bool"},
      {"std::map<int, int> ns::P::operator[](int)", "ns::P::operator[]"},
      {"int ns::operators(int)", "ns::operators"},
  };
  for (const auto& [pretty, name] : cases) {
    EXPECT_EQ(internal::QualifiedFunctionName(pretty), name) << pretty;
  }
}

}  // namespace
}  // namespace varkon
