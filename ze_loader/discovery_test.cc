// Driver discovery over the device tree and "ZE_ENABLE_ALT_DRIVERS", and the layer directory.
#include "ze_loader/discovery.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "platform/cfgmgr/device_tree.h"
#include "platform/registry/registry_store.h"
#include "ze_loader/loader.h"

namespace {

using varkon::platform::DeviceNode;
using Paths = std::vector<std::string>;

// Builds a device node with only the fields most tests vary. With display set, class_guid keeps
// its DeviceNode default, which the tests rely on as the display class.
DeviceNode Node(const std::wstring& id, const std::string& path, bool display = true) {
  DeviceNode node;
  node.instance_id = id;
  node.driver_path = path;
  if (!display) node.class_guid = varkon::platform::kComputeAcceleratorClassGuid;
  return node;
}

class DiscoveryTest : public ::testing::Test {
 protected:
  // The variable takes precedence over the device tree, so a value inherited from the shell would
  // make the tree-based tests read the wrong source.
  void SetUp() override {
    unsetenv("ZE_ENABLE_ALT_DRIVERS");
    varkon::platform::ClearRegistry();
  }
  void TearDown() override {
    unsetenv("ZE_ENABLE_ALT_DRIVERS");
    varkon::platform::ResetDeviceTree();
    varkon::platform::ClearRegistry();
    EXPECT_EQ(varkon::platform::OpenRegistryKeyCount(), 0u) << "a registry key was left open";
  }
};

TEST_F(DiscoveryTest, DisplayDevicesComeFirstAndRepeatsGoWithinAClassOnly) {
  varkon::platform::SetDeviceTree({Node(L"NPU", "ze_a.dll", false), Node(L"GPU0", "ze_a.dll"),
                                   Node(L"GPU1", "ze_a.dll"), Node(L"GPU2", "ze_b.dll")});
  // The NPU is first in the tree yet its path comes last, because the display class is asked
  // first. GPU1's ze_a.dll is dropped as a repeat of GPU0's, while the NPU's stays because it
  // belongs to the other class.
  EXPECT_EQ(DiscoverDrivers(), (Paths{"ze_a.dll", "ze_b.dll", "ze_a.dll"}));
}

TEST_F(DiscoveryTest, ProblemAndRestartFilters) {
  struct Case {
    ULONG status;
    ULONG problem;
    bool listed;
  };
  // Problem 10 stays listed, so a problem alone does not rule a device out. DN_NEED_RESTART does
  // so even with no problem reported.
  const Case cases[] = {
      {DN_STARTED, 0, true},
      {DN_HAS_PROBLEM, CM_PROB_DISABLED, false},
      {DN_HAS_PROBLEM, CM_PROB_NEED_RESTART, false},
      {DN_STARTED | DN_NEED_RESTART, 0, false},
      {DN_HAS_PROBLEM, 10, true},
      {DN_STARTED, CM_PROB_DISABLED, true},  // a problem number without the problem bit
  };
  for (const Case& c : cases) {
    DeviceNode node = Node(L"GPU0", "ze_a.dll");
    node.status = c.status;
    node.problem = c.problem;
    varkon::platform::SetDeviceTree({node});
    EXPECT_EQ(DiscoverDrivers().size(), c.listed ? 1u : 0u) << c.status << " " << c.problem;
  }
}

TEST_F(DiscoveryTest, NodesThatCannotBeReadContributeNothing) {
  DeviceNode expandable = Node(L"A", "ze_a.dll");
  expandable.driver_path_type = REG_EXPAND_SZ;
  DeviceNode unlocatable = Node(L"B", "ze_b.dll");
  unlocatable.locate_fails = true;
  DeviceNode no_status = Node(L"C", "ze_c.dll");
  no_status.status_fails = true;
  DeviceNode no_key = Node(L"D", "ze_d.dll");
  no_key.has_software_key = false;
  DeviceNode no_value = Node(L"E", "");
  no_value.driver_path.reset();
  DeviceNode good = Node(L"F", "ze_f.dll");
  varkon::platform::SetDeviceTree({expandable, unlocatable, no_status, no_key, no_value, good});
  // Each node before F breaks at a different step, and F is last in the tree, so the result also
  // shows that a bad node skips only itself and does not end the walk.
  EXPECT_EQ(DiscoverDrivers(), Paths{"ze_f.dll"});
}

TEST_F(DiscoveryTest, GrowingListIsReadAgain) {
  varkon::platform::SetDeviceTree({Node(L"GPU0", "ze_a.dll")});
  // The hook swaps in a longer list once the size has been asked for, so a buffer of the first
  // size has no room for GPU1.
  varkon::platform::SetAfterListSizeHook([] {
    varkon::platform::SetDeviceTree({Node(L"GPU0", "ze_a.dll"), Node(L"GPU1", "ze_b.dll")});
  });
  EXPECT_EQ(DiscoverDrivers(), (Paths{"ze_a.dll", "ze_b.dll"}));
}

TEST_F(DiscoveryTest, EmptyTreeGivesNoPaths) {
  varkon::platform::SetDeviceTree({});
  EXPECT_TRUE(DiscoverDrivers().empty());
  // An empty multi-string may hold no characters or a lone terminator; both are accepted.
  EXPECT_TRUE(GetDeviceIdList(varkon::platform::kDisplayClassGuid).size() <= 1);
}

TEST_F(DiscoveryTest, AltDriversAreSplitAtCommasAsTheyStand) {
  varkon::platform::SetDeviceTree({Node(L"GPU0", "from_tree.dll")});
  struct Case {
    const char* value;
    Paths paths;
  };
  // Each comma adds one path: ",,a" has two commas and gives three paths, the first two empty.
  // Blanks around a name are kept.
  const Case cases[] = {
      {"a.dll,b.dll", {"a.dll", "b.dll"}},
      {"a.dll,", {"a.dll", ""}},
      {"a.dll, b.dll", {"a.dll", " b.dll"}},
      {",,a", {"", "", "a"}},
      {"", {"from_tree.dll"}},  // empty counts as unset
  };
  for (const Case& c : cases) {
    setenv("ZE_ENABLE_ALT_DRIVERS", c.value, 1);
    EXPECT_EQ(DiscoverDrivers(), c.paths) << '"' << c.value << '"';
  }
}

TEST_F(DiscoveryTest, LayerDirectoryComesFromTheRegistry) {
  const char* key = "Software\\Korvane\\omnirun\\LevelZero\\1";
  EXPECT_EQ(ReadLoaderPath(), "");
  varkon::platform::SetRegistryString(HKEY_LOCAL_MACHINE, key, "LevelZeroLoaderPath", "C:\\layers");
  EXPECT_EQ(ReadLoaderPath(), "C:\\layers");
  varkon::platform::SetRegistryString(HKEY_LOCAL_MACHINE, key, "LevelZeroLoaderPath", "C:\\x", REG_EXPAND_SZ);
  EXPECT_EQ(ReadLoaderPath(), "");
  // Data past the first null is dropped: the four bytes a, 0, b, 0 read back as "a".
  varkon::platform::SetRegistryValue(HKEY_LOCAL_MACHINE, key, "LevelZeroLoaderPath", REG_SZ,
                                     {'a', 0, 'b', 0});
  EXPECT_EQ(ReadLoaderPath(), "a");
}

}  // namespace
