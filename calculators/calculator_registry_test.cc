/*
 * Checks the life cycle of a calculator, the registration of its factory, and the creation of
 * inner calculators on an outer interface. The fixture registers two classes before each test: one
 * that counts its Open calls and answers with statuses the test chooses, and one whose contract
 * does not parse. The tests then go through the registry or CreateInnerCalculator and compare
 * status codes, captured log lines and the call count. The chosen statuses and the count are
 * static, because the factory makes the instances and a test cannot reach them beforehand.
 */
#include <memory>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "calculators/calculator_registry.h"
#include "framework/make_status.h"
#include "logging/log.h"
#include "testing/log_capture.h"

namespace varkon {
namespace {

using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// Counts its life-cycle calls; what SetupInterface and Open answer is set per test.
class ProbeCalculator : public CalculatorBase {
 public:
  static constexpr const char* kContract =
      R"({"inputs": {"in": 1}, "outputs": {"out": 0}, "feedbacks": {"fb": 0}})";
  static inline Status setup_result;
  static inline Status open_result;
  static inline int opens = 0;

  Status SetupInterface(Interface*) override { return setup_result; }
  Status Open(Interface* interface) override {
    ++opens;
    // Kept so that a test can tell whether Open got the outer interface itself or some other one.
    opened_on = interface;
    return open_result;
  }
  Status Process(Interface*) override { return Status(); }
  Interface* opened_on = nullptr;
  // Zero only while the class has no constructor of its own: with a user-provided one, make_unique
  // would leave this member indeterminate.
  int untouched;  // value-initialised by the factory
};

class ProcessOnly : public CalculatorBase {
 public:
  Status Process(Interface*) override { return Status(); }
};

// Inherits the default SetupInterface and Open, so only its contract can go wrong.
class BrokenContractCalculator : public ProcessOnly {
 public:
  static constexpr const char* kContract = "{not json";
};

class CalculatorRegistryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetLogLevel(kLogWarn);
    // Static members outlive a test, so the answers and the count of the previous one are cleared
    // here.
    ProbeCalculator::setup_result = Status();
    ProbeCalculator::open_result = Status();
    ProbeCalculator::opens = 0;
    probe_token_ = RegisterCalculatorFactory(
        "varkon::ProbeCalculator", &internal::MakeCalculatorFactory<ProbeCalculator>, __FILE__);
    broken_token_ =
        RegisterCalculatorFactory("varkon::BrokenContractCalculator",
                                  &internal::MakeCalculatorFactory<BrokenContractCalculator>, "");
  }
  void TearDown() override {
    // The registry outlives the fixture. A name left in it would turn the next SetUp's
    // registration into a duplicate, which the registry ignores.
    probe_token_.Unregister();
    broken_token_.Unregister();
    SetLogLevel(kLogInfo);
  }

  testing::LogCapture capture_;
  RegistrationToken probe_token_, broken_token_;
};

TEST_F(CalculatorRegistryTest, DefaultOperationsSucceed) {
  ProcessOnly calculator;
  Interface interface;
  EXPECT_TRUE(calculator.SetupInterfaceAndOpen(&interface).ok());
  EXPECT_TRUE(calculator.Clear(&interface).ok());
  EXPECT_TRUE(calculator.Close(&interface).ok());
}

TEST_F(CalculatorRegistryTest, FailedSetupKeepsOpenFromRunning) {
  ProbeCalculator calculator;
  Interface interface;
  ProbeCalculator::setup_result = Status(StatusCode::kInvalidConfiguration);
  EXPECT_EQ(calculator.SetupInterfaceAndOpen(&interface).code(), -2);
  EXPECT_EQ(ProbeCalculator::opens, 0);
  // Only the failed SetupInterface passes through VARKON_RETURN_IF_ERROR, which logs the status
  // with the place it was returned from. The lines are read before the second half of the test
  // adds a failure of Open.
  const auto lines = capture_.Matching("[varkon][error] INVALID_CONFIGURATION\n @ ");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_THAT(lines[0], HasSubstr(") varkon::CalculatorBase::SetupInterfaceAndOpen"));

  ProbeCalculator::setup_result = Status();
  ProbeCalculator::open_result = Status(StatusCode::kCalculatorInitFailed);
  EXPECT_EQ(calculator.SetupInterfaceAndOpen(&interface).code(), -8);
  // Open ran once, in the second call; its own status comes back as -8.
  EXPECT_EQ(ProbeCalculator::opens, 1);
}

TEST_F(CalculatorRegistryTest, FactoryDeclaresPortsAndCreatesZeroedInstances) {
  CalculatorRegistry& registry = CalculatorRegistry::GetInstance();
  // A leading "::" is accepted in a lookup, but the namespace cannot be left out.
  EXPECT_TRUE(registry.IsRegistered("::varkon::ProbeCalculator"));
  EXPECT_FALSE(registry.IsRegistered("ProbeCalculator"));
  auto factory = registry.Create("varkon::ProbeCalculator");
  ASSERT_NE(factory, nullptr);
  Interface interface;
  ASSERT_TRUE(factory->DeclareInterface(&interface).ok());
  EXPECT_TRUE(interface.IsFeedback("fb"));
  std::unique_ptr<CalculatorBase> calculator = factory->Create();
  auto* probe = dynamic_cast<ProbeCalculator*>(calculator.get());
  ASSERT_NE(probe, nullptr);
  EXPECT_EQ(probe->untouched, 0);
}

