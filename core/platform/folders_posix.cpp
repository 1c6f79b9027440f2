// Per-user cache and state base folders on POSIX systems: the XDG rules with the account's home as last resort.
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "core/platform/folders.hpp"

namespace vexa_core::platform {
namespace {

bool usable(const char* value) { return value != nullptr && value[0] == '/'; }

// The home folder recorded for the current user in the account database, or "".
std::string account_home() {
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  while (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == ERANGE && buffer.size() < (1u << 20))
    buffer.resize(buffer.size() * 2);
  return found != nullptr && found->pw_dir != nullptr ? std::string(found->pw_dir) : std::string();
}

}  // namespace

std::optional<std::filesystem::path> posix_cache_base(const char* xdg_cache_home, const char* home,
                                                      const char* passwd_home) {
  if (usable(xdg_cache_home)) return std::filesystem::path(xdg_cache_home);
  if (usable(home)) return std::filesystem::path(home) / ".cache";
  if (usable(passwd_home)) return std::filesystem::path(passwd_home) / ".cache";
  return std::nullopt;
}

std::optional<std::filesystem::path> user_cache_base() {
  const char* xdg = std::getenv("XDG_CACHE_HOME");
  const char* home = std::getenv("HOME");
  if (usable(xdg) || usable(home)) return posix_cache_base(xdg, home, nullptr);
  std::string account = account_home();
  return posix_cache_base(nullptr, nullptr, account.c_str());
}

std::optional<std::filesystem::path> posix_state_base(const char* xdg_state_home, const char* home,
                                                      const char* passwd_home) {
  if (usable(xdg_state_home)) return std::filesystem::path(xdg_state_home);
  if (usable(home)) return std::filesystem::path(home) / ".local" / "state";
  if (usable(passwd_home)) return std::filesystem::path(passwd_home) / ".local" / "state";
  return std::nullopt;
}

std::optional<std::filesystem::path> user_state_base() {
  const char* xdg = std::getenv("XDG_STATE_HOME");
  const char* home = std::getenv("HOME");
  if (usable(xdg) || usable(home)) return posix_state_base(xdg, home, nullptr);
  std::string account = account_home();
  return posix_state_base(nullptr, nullptr, account.c_str());
}

}  // namespace vexa_core::platform
