// The operating system's per-user base folders: cached data, and state that must survive.
#pragma once

#include <filesystem>
#include <optional>

namespace vexa_core::platform {

// The per-user folder for local, non-roaming application data: $XDG_CACHE_HOME or ~/.cache on
// POSIX systems, the local application data folder on Windows. Nothing when it cannot be
// determined. Asks the system on every call and creates nothing.
std::optional<std::filesystem::path> user_cache_base();

// The POSIX rule on given variable values (nullptr = unset): XDG_CACHE_HOME when set, non-empty
// and absolute, else HOME/.cache when HOME is set, non-empty and absolute, else the account's home
// folder (`passwd_home`, may be nullptr) joined with ".cache".
std::optional<std::filesystem::path> posix_cache_base(const char* xdg_cache_home, const char* home,
                                                      const char* passwd_home);

// The per-user folder for state that must survive (the change journal): $XDG_STATE_HOME or
// ~/.local/state on POSIX systems, the local application data folder on Windows. Nothing when it
// cannot be determined. Asks the system on every call and creates nothing.
std::optional<std::filesystem::path> user_state_base();

// The POSIX rule for the state folder, as posix_cache_base with XDG_STATE_HOME and ".local/state".
std::optional<std::filesystem::path> posix_state_base(const char* xdg_state_home, const char* home,
                                                      const char* passwd_home);

}  // namespace vexa_core::platform