TEST_F(CalculatorRegistryTest, DuplicateRegistrationKeepsTheFirstClass) {
  // The second registration carries the broken contract, so a contract that still parses below
  // shows that the first factory was kept.
  RegistrationToken second = RegisterCalculatorFactory(
      "varkon::ProbeCalculator", &internal::MakeCalculatorFactory<BrokenContractCalculator>, "");
  Interface interface;
  EXPECT_TRUE(CalculatorRegistry::GetInstance()
                  .Create("varkon::ProbeCalculator")
                  ->DeclareInterface(&interface)
                  .ok());
  // The token of the refused registration must not remove the entry that belongs to the first.
  second.Unregister();
  EXPECT_TRUE(CalculatorRegistry::GetInstance().IsRegistered("varkon::ProbeCalculator"));
}

// The fixture registers none of these names; they have to come from static registration tokens
// that ran before the tests.
TEST_F(CalculatorRegistryTest, TheFlowControlCalculatorsAreRegisteredAtLoad) {
  const char* names[] = {"varkon::MemoryMuxCalculator", "varkon::ZeMemoryMuxCalculator",
                         "varkon::NumberMuxCalculator", "varkon::ListMuxCalculator",
                         "varkon::StringMuxCalculator", "varkon::FixedFrameSkipCalculator"};
  for (const char* name : names) {
    auto factory = CalculatorRegistry::GetInstance().Create(name);
    ASSERT_NE(factory, nullptr) << name;
    Interface interface;
    EXPECT_TRUE(factory->DeclareInterface(&interface).ok()) << name;
    EXPECT_NE(factory->Create(), nullptr) << name;
  }
}

TEST_F(CalculatorRegistryTest, InnerCalculatorOpensOnTheOuterPorts) {
  Interface outer;
  // The outer node may have more ports than the inner contract names: "extra" is no obstacle.
  ASSERT_TRUE(
      outer.ParseConfig(R"({"inputs": {"in": 0, "fb": 0, "extra": 0}, "outputs": {"out": 0}})")
          .ok());
  StatusOr<std::unique_ptr<CalculatorBase>> inner =
      CreateInnerCalculator(&outer, "varkon::ProbeCalculator");
  ASSERT_TRUE(inner.ok());
  // The calculator must be opened on the outer interface, not on the scratch one its contract was
  // parsed into.
  EXPECT_EQ(static_cast<ProbeCalculator*>(inner->get())->opened_on, &outer);
  EXPECT_THAT(capture_.lines(), IsEmpty());
}

TEST_F(CalculatorRegistryTest, InnerCalculatorRefusals) {
  const struct {
    const char* outer;
    const char* name;
    int32_t code;
    const char* line;
  } cases[] = {
      {R"({"inputs": {"in": 0}, "outputs": {"out": 0}})", "varkon::Missing", -4,
       "[varkon][warning] OBJECT_NOT_FOUND: varkon::Missing is not registered"},
      {R"({"inputs": {"fb": 0}, "outputs": {"out": 0}})", "varkon::ProbeCalculator", -2,
       "[varkon][warning] INVALID_CONFIGURATION: varkon::ProbeCalculator interface has input [in] "
       "which is not supported"},
      {R"({"inputs": {"in": 0, "fb": 0}, "outputs": {}})", "varkon::ProbeCalculator", -2,
       "[varkon][warning] INVALID_CONFIGURATION: varkon::ProbeCalculator interface has output "
       "[out] which is not supported"},
      {R"({"inputs": {"in": 0}, "outputs": {"out": 0}})", nullptr, -13,
       "[varkon][warning] NULL_POINTER: An inner calculator needs the outer interface and a name"},
  };
  for (const auto& c : cases) {
    Interface outer;
    ASSERT_TRUE(outer.ParseConfig(c.outer).ok());
    // Drops earlier lines, so that a case cannot pass on the message of the one before it.
    capture_.Clear();
    EXPECT_EQ(CreateInnerCalculator(&outer, c.name).status().code(), c.code) << c.line;
    EXPECT_THAT(capture_.lines(), Contains(c.line));
  }
  EXPECT_EQ(CreateInnerCalculator(nullptr, "varkon::ProbeCalculator").status().code(), -13);
  // Each refusal comes before the instance is opened, so the count stays at zero over all cases.
  EXPECT_EQ(ProbeCalculator::opens, 0);
}

TEST_F(CalculatorRegistryTest, InnerCalculatorOpenFailureIsLogged) {
  Interface outer;
  ASSERT_TRUE(outer.ParseConfig(R"({"inputs": {"in": 0, "fb": 0}, "outputs": {"out": 0}})").ok());
  ProbeCalculator::open_result = Status(StatusCode::kCalculatorInitFailed);
  // The code of the failed Open, -8, reaches the caller unchanged; the log line adds the
  // calculator's name.
  EXPECT_EQ(CreateInnerCalculator(&outer, "varkon::ProbeCalculator").status().code(), -8);
  EXPECT_THAT(capture_.lines(), Contains("[varkon][error] Create varkon::ProbeCalculator failed: "
                                         "CALCULATOR_INIT_FAILED"));
}

TEST_F(CalculatorRegistryTest, InnerCalculatorWithBrokenContractGoesOn) {
  Interface outer;
  // With no port on either side the tag comparison has nothing to refuse, so creation goes on
  // after the logged syntax error.
  ASSERT_TRUE(outer.ParseConfig(R"({"inputs": {}, "outputs": {}})").ok());
  EXPECT_TRUE(CreateInnerCalculator(&outer, "varkon::BrokenContractCalculator").ok());
  EXPECT_THAT(capture_.lines(),
              Contains("[varkon][error] varkon::BrokenContractCalculator interface syntax error."));
}

}  // namespace
}  // namespace varkon
