// Applying a change on the device: running action command lines and the fallback action.
#include "core/sync/apply.hpp"

#include <optional>

#include "core/adb/runner.hpp"
#include "core/log.hpp"
#include "core/utils/text.hpp"

namespace vexa_core::sync {
namespace {

using adb::PackageState;

}  // namespace

std::optional<std::string> action_line_refusal(std::string_view line) {
  if (is_action_line(line)) return std::nullopt;
  std::string quoted = utils::quote_escaped(line);
  VEXA_ERROR(log::kSync, "refusing to run a command line that is not a package action: " + quoted);
  return "Refusing to run a command line that is not a package action: " + quoted;
}

namespace {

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
  if (auto refused = action_line_refusal(line)) return std::unexpected(std::move(*refused));
  return judge_answer(run_line(serial, line), line);
}

std::expected<void, std::string> run_first_command(const std::vector<std::string>& lines, std::string_view serial) {
  if (lines.empty()) return std::unexpected("No command available");
  if (auto refused = action_line_refusal(lines.front())) return std::unexpected(std::move(*refused));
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

FallbackPlan plan_fallback(const DevicePackage& package, PackageState wanted, PackageState reached,
                           const DeviceUser& user, const Device& device) {
  const auto build = [&](PackageState current, PackageState target) {
    return request_builder(with_state(package, current), target, user, device);
  };
  FallbackPlan plan;
  if (wanted == PackageState::Enabled && reached == PackageState::Disabled) {
    // A package that refuses to be enabled often comes back whole when it is removed and restored.
    plan.steps.push_back(
        {build(PackageState::Disabled, PackageState::Uninstalled), "Failed to uninstall for reinstall"});
    auto restore = build(PackageState::Uninstalled, PackageState::Enabled);
    if (restore.empty()) {
      plan.done = "uninstalled package but couldn't reinstall";
      return plan;
    }
    plan.steps.push_back({std::move(restore), "Failed to reinstall package"});
    plan.done = "uninstalled and reinstalled package to enable it";
    return plan;
  }
  if (wanted == PackageState::Uninstalled && reached == PackageState::Enabled) {
    plan.steps.push_back({build(PackageState::Enabled, PackageState::Disabled), "Failed to disable package"});
    plan.done = "disabled package instead of uninstalling";
    return plan;
  }
  if (wanted == PackageState::Disabled && reached == PackageState::Enabled) {
    plan.steps.push_back({build(PackageState::Enabled, PackageState::Uninstalled), "Failed to uninstall"});
    plan.done = "uninstalled package instead of disabling";
    plan.must_be_gone = true;
    return plan;
  }
  plan.none = "No fallback available for wanted state " + std::string(adb::state_name(wanted)) + " and actual state " +
              std::string(adb::state_name(reached));
  return plan;
}

std::string fallback_failure(const FallbackStep& step, std::string_view error) {
  return step.failure + ": " + std::string(error);
}

std::expected<std::string, std::string> apply_fallback(const DevicePackage& package, PackageState wanted,
                                                       PackageState reached, const DeviceUser& user,
                                                       const Device& device, const FirstCommandRunner& run_first) {
  const FallbackPlan plan = plan_fallback(package, wanted, reached, user, device);
  if (plan.none) return std::unexpected(*plan.none);
  for (const auto& step : plan.steps)
    if (auto r = run_first(step.lines); !r) return std::unexpected(fallback_failure(step, r.error()));
  if (plan.must_be_gone) {
    auto now = adb::package_state(device.serial, package.name, user.id);
    if (now && *now != PackageState::Uninstalled) return std::unexpected(std::string(kStillThere));
  }
  return plan.done;
}

}  // namespace vexa_core::sync
