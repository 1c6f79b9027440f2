// The action command builder: the decision table by wanted state, current state and SDK level.
#include "core/sync/builder.hpp"

#include <array>
#include <span>
#include <string_view>

#include "core/log.hpp"
#include "core/utils/text.hpp"

namespace vexa_core::sync {
namespace {

using adb::PackageState;
using Actions = std::span<const std::string_view>;

constexpr std::string_view kUninstall = "pm uninstall";
constexpr std::string_view kHide = "pm hide";
constexpr std::string_view kBlock = "pm block";
constexpr std::string_view kClear = "pm clear";
constexpr std::string_view kDisableUser = "pm disable-user";
constexpr std::string_view kForceStop = "am force-stop";
constexpr std::string_view kEnable = "pm enable";
constexpr std::string_view kInstallExisting = "cmd package install-existing";
constexpr std::string_view kUnhide = "pm unhide";
constexpr std::string_view kUnblock = "pm unblock";

constexpr std::array<std::string_view, 1> kRemoveNew{kUninstall};
constexpr std::array<std::string_view, 2> kRemoveHide{kHide, kClear};
constexpr std::array<std::string_view, 2> kRemoveBlock{kBlock, kClear};
// A disable keeps the app's data: erasing it is a separate, explicit request (clear_data_line).
constexpr std::array<std::string_view, 2> kDisable{kDisableUser, kForceStop};
constexpr std::array<std::string_view, 1> kEnableDisabled{kEnable};
constexpr std::array<std::string_view, 1> kRestoreNew{kInstallExisting};
constexpr std::array<std::string_view, 1> kRestoreUnhide{kUnhide};
constexpr std::array<std::string_view, 2> kRestoreUnblock{kUnblock, kClear};

// The action texts, in the order they run.
Actions choose_actions(PackageState wanted, PackageState current, unsigned sdk) {
  const bool installed = current == PackageState::Enabled || current == PackageState::Disabled;
  switch (wanted) {
    case PackageState::Uninstalled:
      if (!installed) return {};
      if (sdk >= 23) return kRemoveNew;
      if (sdk >= 21) return kRemoveHide;
      return kRemoveBlock;
    case PackageState::Disabled:
      // Older package managers have no per-user disable; the caller's fallback takes over there.
      if (current != PackageState::Enabled && current != PackageState::Uninstalled) return {};
      if (sdk >= 23) return kDisable;
      return {};
    case PackageState::Enabled:
      if (current == PackageState::Disabled) return kEnableDisabled;
      if (current != PackageState::Uninstalled) return {};
      if (sdk >= 23) return kRestoreNew;
      if (sdk >= 21) return kRestoreUnhide;
      if (sdk >= 19) return kRestoreUnblock;
      return {};  // no restore command exists before SDK 19
    case PackageState::All:
      return {};
  }
  return {};
}

// Every action text the table uses, for checking lines before they run.
constexpr std::array<std::string_view, 10> kActionTexts{kUninstall, kHide,   kBlock,           kClear,  kDisableUser,
                                                        kForceStop, kEnable, kInstallExisting, kUnhide, kUnblock};

}  // namespace

bool is_action_line(std::string_view line) {
  for (std::string_view action : kActionTexts) {
    if (!line.starts_with(action) || line.size() <= action.size() || line[action.size()] != ' ') continue;
    std::string_view rest = line.substr(action.size() + 1);
    constexpr std::string_view kUser = "--user ";
    if (rest.starts_with(kUser)) {
      rest.remove_prefix(kUser.size());
      auto space = rest.find(' ');
      if (space == std::string_view::npos) return false;
      // Only the id as the builder writes it: decimal, no sign, no leading zero.
      std::string_view id = rest.substr(0, space);
      auto value = utils::parse_decimal(id, 65535);
      if (!value || std::to_string(*value) != id) return false;
      rest.remove_prefix(space + 1);
    }
    return adb::PackageName::is_valid(rest);
  }
  return false;
}

namespace {

std::string user_arg(const DeviceUser& user, const Device& device) {
  return device.sdk_level >= 21 ? " --user " + std::to_string(user.id) : std::string();
}

bool name_allowed(const DevicePackage& package) {
  // The name ends up in a line that the device's shell splits: only names of the rule's plain
  // alphabet may reach it.
  if (adb::PackageName::is_valid(package.name)) return true;
  VEXA_ERROR(log::kSync, "request_builder: refusing invalid package name: " + utils::quote_escaped(package.name));
  return false;
}

}  // namespace

std::optional<std::string> clear_data_line(const DevicePackage& package, const DeviceUser& user, const Device& device) {
  if (!name_allowed(package)) return std::nullopt;
  return std::string(kClear) + user_arg(user, device) + " " + package.name;
}

std::vector<std::string> request_builder(const DevicePackage& package, PackageState wanted, const DeviceUser& user,
                                         const Device& device) {
  const Actions actions = choose_actions(wanted, package.state, device.sdk_level);
  if (!name_allowed(package)) return {};
  const std::string user_text = user_arg(user, device);
  std::vector<std::string> lines;
  lines.reserve(actions.size());
  for (std::string_view action : actions) {
    std::string line;
    line.reserve(action.size() + user_text.size() + 1 + package.name.size());
    line.append(action).append(user_text).append(" ").append(package.name);
    lines.push_back(std::move(line));
  }
  return lines;
}

}  // namespace vexa_core::sync
