// The package states of every readable user of a device, read in one adb run.
#include "core/sync/states.hpp"

#include "core/sync/script.hpp"

namespace vexa_core::sync {

using adb::PackageState;

void DeviceStates::add_user(std::uint16_t user, const std::optional<std::vector<std::string>>& enabled,
                            const std::optional<std::vector<std::string>>& disabled,
                            const std::optional<std::vector<std::string>>& all) {
  auto& states = users_[user];
  // Weakest first, so that a name in several listings keeps the first state a lookup would find.
  const std::pair<const std::optional<std::vector<std::string>>*, PackageState> order[] = {
      {&all, PackageState::Uninstalled}, {&disabled, PackageState::Disabled}, {&enabled, PackageState::Enabled}};
  for (auto [names, state] : order)
    if (*names)
      for (const auto& name : **names) states[name] = state;
}

std::optional<PackageState> DeviceStates::state(std::uint16_t user, std::string_view package) const {
  auto u = users_.find(user);
  if (u == users_.end()) return std::nullopt;
  auto p = u->second.find(std::string(package));
  if (p == u->second.end()) return std::nullopt;
  return p->second;
}

UserStates DeviceStates::others(const Device& device, std::uint16_t current_user, std::string_view package) const {
  UserStates found;
  for (const auto& u : device.users) {
    if (u.is_protected || u.id == current_user) continue;
    if (auto s = state(u.id, package)) found.push_back({u.id, *s});
  }
  return found;
}

UserStates DeviceStates::present_on_others(const Device& device, std::uint16_t current_user,
                                           std::string_view package) const {
  UserStates present;
  for (const auto& s : others(device, current_user, package))
    if (s.state == PackageState::Enabled || s.state == PackageState::Disabled) present.push_back(s);
  return present;
}

std::vector<std::uint16_t> users_to_read(const Device& device, std::uint16_t current_user) {
  std::vector<std::uint16_t> users{current_user};
  for (const auto& u : device.users)
    if (!u.is_protected && u.id != current_user) users.push_back(u.id);
  return users;
}

std::vector<std::string> listing_lines(const std::vector<std::uint16_t>& users) {
  std::vector<std::string> lines;
  for (auto user : users)
    for (auto filter :
         {adb::PmListFilter::OnlyEnabled, adb::PmListFilter::OnlyDisabled, adb::PmListFilter::IncludeUninstalled})
      lines.push_back("pm list packages -s " + std::string(adb::filter_argument(filter)) + " --user " +
                      std::to_string(user));
  return lines;
}

std::expected<DeviceStates, std::string> read_device_states(const Device& device, std::uint16_t current_user) {
  const auto users = users_to_read(device, current_user);
  const auto lines = listing_lines(users);
  const std::string token = new_script_token();
  auto raw = adb::AdbCall::create().for_device(device.serial).arg(build_script(lines, token)).run_raw();
  if (!raw) return std::unexpected(std::move(raw.error()));
  auto answers = split_answer(raw->out, raw->err, token, lines.size());
  if (!answers.back().marked) {
    auto failed = adb::result_of(raw->exit_code == 0 ? 1 : raw->exit_code, raw->out, raw->err);
    if (failed || failed.error().empty()) return std::unexpected(std::string("the device's answer was cut short"));
    return std::unexpected(failed.error());
  }
  DeviceStates states;
  auto names = [&](std::size_t i) -> std::optional<std::vector<std::string>> {
    if (!answers[i].result) return std::nullopt;
    return adb::parse_package_listing(*answers[i].result);
  };
  for (std::size_t u = 0; u < users.size(); ++u)
    states.add_user(users[u], names(3 * u), names(3 * u + 1), names(3 * u + 2));
  return states;
}

}  // namespace vexa_core::sync
