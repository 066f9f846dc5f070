/*
 * Answers device id, status and software-key queries from a list of nodes held in one process-wide
 * Tree under its mutex. Queries work on a copy of the list given to SetDeviceTree or, without one,
 * on a default rebuilt from the driver file on disk. A caller sizes and fetches the id list, turns
 * an id into a handle with CM_Locate_DevNodeW and passes that handle on for status or key. Handles
 * are list positions, so replacing the tree can make an old handle name another device. Opening a
 * software key first writes the node's driver path into the registry store, then opens the key
 * there.
 */
#include "platform/cfgmgr/cfgmgr32.h"

#include <sys/stat.h>

#include <cwctype>
#include <mutex>
#include <string>

#include "platform/cfgmgr/device_tree.h"
#include "platform/dl/module_path.h"
#include "platform/ole/combaseapi.h"
#include "platform/registry/registry_store.h"
#include "platform/registry/winreg.h"

namespace varkon::platform {
namespace {

// State shared by the calls below; the mutex guards the other three fields.
struct Tree {
  std::mutex mutex;
  // Kept apart from nodes so that a tree deliberately set to empty differs from one never set: the
  // first lists no devices, the second falls back to the default.
  bool configured = false;
  std::vector<DeviceNode> nodes;
  std::function<void()> after_size_hook;
};

// The function-local static is built on first use, and the language makes that safe when several
// threads arrive at once.
Tree& TheTree() {
  static Tree tree;
  return tree;
}

bool FileExists(const std::string& path) {
  struct stat info {};
  // stat follows symbolic links, so a link to a regular file counts, while a directory of that
  // name does not.
  return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// The caller must hold tree.mutex. Returns a copy; in the unconfigured case the disk is checked
// again on each call, so installing or removing the driver file shows up without a reset.
std::vector<DeviceNode> CurrentNodesLocked(Tree& tree) {
  if (tree.configured) return tree.nodes;
  return DefaultDeviceTree(DefaultDriverDirectory());
}

std::wstring ClassText(const GUID& guid) {
  // A GUID in braces has 32 hex digits, 4 hyphens and 2 braces, 38 characters; the 39th place is
  // for the closing NUL, which the returned string leaves out.
  wchar_t text[39];
  StringFromGUID2(guid, text, 39);
  return std::wstring(text, 38);
}

bool SameTextIgnoringCase(const std::wstring& a, const std::wstring& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::towupper(a[i]) != std::towupper(b[i])) return false;
  }
  return true;
}

// The id list of the present devices of one class, each NUL-ended, closed by an empty id.
std::wstring IdList(PCWSTR filter, ULONG flags, CONFIGRET* result) {
  *result = CR_SUCCESS;
  if ((flags & CM_GETIDLIST_FILTER_CLASS) == 0 || filter == nullptr) {
    // Only class-filtered lists are called for; anything else is refused plainly.
    *result = CR_INVALID_FLAG;
    return {};
  }
  Tree& tree = TheTree();
  // Held until the list is complete, so one list cannot mix nodes of two trees. The caller must
  // not already hold this mutex, as it is not recursive.
  std::lock_guard<std::mutex> lock(tree.mutex);
  std::wstring list;
  for (const DeviceNode& node : CurrentNodesLocked(tree)) {
    if ((flags & CM_GETIDLIST_FILTER_PRESENT) != 0 && !node.present) continue;
    // Letter case is ignored because callers may write the class GUID in lower case.
    if (!SameTextIgnoringCase(ClassText(node.class_guid), filter)) continue;
    list += node.instance_id;
    list.push_back(L'\0');
  }
  // Added even when no node matched, so an empty list has size 1. One device "A" gives A, NUL,
  // NUL, size 3.
  list.push_back(L'\0');
  return list;
}

// Node handles are positions in the current tree, from 1.
bool FindNodeLocked(Tree& tree, DEVINST handle, DeviceNode* out) {
  const std::vector<DeviceNode> nodes = CurrentNodesLocked(tree);
  // Valid handles run from 1 to the node count; 0 is refused first, since handle - 1 would wrap
  // around.
  if (handle == 0 || handle > nodes.size()) return false;
  *out = nodes[handle - 1];
  return true;
}

std::string NarrowAscii(const std::wstring& text) {
  std::string out;
  for (wchar_t c : text) out.push_back(c < 0x80 ? static_cast<char>(c) : '_');
  return out;
}

}  // namespace

