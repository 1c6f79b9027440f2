// Effects of a change for one user on the device's other users: snapshot before, notice after.
#include "core/sync/cross_user.hpp"

#include <algorithm>

namespace vexa_core::sync {
namespace {

using adb::PackageState;

bool is_other_readable(const DeviceUser& u, std::uint16_t current_user) {
  return !u.is_protected && u.id != current_user;
}

std::string join_users(const UserStates& states, bool with_state) {
  std::string text;
  for (const auto& s : states) {
    if (!text.empty()) text += ", ";
    text += "user " + std::to_string(s.user);
    if (with_state) text.append(" (").append(adb::display_text(s.state)).append(")");
  }
  return text;
}

}  // namespace

UserStates snapshot_other_users(std::string_view serial, std::string_view package, std::uint16_t current_user,
                                const Device& device) {
  UserStates snapshot;
  for (const auto& u : device.users) {
    if (!is_other_readable(u, current_user)) continue;
    if (auto state = adb::package_state(serial, package, u.id)) snapshot.push_back({u.id, *state});
  }
  return snapshot;
}

std::optional<std::string> cross_user_notice(PackageState wanted, std::uint16_t current_user,
                                             const UserStates& snapshot, const UserStates& present) {
  const std::string from_user = " from user " + std::to_string(current_user);
  switch (wanted) {
    case PackageState::Uninstalled: {
      if (!present.empty())
        return "Detected cross-user restoration: package exists on " + join_users(present, true) +
               " after uninstalling" + from_user;
      UserStates gone;
      for (const auto& s : snapshot)
        if (s.state != PackageState::Uninstalled) gone.push_back(s);
      if (gone.empty()) return std::nullopt;
      return "Detected cross-user uninstall: package was also uninstalled from " + join_users(gone, false) +
             " after uninstalling" + from_user;
    }
    case PackageState::Enabled:
    case PackageState::Disabled: {
      // Users on which the package appeared through the change.
      UserStates appeared;
      for (const auto& p : present) {
        auto before =
            std::find_if(snapshot.begin(), snapshot.end(), [&](const UserState& s) { return s.user == p.user; });
        if (before == snapshot.end() || before->state == PackageState::Uninstalled) appeared.push_back(p);
      }
      if (appeared.empty()) return std::nullopt;
      return "Detected cross-user restoration: package exists on " + join_users(appeared, true) + " after " +
             (wanted == PackageState::Enabled ? "enabling" : "disabling") + from_user;
    }
    case PackageState::All:
      return std::nullopt;
  }
  return std::nullopt;
}

std::optional<std::string> detect_cross_user_effects(std::string_view package, std::string_view serial,
                                                     std::uint16_t current_user, PackageState wanted,
                                                     PackageState reached, const Device& device,
                                                     const UserStates& snapshot) {
  if (reached != wanted || device.users.size() < 2 || wanted == PackageState::All) return std::nullopt;
  UserStates present;
  for (const auto& u : device.users) {
    if (!is_other_readable(u, current_user)) continue;
    auto state = adb::package_state(serial, package, u.id);
    if (state == PackageState::Enabled || state == PackageState::Disabled) present.push_back({u.id, *state});
  }
  return cross_user_notice(wanted, current_user, snapshot, present);
}

}  // namespace vexa_core::sync
