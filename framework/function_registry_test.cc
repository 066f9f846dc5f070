/*
 * Exercises registration, lookup, creation and undo, mostly on local registries so that the tests
 * share no entries. The kernel test uses the process-wide registry instead and has to undo its
 * registration.
 */
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "framework/function_registry.h"
#include "framework/kernel_registry.h"
#include "logging/log.h"
#include "testing/log_capture.h"

namespace varkon {
namespace {

using ::testing::IsEmpty;

using IntRegistry = FunctionRegistry<std::unique_ptr<int>, int>;

// The result tells which maker answered and that the argument arrived: Returning(1) called with 10
// gives 11.
IntRegistry::Function Returning(int value) {
  return [value](int offset) { return std::make_unique<int>(value + offset); };
}

TEST(StripLeadingScopeTest, OnlyOneLeadingPairIsDropped) {
  const std::pair<const char*, const char*> cases[] = {
      {"::", ""},
      {"::::a", "::a"},
      {"a::b", "a::b"},
      {":a", ":a"},
      {":", ":"},
      {"", ""},
      {"::varkon::AndCalculator", "varkon::AndCalculator"},
      {"varkon::AndCalculator", "varkon::AndCalculator"},
  };
  for (const auto& [name, normalised] : cases)
    EXPECT_EQ(StripLeadingScope(name), normalised) << name;
}

TEST(FunctionRegistryTest, LookupGoesThroughNormalisation) {
  IntRegistry registry;
  registry.Register("::varkon::AndCalculator", Returning(1), "a.cc");
  EXPECT_TRUE(registry.IsRegistered("varkon::AndCalculator"));
  EXPECT_TRUE(registry.IsRegistered("::varkon::AndCalculator"));
  EXPECT_FALSE(registry.IsRegistered("AndCalculator"));
  // Loses one pair and becomes "::varkon::AndCalculator", which is not the stored key.
  EXPECT_FALSE(registry.IsRegistered("::::varkon::AndCalculator"));
  EXPECT_EQ(*registry.Create("::varkon::AndCalculator", 10), 11);
  EXPECT_EQ(registry.GetRegisteredNames(), std::set<std::string>{"varkon::AndCalculator"});
}

TEST(FunctionRegistryTest, DuplicateKeepsFirstMakerAndTokensBehave) {
  IntRegistry registry;
  RegistrationToken first = registry.Register("dup", Returning(1), "first.cc");
  // Normalises to "dup", which is taken, so the maker is dropped and the token comes back empty.
  RegistrationToken second = registry.Register("::dup", Returning(2), "second.cc");
  EXPECT_EQ(*registry.Create("dup", 0), 1);

  // An empty token does nothing, so a registration that lost can't remove the one that won.
  second.Unregister();
  ASSERT_TRUE(registry.IsRegistered("dup"));
  EXPECT_EQ(*registry.Create("dup", 0), 1);

  first.Unregister();
  EXPECT_FALSE(registry.IsRegistered("dup"));
  EXPECT_EQ(registry.Create("dup", 0), nullptr);

  // The name is free again after the undo, so a new maker is accepted.
  registry.Register("dup", Returning(3), "third.cc");
  EXPECT_EQ(*registry.Create("dup", 0), 3);
}

TEST(FunctionRegistryTest, DestroyingATokenKeepsTheRegistration) {
  IntRegistry registry;
  { RegistrationToken token = registry.Register("kept", Returning(1), ""); }
  EXPECT_TRUE(registry.IsRegistered("kept"));
}

TEST(FunctionRegistryTest, UnknownNameGivesEmptyResultSilently) {
  // At trace level, any message from a failed lookup would reach the capture.
  SetLogLevel(kLogTrace);
  testing::LogCapture capture;
  IntRegistry registry;
  EXPECT_EQ(registry.Create("nothing", 0), nullptr);
  EXPECT_FALSE(registry.IsRegistered("nothing"));
  SetLogLevel(kLogInfo);
  EXPECT_THAT(capture.lines(), IsEmpty());
}

TEST(FunctionRegistryTest, MakerMayRegisterAnotherNameWithoutDeadlock) {
  IntRegistry registry;
  // The maker registers and looks up names while Create is running. If Create still held the
  // mutex, this thread would lock a non-recursive mutex twice.
  registry.Register(
      "outer",
      [&registry](int offset) {
        registry.Register("inner", Returning(7), "");
        return std::make_unique<int>(registry.IsRegistered("inner") ? offset : -1);
      },
      "");
  EXPECT_EQ(*registry.Create("outer", 5), 5);
  EXPECT_EQ(*registry.Create("inner", 0), 7);
}

TEST(FunctionRegistryTest, EmptyMakerThrowsBadFunctionCall) {
  IntRegistry registry;
  // An empty function is stored like any other; the error comes only when Create calls it.
  registry.Register("empty", IntRegistry::Function(), "");
  EXPECT_THROW(registry.Create("empty", 0), std::bad_function_call);
}

TEST(FunctionRegistryTest, ConcurrentRegistrationAndLookup) {
  IntRegistry registry;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&registry, t] {
      for (int i = 0; i < 50; ++i) {
        // Names differ by thread and index, so no registration is dropped as a duplicate and 4 x
        // 50 = 200 names remain.
        const std::string name = "n" + std::to_string(t) + "_" + std::to_string(i);
        registry.Register(name, Returning(i), "");
        EXPECT_EQ(*registry.Create(name, 0), i);
        (void)registry.GetRegisteredNames();
      }
    });
  }
  // All threads must finish before the count is taken and before the registry they refer to is
  // destroyed.
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(registry.GetRegisteredNames().size(), 200u);
}

struct ProbeKernel : KernelBase {
  explicit ProbeKernel(std::shared_ptr<KernelPool> pool) : pool(std::move(pool)) {}
  std::shared_ptr<KernelPool> pool;
};

TEST(KernelRegistryTest, RegisterKernelFactoryUsesTheProcessRegistry) {
  EXPECT_EQ(&KernelRegistry::GetInstance(), &KernelRegistry::GetInstance());
  int made = 0;
  // The maker refers to the local counter, while the registry outlives this test. The token must
  // therefore be used before the test returns, as destroying it would leave the maker registered.
  RegistrationToken token = RegisterKernelFactory(
      "::probe_kernel",
      [&made](std::shared_ptr<KernelPool> pool) -> std::unique_ptr<KernelBase> {
        ++made;
        return std::make_unique<ProbeKernel>(std::move(pool));
      },
      "");
  KernelRegistry& registry = KernelRegistry::GetInstance();
  EXPECT_TRUE(registry.IsRegistered("probe_kernel"));
  EXPECT_TRUE(registry.GetRegisteredNames().count("probe_kernel"));
  // A null pool is enough, since the probe only stores it.
  EXPECT_NE(registry.Create("probe_kernel", nullptr), nullptr);
  EXPECT_EQ(made, 1);
  token.Unregister();
  EXPECT_FALSE(registry.IsRegistered("probe_kernel"));
}

}  // namespace
}  // namespace varkon
