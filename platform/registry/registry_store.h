// The contents of the in-process registry, set by tests and by other stand-ins.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "platform/registry/winreg.h"

namespace varkon::platform {

// Writes a value, creating the key path under `root` as needed. Key paths use backslashes.
void SetRegistryValue(HKEY root, const std::string& key_path, const std::string& value_name,
                      DWORD type, const std::vector<BYTE>& data);
// A REG_SZ (or other string type) value stored with its terminating NUL.
void SetRegistryString(HKEY root, const std::string& key_path, const std::string& value_name,
                       const std::string& text, DWORD type = REG_SZ);
// Creates an empty key (and its parents).
void CreateRegistryKey(HKEY root, const std::string& key_path);
// Removes a key with its values and sub-keys.
void DeleteRegistryKey(HKEY root, const std::string& key_path);
// Empties the whole store. Open handles stay valid but see no values.
void ClearRegistry();
// Number of keys opened and not yet closed, so tests can catch leaked handles.
size_t OpenRegistryKeyCount();

}  // namespace varkon::platform
