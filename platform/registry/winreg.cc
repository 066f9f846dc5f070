/*
 * Emulates a small part of the Windows registry in memory. The setup functions write keys and
 * values, and the Reg calls open, read and close them, all on one Store behind one mutex. Both
 * sides bring paths and value names to lower case, so lookups ignore case. An open handle stands
 * for a path and not for the key itself, so each query looks the key up again and sees changes
 * made after the open.
 */
#include <algorithm>
#include <cctype>
#include <cstring>
#include <map>
#include <mutex>

#include "platform/registry/registry_store.h"
#include "platform/registry/winreg.h"

namespace varkon::platform {
namespace {

struct Value {
  DWORD type = REG_NONE;
  std::vector<BYTE> data;
};

// Every key is one entry under its full lower-case path ("hklm\software\..."); a path with no
// entry does not exist. Values are keyed by lower-case name.
struct Store {
  std::mutex mutex;
  // A key without values still has an entry here, with an empty inner map.
  std::map<std::string, std::map<std::string, Value>> keys;
  // Open handles are numbered from 0x1000, far below the root constants, and never reused.
  std::map<HKEY, std::string> open;
  ULONG_PTR next_handle = 0x1000;
};

Store& TheStore() {
  static Store store;
  return store;
}

std::string Lower(std::string text) {
  // The lambda takes unsigned char because tolower is undefined for negative char values.
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// Drops empty segments so that "a\\b\" and "a\b" name the same key.
std::string Normalise(const std::string& path) {
  std::string out;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('\\', start);
    // The last segment runs to the end of the path; start then becomes size + 1 and ends the loop.
    if (end == std::string::npos) end = path.size();
    if (end > start) {
      if (!out.empty()) out += '\\';
      out += path.substr(start, end - start);
    }
    start = end + 1;
  }
  return Lower(out);
}

// Root handles are the predefined constants; other handles must be open in the store.
bool RootName(HKEY key, std::string* name) {
  switch (reinterpret_cast<ULONG_PTR>(key)) {
    case 0x80000000u: *name = "hkcr"; return true;
    case 0x80000001u: *name = "hkcu"; return true;
    case 0x80000002u: *name = "hklm"; return true;
    default: return false;
  }
}

// The caller must hold store.mutex, since the table of open handles is read here. On failure the
// path is left unset.
bool ResolveLocked(Store& store, HKEY key, std::string* path) {
  if (RootName(key, path)) return true;
  auto it = store.open.find(key);
  if (it == store.open.end()) return false;
  *path = it->second;
  return true;
}

std::string Join(const std::string& base, const std::string& sub) {
  const std::string tail = Normalise(sub);
  // An empty sub-path names the base itself; a trailing backslash would match no entry.
  return tail.empty() ? base : base + "\\" + tail;
}

void CreateKeyLocked(Store& store, const std::string& full) {
  size_t pos = 0;
  while ((pos = full.find('\\', pos)) != std::string::npos) {
    // operator[] adds a missing parent and leaves an existing one with its values. For "hklm\a\b"
    // the loop makes "hklm" and "hklm\a", and the line after it makes the full path.
    store.keys[full.substr(0, pos)];
    ++pos;
  }
  store.keys[full];
}

std::string FullPath(HKEY root, const std::string& key_path) {
  std::string base;
  // Any other root, an opened handle included, is taken as hklm.
  if (!RootName(root, &base)) base = "hklm";
  return Join(base, key_path);
}

}  // namespace

void SetRegistryValue(HKEY root, const std::string& key_path, const std::string& value_name,
                      DWORD type, const std::vector<BYTE>& data) {
  Store& store = TheStore();
  std::lock_guard<std::mutex> lock(store.mutex);
  const std::string full = FullPath(root, key_path);
  CreateKeyLocked(store, full);
  store.keys[full][Lower(value_name)] = Value{type, data};
}

void SetRegistryString(HKEY root, const std::string& key_path, const std::string& value_name,
                       const std::string& text, DWORD type) {
  std::vector<BYTE> data(text.begin(), text.end());
  data.push_back(0);
  // Called without the mutex held: SetRegistryValue locks it, and std::mutex is not recursive.
  SetRegistryValue(root, key_path, value_name, type, data);
}

void CreateRegistryKey(HKEY root, const std::string& key_path) {
  Store& store = TheStore();
  std::lock_guard<std::mutex> lock(store.mutex);
  CreateKeyLocked(store, FullPath(root, key_path));
}

void DeleteRegistryKey(HKEY root, const std::string& key_path) {
  Store& store = TheStore();
  std::lock_guard<std::mutex> lock(store.mutex);
  const std::string full = FullPath(root, key_path);
  // With the separator, deleting "hklm\foo" takes "hklm\foo\bar" along but spares "hklm\foobar".
  const std::string prefix = full + "\\";
  for (auto it = store.keys.begin(); it != store.keys.end();) {
    if (it->first == full || it->first.compare(0, prefix.size(), prefix) == 0) {
      // erase returns the next element, as the erased iterator can no longer be advanced.
      it = store.keys.erase(it);
    } else {
      ++it;
    }
  }
}

void ClearRegistry() {
  Store& store = TheStore();
  std::lock_guard<std::mutex> lock(store.mutex);
  // The table of open handles is left alone, so RegCloseKey still accepts handles opened earlier.
  store.keys.clear();
}

size_t OpenRegistryKeyCount() {
  Store& store = TheStore();
  std::lock_guard<std::mutex> lock(store.mutex);
  return store.open.size();
}

}  // namespace varkon::platform

