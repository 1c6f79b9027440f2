// Debloat profiles: the `STATE PACKAGE` lines that export writes and apply reads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "core/adb/packages.hpp"
#include "core/sync/discovery.hpp"

namespace vexa_core::sync {

struct ProfileEntry {
  std::string package;
  adb::PackageState state = adb::PackageState::Enabled;  // Uninstalled, Disabled or Enabled
  std::size_t line = 0;                                  // 1-based, in the file read
};

// Reads a whole profile: blank lines and lines starting with '#' are skipped; every other line is
// one state word ("uninstalled", "disabled" or "enabled") and one valid package name. The error
// names the first bad line ("line N: ...").
std::expected<std::vector<ProfileEntry>, std::string> parse_profile(std::string_view text);

// The profile text: a comment header naming the device, its Android version, the user and the
// time, then one line per entry, sorted by package name.
std::string format_profile(const Device& device, std::uint16_t user, std::string_view time,
                           std::vector<ProfileEntry> entries);

}  // namespace vexa_core::sync
