// The package states of every readable user of a device, read in one adb run.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/adb/packages.hpp"
#include "core/sync/cross_user.hpp"
#include "core/sync/discovery.hpp"

namespace vexa_core::sync {

class DeviceStates {
 public:
  // The three listings of one user (enabled, disabled, with uninstalled); a listing that failed is
  // nothing, as it is for a single state lookup.
  void add_user(std::uint16_t user, const std::optional<std::vector<std::string>>& enabled,
                const std::optional<std::vector<std::string>>& disabled,
                const std::optional<std::vector<std::string>>& all);

  // The package's state for the user, as adb::package_state would find it; nothing when the package
  // is not installed for that user or the user was not read.
  std::optional<adb::PackageState> state(std::uint16_t user, std::string_view package) const;

  // The package's states on every other readable user where it is known (a cross-user snapshot).
  UserStates others(const Device& device, std::uint16_t current_user, std::string_view package) const;

  // The other readable users on which the package is installed (enabled or disabled).
  UserStates present_on_others(const Device& device, std::uint16_t current_user, std::string_view package) const;

 private:
  std::map<std::uint16_t, std::unordered_map<std::string, adb::PackageState>> users_;
};

// The users whose listings a batch needs: the current one and every other readable user.
std::vector<std::uint16_t> users_to_read(const Device& device, std::uint16_t current_user);

// The listing command lines for those users, three a user, in the order read_device_states expects.
std::vector<std::string> listing_lines(const std::vector<std::uint16_t>& users);

// Every listing of those users in one device shell run. The error is adb's when the device did not
// answer at all.
std::expected<DeviceStates, std::string> read_device_states(const Device& device, std::uint16_t current_user);

}  // namespace vexa_core::sync