using varkon::platform::Store;
using varkon::platform::TheStore;

LSTATUS RegOpenKeyA(HKEY key, LPCSTR sub_key, PHKEY result) {
  if (result == nullptr) return ERROR_INVALID_PARAMETER;
  *result = nullptr;
  Store& store = TheStore();
  std::lock_guard<std::mutex> lock(store.mutex);
  std::string base;
  if (!varkon::platform::ResolveLocked(store, key, &base)) return ERROR_INVALID_HANDLE;
  const std::string full = varkon::platform::Join(base, sub_key == nullptr ? "" : sub_key);
  std::string root;
  // True only for a root constant with an empty sub-path: 0x80000002 with a null sub_key gives
  // "hklm" on both sides. With "Software" the full path is "hklm\software", which needs an entry.
  const bool is_root = varkon::platform::RootName(key, &root) && full == root;
  // A root always exists; any other key must have been created.
  if (!is_root && store.keys.count(full) == 0) return ERROR_FILE_NOT_FOUND;
  HKEY handle = reinterpret_cast<HKEY>(store.next_handle++);
  store.open.emplace(handle, full);
  *result = handle;
  return ERROR_SUCCESS;
}

LSTATUS RegQueryValueExA(HKEY key, LPCSTR value_name, LPDWORD /*reserved*/, LPDWORD type,
                         LPBYTE data, LPDWORD data_size) {
  if (data != nullptr && data_size == nullptr) return ERROR_INVALID_PARAMETER;
  Store& store = TheStore();
  std::lock_guard<std::mutex> lock(store.mutex);
  std::string path;
  if (!varkon::platform::ResolveLocked(store, key, &path)) return ERROR_INVALID_HANDLE;
  auto key_it = store.keys.find(path);
  if (key_it == store.keys.end()) return ERROR_FILE_NOT_FOUND;
  // A null name is looked up as the empty name.
  auto value_it = key_it->second.find(varkon::platform::Lower(value_name == nullptr ? "" : value_name));
  if (value_it == key_it->second.end()) return ERROR_FILE_NOT_FOUND;
  const auto& value = value_it->second;
  const DWORD size = static_cast<DWORD>(value.data.size());
  // Set before the size checks, so the caller learns the type even from a size query or with a
  // short buffer.
  if (type != nullptr) *type = value.type;
  if (data == nullptr) {
    if (data_size != nullptr) *data_size = size;
    return ERROR_SUCCESS;
  }
  // A stored string "abc" takes 4 bytes with its NUL. A buffer of 2 gets no data, only the needed
  // size 4, so the caller can retry with enough room.
  if (*data_size < size) {
    *data_size = size;
    return ERROR_MORE_DATA;
  }
  // An empty vector's data() may be null, which memcpy must not be given even for 0 bytes.
  if (size > 0) std::memcpy(data, value.data.data(), size);
  *data_size = size;
  return ERROR_SUCCESS;
}

LSTATUS RegCloseKey(HKEY key) {
  std::string root;
  // Root constants are never in the table of open handles, so closing one succeeds and changes
  // nothing.
  if (varkon::platform::RootName(key, &root)) return ERROR_SUCCESS;
  Store& store = TheStore();
  std::lock_guard<std::mutex> lock(store.mutex);
  // A second close of the same handle finds no entry and reports ERROR_INVALID_HANDLE.
  return store.open.erase(key) == 0 ? ERROR_INVALID_HANDLE : ERROR_SUCCESS;
}
