// Per-user cache and state base folders on Windows: the known folder for local application data.
// windows.h first: the other two rely on its macros.
#include <windows.h>
// clang-format off
#include <shlobj.h>
#include <knownfolders.h>
// clang-format on

#include "core/platform/folders.hpp"

namespace vexa_core::platform {

std::optional<std::filesystem::path> user_cache_base() {
  PWSTR raw = nullptr;
  HRESULT hr = ::SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &raw);
  std::optional<std::filesystem::path> result;
  if (SUCCEEDED(hr) && raw != nullptr) result = std::filesystem::path(raw);
  // The buffer is the caller's to release whether or not the call succeeded.
  ::CoTaskMemFree(raw);
  return result;
}

// The journal lives beside the cache: Windows has one local application data folder for both.
std::optional<std::filesystem::path> user_state_base() { return user_cache_base(); }

std::optional<std::filesystem::path> posix_cache_base(const char*, const char*, const char*) { return std::nullopt; }
std::optional<std::filesystem::path> posix_state_base(const char*, const char*, const char*) { return std::nullopt; }

}  // namespace vexa_core::platform