std::string DefaultDriverDirectory() {
  // The function passes its own address, so the lookup finds the module this code is linked into,
  // which may be a shared library rather than the program.
  return ModuleDirectoryOf(reinterpret_cast<const void*>(&DefaultDriverDirectory));
}

std::vector<DeviceNode> DefaultDeviceTree(const std::string& directory) {
  const std::string path = directory + "/" + kDefaultDriverFileName;
  // Without the driver file the default tree is empty, so callers see no device instead of one
  // whose driver cannot be loaded.
  if (!FileExists(path)) return {};
  DeviceNode node;
  node.instance_id = L"ROOT\\DISPLAY\\0000";
  node.class_guid = kDisplayClassGuid;
  node.driver_path = path;
  return {node};
}

// Leaves a pending size hook in place, so the hook and the tree can be set in either order.
void SetDeviceTree(std::vector<DeviceNode> nodes) {
  Tree& tree = TheTree();
  std::lock_guard<std::mutex> lock(tree.mutex);
  tree.configured = true;
  tree.nodes = std::move(nodes);
}

void ResetDeviceTree() {
  Tree& tree = TheTree();
  std::lock_guard<std::mutex> lock(tree.mutex);
  tree.configured = false;
  tree.nodes.clear();
  // Drops a hook that has not run yet; otherwise it would fire in a later, unrelated size query.
  tree.after_size_hook = nullptr;
}

void SetAfterListSizeHook(std::function<void()> hook) {
  Tree& tree = TheTree();
  std::lock_guard<std::mutex> lock(tree.mutex);
  tree.after_size_hook = std::move(hook);
}

}  // namespace varkon::platform

using varkon::platform::DeviceNode;

CONFIGRET CM_Get_Device_ID_List_SizeW(PULONG length, PCWSTR filter, ULONG flags) {
  if (length == nullptr) return CR_INVALID_POINTER;
  CONFIGRET result = CR_SUCCESS;
  const std::wstring list = varkon::platform::IdList(filter, flags, &result);
  if (result != CR_SUCCESS) return result;
  *length = static_cast<ULONG>(list.size());
  std::function<void()> hook;
  {
    auto& tree = varkon::platform::TheTree();
    std::lock_guard<std::mutex> lock(tree.mutex);
    // Swapping with an empty function takes the hook out under the lock, which is what limits it
    // to one run.
    hook.swap(tree.after_size_hook);
  }
  // Runs after the lock is released because the hook may call SetDeviceTree, which takes the same
  // mutex and would deadlock. The length is already stored, so the caller gets the size from
  // before the hook's change.
  if (hook) hook();
  return CR_SUCCESS;
}

CONFIGRET CM_Get_Device_ID_ListW(PCWSTR filter, PZZWSTR buffer, ULONG length, ULONG flags) {
  if (buffer == nullptr) return CR_INVALID_POINTER;
  CONFIGRET result = CR_SUCCESS;
  // Built afresh from the current tree, so it can be longer than the size reported earlier;
  // callers should then query the size again.
  const std::wstring list = varkon::platform::IdList(filter, flags, &result);
  if (result != CR_SUCCESS) return result;
  // Both sides count characters, not bytes, and an exact fit is accepted. On refusal the buffer is
  // left untouched.
  if (list.size() > length) return CR_BUFFER_SMALL;
  list.copy(buffer, list.size());
  return CR_SUCCESS;
}

