/*
 * Drives the device-tree calls the way a client does: set a tree, list ids, locate a node, then
 * read its status and software key. Fixture tests share the process-wide tree and rely on TearDown
 * to put the default back. The default tree itself is tested against a temporary directory and
 * against the directory of the running module.
 */
#include "platform/cfgmgr/cfgmgr32.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/cfgmgr/device_tree.h"
#include "platform/registry/registry_store.h"
#include "platform/registry/winreg.h"

namespace {

using varkon::platform::DeviceNode;
using varkon::platform::kComputeAcceleratorClassGuid;
using varkon::platform::kDisplayClassGuid;

const wchar_t kDisplayText[] = L"{4D36E968-E325-11CE-BFC1-08002BE10318}";
// Lower case on purpose, unlike the display text, so listing also covers the case-insensitive
// class match.
const wchar_t kComputeText[] = L"{f01a9d53-3ff6-48d2-9f97-c8a7004be10c}";
constexpr ULONG kClassPresent = CM_GETIDLIST_FILTER_CLASS | CM_GETIDLIST_FILTER_PRESENT;

// Makes the two-step query and splits the result. Each step of the loop skips an id and its NUL
// and stops at the closing empty id; with no devices the buffer is a single NUL and the loop does
// not run.
std::vector<std::wstring> ListIds(const wchar_t* filter) {
  ULONG length = 0;
  EXPECT_EQ(CM_Get_Device_ID_List_SizeW(&length, filter, kClassPresent), CR_SUCCESS);
  std::wstring buffer(length, L'\0');
  EXPECT_EQ(CM_Get_Device_ID_ListW(filter, buffer.data(), length, kClassPresent), CR_SUCCESS);
  std::vector<std::wstring> ids;
  for (const wchar_t* p = buffer.c_str(); *p != L'\0'; p += std::wstring(p).size() + 1) ids.emplace_back(p);
  return ids;
}

// Sets the id alone; the defaults make the node a present, started display-class device with a
// software key and no driver path.
DeviceNode Node(const std::wstring& id) {
  DeviceNode node;
  node.instance_id = id;
  return node;
}

// The tree outlives a test, so it is reset after each one. The open-key count must be back at
// zero, which catches a test that forgot RegCloseKey.
class DeviceTreeTest : public ::testing::Test {
 protected:
  void TearDown() override {
    varkon::platform::ResetDeviceTree();
    EXPECT_EQ(varkon::platform::OpenRegistryKeyCount(), 0u);
  }
};

TEST_F(DeviceTreeTest, ListsPresentDevicesOfOneClass) {
  DeviceNode gpu = Node(L"PCI\\GPU0");
  DeviceNode absent = Node(L"PCI\\GPU1");
  // Same class as the first device, so only the present flag can keep it out of the list.
  absent.present = false;
  DeviceNode npu = Node(L"PCI\\NPU0");
  npu.class_guid = kComputeAcceleratorClassGuid;
  varkon::platform::SetDeviceTree({gpu, absent, npu});
  EXPECT_EQ(ListIds(kDisplayText), std::vector<std::wstring>{L"PCI\\GPU0"});
  EXPECT_EQ(ListIds(kComputeText), std::vector<std::wstring>{L"PCI\\NPU0"});
}

TEST_F(DeviceTreeTest, ShortListBufferIsRefused) {
  varkon::platform::SetDeviceTree({Node(L"PCI\\GPU0")});
  wchar_t buffer[4];
  // The list needs 10 characters: 8 for the id, its NUL and the closing NUL.
  EXPECT_EQ(CM_Get_Device_ID_ListW(kDisplayText, buffer, 4, kClassPresent), CR_BUFFER_SMALL);
}

TEST_F(DeviceTreeTest, NodeStatusAndSoftwareKeyValue) {
  DeviceNode gpu = Node(L"PCI\\GPU0");
  gpu.status = DN_HAS_PROBLEM;
  gpu.problem = CM_PROB_DISABLED;
  gpu.driver_path = "/opt/ze/driver.so";
  varkon::platform::SetDeviceTree({gpu});
  DEVINST node = 0;
  // The lower-case id shows that lookup ignores case. The const_cast is needed because DEVINSTID_W
  // points to non-const characters; the call only compares them.
  ASSERT_EQ(CM_Locate_DevNodeW(&node, const_cast<wchar_t*>(L"pci\\gpu0"), 0), CR_SUCCESS);
  ULONG status = 0;
  ULONG problem = 0;
  ASSERT_EQ(CM_Get_DevNode_Status(&status, &problem, node, 0), CR_SUCCESS);
  EXPECT_EQ(status, DN_HAS_PROBLEM);
  EXPECT_EQ(problem, CM_PROB_DISABLED);
  HKEY key = nullptr;
  ASSERT_EQ(CM_Open_DevNode_Key(node, KEY_QUERY_VALUE, 0, RegDisposition_OpenExisting, &key,
                                CM_REGISTRY_SOFTWARE),
            CR_SUCCESS);
  char text[64] = {};
  // The size goes in as the buffer's capacity in bytes.
  DWORD size = sizeof(text);
  DWORD type = 0;
  ASSERT_EQ(RegQueryValueExA(key, "LevelZeroDriverPath", nullptr, &type,
                             reinterpret_cast<LPBYTE>(text), &size),
            ERROR_SUCCESS);
  EXPECT_EQ(type, REG_SZ);
  EXPECT_STREQ(text, "/opt/ze/driver.so");
  EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
  // The same node has a software key, so the refusal comes from the flag alone.
  EXPECT_EQ(CM_Open_DevNode_Key(node, KEY_QUERY_VALUE, 0, RegDisposition_OpenExisting, &key,
                                CM_REGISTRY_HARDWARE),
            CR_NO_SUCH_REGISTRY_KEY);
}

TEST_F(DeviceTreeTest, InjectedFailures) {
  DeviceNode a = Node(L"A");
  a.locate_fails = true;
  DeviceNode b = Node(L"B");
  b.status_fails = true;
  DeviceNode c = Node(L"C");
  c.has_software_key = false;
  varkon::platform::SetDeviceTree({a, b, c});
  DEVINST node = 0;
  // A exists but is marked to fail, while Z is in no node; both give the same code, so a caller
  // cannot tell them apart.
  EXPECT_EQ(CM_Locate_DevNodeW(&node, const_cast<wchar_t*>(L"A"), 0), CR_NO_SUCH_DEVNODE);
  EXPECT_EQ(CM_Locate_DevNodeW(&node, const_cast<wchar_t*>(L"Z"), 0), CR_NO_SUCH_DEVNODE);
  // Locating B works and yields handle 2; its injected failure appears only in the status call.
  ASSERT_EQ(CM_Locate_DevNodeW(&node, const_cast<wchar_t*>(L"B"), 0), CR_SUCCESS);
  ULONG status = 0;
  ULONG problem = 0;
  EXPECT_EQ(CM_Get_DevNode_Status(&status, &problem, node, 0), CR_FAILURE);
  ASSERT_EQ(CM_Locate_DevNodeW(&node, const_cast<wchar_t*>(L"C"), 0), CR_SUCCESS);
  HKEY key = nullptr;
  EXPECT_EQ(CM_Open_DevNode_Key(node, KEY_QUERY_VALUE, 0, RegDisposition_OpenExisting, &key,
                                CM_REGISTRY_SOFTWARE),
            CR_NO_SUCH_REGISTRY_KEY);
}

TEST_F(DeviceTreeTest, HookRunsOnceBetweenSizeAndList) {
  varkon::platform::SetDeviceTree({Node(L"A")});
  int runs = 0;
  // The hook changes the tree itself, so this test would hang if the size query still held the
  // tree mutex while running it.
  varkon::platform::SetAfterListSizeHook([&] {
    ++runs;
    varkon::platform::SetDeviceTree({Node(L"A"), Node(L"B")});
  });
  ULONG length = 0;
  ASSERT_EQ(CM_Get_Device_ID_List_SizeW(&length, kDisplayText, kClassPresent), CR_SUCCESS);
  // Counted before the hook added B: A, NUL and the closing NUL. With B the list needs 5, so the
  // fetch with 3 below is refused.
  EXPECT_EQ(length, 3u);
  std::wstring buffer(length, L'\0');
  EXPECT_EQ(CM_Get_Device_ID_ListW(kDisplayText, buffer.data(), length, kClassPresent), CR_BUFFER_SMALL);
  // The retry a client must make after CR_BUFFER_SMALL. The hook is used up by now, so runs stays
  // at 1.
  ASSERT_EQ(CM_Get_Device_ID_List_SizeW(&length, kDisplayText, kClassPresent), CR_SUCCESS);
  EXPECT_EQ(length, 5u);
  EXPECT_EQ(runs, 1);
}

TEST(DefaultDeviceTreeTest, OffersTheCpuDriverOnlyWhenItIsInstalled) {
  char dir_template[] = "/tmp/varkon_cfgmgr_XXXXXX";
  ASSERT_NE(mkdtemp(dir_template), nullptr);
  const std::string dir = dir_template;
  EXPECT_TRUE(varkon::platform::DefaultDeviceTree(dir).empty());
  const std::string driver = dir + "/libze_cpu.so";
  // An empty file is enough, since the default tree checks that a regular file exists and does not
  // read it.
  std::FILE* file = std::fopen(driver.c_str(), "w");
  ASSERT_NE(file, nullptr);
  std::fclose(file);
  const auto tree = varkon::platform::DefaultDeviceTree(dir);
  ASSERT_EQ(tree.size(), 1u);
  EXPECT_TRUE(tree[0].present);
  EXPECT_TRUE(tree[0].class_guid == kDisplayClassGuid);
  EXPECT_EQ(tree[0].status & DN_HAS_PROBLEM, 0u);
  EXPECT_EQ(tree[0].driver_path, driver);
  std::remove(driver.c_str());
  rmdir(dir.c_str());
}

TEST(DefaultDeviceTreeTest, UnconfiguredTreeLooksNextToTheModule) {
  // Makes sure the tree is unconfigured whatever ran before, as this test does not use the
  // fixture.
  varkon::platform::ResetDeviceTree();
  const std::string expected = varkon::platform::DefaultDriverDirectory();
  EXPECT_FALSE(expected.empty());
  // Nothing is installed next to the test program, so the shipped tree is empty here.
  EXPECT_EQ(ListIds(kDisplayText).empty(), varkon::platform::DefaultDeviceTree(expected).empty());
}

}  // namespace
