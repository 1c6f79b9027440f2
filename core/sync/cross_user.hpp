// Effects of a change for one user on the device's other users: snapshot before, notice after.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/adb/packages.hpp"
#include "core/sync/discovery.hpp"

namespace vexa_core::sync {

struct UserState {
  std::uint16_t user = 0;
  adb::PackageState state = adb::PackageState::Enabled;
  friend bool operator==(const UserState&, const UserState&) = default;
};
// In the order of the device's user list, at most one entry per user.
using UserStates = std::vector<UserState>;

// The package's states on every other, readable user of the device where it is known.
UserStates snapshot_other_users(std::string_view serial, std::string_view package, std::uint16_t current_user,
                                const Device& device);

// A one-line notice when the change reached the wanted state and other users were affected.
std::optional<std::string> detect_cross_user_effects(std::string_view package, std::string_view serial,
                                                     std::uint16_t current_user, adb::PackageState wanted,
                                                     adb::PackageState reached, const Device& device,
                                                     const UserStates& snapshot);

// The notice itself, from the snapshot and the users on which the package is installed now
// (Enabled or Disabled only).
std::optional<std::string> cross_user_notice(adb::PackageState wanted, std::uint16_t current_user,
                                             const UserStates& snapshot, const UserStates& present);

}  // namespace vexa_core::sync