CONFIGRET CM_Locate_DevNodeW(PDEVINST node, DEVINSTID_W device_id, ULONG /*flags*/) {
  if (node == nullptr) return CR_INVALID_POINTER;
  if (device_id == nullptr) return CR_NO_SUCH_DEVNODE;
  auto& tree = varkon::platform::TheTree();
  std::lock_guard<std::mutex> lock(tree.mutex);
  const std::vector<DeviceNode> nodes = varkon::platform::CurrentNodesLocked(tree);
  for (size_t i = 0; i < nodes.size(); ++i) {
    if (!varkon::platform::SameTextIgnoringCase(nodes[i].instance_id, device_id)) continue;
    // The first node with a matching id decides the result: a later node with the same id is not
    // tried, and *node stays unchanged on failure.
    if (nodes[i].locate_fails || !nodes[i].present) return CR_NO_SUCH_DEVNODE;
    *node = static_cast<DEVINST>(i + 1);
    return CR_SUCCESS;
  }
  return CR_NO_SUCH_DEVNODE;
}

// Both outputs are written only on success, so after an error they still hold the caller's earlier
// values.
CONFIGRET CM_Get_DevNode_Status(PULONG status, PULONG problem, DEVINST node, ULONG /*flags*/) {
  if (status == nullptr || problem == nullptr) return CR_INVALID_POINTER;
  auto& tree = varkon::platform::TheTree();
  std::lock_guard<std::mutex> lock(tree.mutex);
  DeviceNode found;
  if (!varkon::platform::FindNodeLocked(tree, node, &found)) return CR_INVALID_DEVNODE;
  if (found.status_fails) return CR_FAILURE;
  *status = found.status;
  *problem = found.problem;
  return CR_SUCCESS;
}

CONFIGRET CM_Open_DevNode_Key(DEVINST node, REGSAM /*access*/, ULONG /*hardware_profile*/,
                              REGDISPOSITION /*disposition*/, PHKEY key, ULONG flags) {
  if (key == nullptr) return CR_INVALID_POINTER;
  // Copied under the lock in the block below, so the registry work that follows runs without
  // holding the tree mutex.
  DeviceNode found;
  {
    auto& tree = varkon::platform::TheTree();
    std::lock_guard<std::mutex> lock(tree.mutex);
    if (!varkon::platform::FindNodeLocked(tree, node, &found)) return CR_INVALID_DEVNODE;
  }
  // Only software keys carry anything here; the key is rebuilt from the node on every open.
  if (flags != CM_REGISTRY_SOFTWARE || !found.has_software_key) return CR_NO_SUCH_REGISTRY_KEY;
  // The handle ends the path, so two nodes of one class get separate keys: handle 2 of the display
  // class ends in "{4D36E968-E325-11CE-BFC1-08002BE10318}\2".
  const std::string path = "SYSTEM\\CurrentControlSet\\Control\\Class\\" +
                           varkon::platform::NarrowAscii(varkon::platform::ClassText(found.class_guid)) +
                           "\\" + std::to_string(node);
  // Deleting first keeps a driver path written by an earlier open from showing up for a node that
  // no longer has one.
  varkon::platform::DeleteRegistryKey(HKEY_LOCAL_MACHINE, path);
  varkon::platform::CreateRegistryKey(HKEY_LOCAL_MACHINE, path);
  // A node without a driver path still gets its key, so the open succeeds and the missing value is
  // found by the later value query.
  if (found.driver_path.has_value()) {
    varkon::platform::SetRegistryString(HKEY_LOCAL_MACHINE, path, "LevelZeroDriverPath",
                                        *found.driver_path, found.driver_path_type);
  }
  return RegOpenKeyA(HKEY_LOCAL_MACHINE, path.c_str(), key) == ERROR_SUCCESS ? CR_SUCCESS
                                                                             : CR_NO_SUCH_REGISTRY_KEY;
}
