// Counters of live stand-in objects per kind, so tests can show that nothing leaks and that
// nothing is released twice.
#pragma once

#include <cstdint>
#include <string_view>

namespace varkon::platform {

// Objects of a kind that exist now (e.g. "ID3D11Device", "HANDLE").
int64_t LiveObjects(std::string_view kind);
// Objects of every kind that exist now.
int64_t LiveObjectsTotal();
// Objects of a kind created since the process started.
int64_t CreatedObjects(std::string_view kind);

namespace internal {
void CountCreated(std::string_view kind);
void CountDestroyed(std::string_view kind);
}  // namespace internal

}  // namespace varkon::platform
