// Applying a change on the device: running action command lines and the fallback action.
#include "core/sync/apply.hpp"

#include <optional>

#include "core/adb/runner.hpp"
#include "core/log.hpp"
#include "core/utils/text.hpp"

namespace vexa_core::sync {
namespace {

using adb::PackageState;

// The refusal of a line that is not of the builder's form; such a line never reaches the device.
std::optional<std::string> refusal(std::string_view line) {
  if (is_action_line(line)) return std::nullopt;
  std::string quoted = utils::quote_escaped(line);
  VEXA_ERROR(log::kSync, "refusing to run a command line that is not a package action: " + quoted);
  return "Refusing to run a command line that is not a package action: " + quoted;
}

// The whole line goes as one argument: the device's shell splits it.
adb::AdbResult run_line(std::string_view serial, std::string_view line) {
  return adb::AdbCall::create().for_device(serial).arg(std::string(line)).run();
}

DevicePackage with_state(const DevicePackage& package, PackageState state) {
  DevicePackage copy = package;
  copy.state = state;
  return copy;
}

}  // namespace

ActionOutcome run_action_command(std::string_view serial, std::string_view line) {
  if (auto refused = refusal(line)) return std::unexpected(std::move(*refused));
  return judge_answer(run_line(serial, line), line);
}

std::expected<void, std::string> run_first_command(const std::vector<std::string>& lines, std::string_view serial) {
  if (lines.empty()) return std::unexpected("No command available");
  if (auto refused = refusal(lines.front())) return std::unexpected(std::move(*refused));
  auto result = run_line(serial, lines.front());
  if (!result) return std::unexpected(std::move(result.error()));
  return {};
}

std::expected<std::string, std::string> apply_fallback(const DevicePackage& package, PackageState wanted,
                                                       PackageState reached, const DeviceUser& user,
                                                       const Device& device) {
  return apply_fallback(package, wanted, reached, user, device, [&device](const std::vector<std::string>& lines) {
    return run_first_command(lines, device.serial);
  });
}

std::expected<std::string, std::string> apply_fallback(const DevicePackage& package, PackageState wanted,
                                                       PackageState reached, const DeviceUser& user,
                                                       const Device& device, const FirstCommandRunner& run_first) {
  const auto build = [&](PackageState current, PackageState target) {
    return request_builder(with_state(package, current), target, user, device);
  };
  if (wanted == PackageState::Enabled && reached == PackageState::Disabled) {
    // A package that refuses to be enabled often comes back whole when it is removed and restored.
    if (auto r = run_first(build(PackageState::Disabled, PackageState::Uninstalled)); !r)
      return std::unexpected("Failed to uninstall for reinstall: " + r.error());
    auto restore = build(PackageState::Uninstalled, PackageState::Enabled);
    if (restore.empty()) return "uninstalled package but couldn't reinstall";
    if (auto r = run_first(restore); !r) return std::unexpected("Failed to reinstall package: " + r.error());
    return "uninstalled and reinstalled package to enable it";
  }
  if (wanted == PackageState::Uninstalled && reached == PackageState::Enabled) {
    if (auto r = run_first(build(PackageState::Enabled, PackageState::Disabled)); !r)
      return std::unexpected("Failed to disable package: " + r.error());
    return "disabled package instead of uninstalling";
  }
  if (wanted == PackageState::Disabled && reached == PackageState::Enabled) {
    if (auto r = run_first(build(PackageState::Enabled, PackageState::Uninstalled)); !r)
      return std::unexpected("Failed to uninstall: " + r.error());
    auto now = adb::package_state(device.serial, package.name, user.id);
    if (!now || *now == PackageState::Uninstalled) return "uninstalled package instead of disabling";
    return std::unexpected("Package still exists after uninstall attempt");
  }
  return std::unexpected("No fallback available for wanted state " + std::string(adb::state_name(wanted)) +
                         " and actual state " + std::string(adb::state_name(reached)));
}

}  // namespace vexa_core::sync
