// The uninstall, enable and disable commands, and the per-package change routine they share.
#include <algorithm>
#include <string>

#include "cli/change.hpp"
#include "cli/handlers.hpp"
#include "core/sync/apply.hpp"
#include "core/sync/cross_user.hpp"
#include "core/utils/console.hpp"
#include "core/utils/text.hpp"
#include "core/vexa_lists/loader.hpp"

namespace vexa_cli {
namespace {

namespace console = vexa_core::console;
namespace sync = vexa_core::sync;
namespace lists = vexa_core::vexa_lists;
using vexa_core::adb::PackageState;

// Progress lines appear as each step ends, not when the command does.
void say(std::string_view line) {
  console::out(line);
  console::flush();
}

}  // namespace

sync::DevicePackage device_package(std::string_view name, PackageState state, const lists::Package* entry) {
  if (entry == nullptr) return {std::string(name), {}, state, lists::Removal::Unlisted, lists::ListKind::Unlisted};
  return {std::string(name), entry->description, state, entry->removal, entry->list};
}

std::expected<ChangeOutcome, std::string> apply_and_report(std::string_view name, PackageState target,
                                                           const sync::DevicePackage& package,
                                                           const sync::DeviceUser& user, const sync::Device& device,
                                                           const std::vector<std::string>& lines,
                                                           std::string_view indent) {
  const std::string in(indent);
  const auto snapshot = sync::snapshot_other_users(device.serial, name, user.id, device);
  for (const auto& line : lines) {
    auto outcome = sync::run_action_command(device.serial, line);
    if (!outcome) return std::unexpected(in + "✗ Failed to execute `" + line + "`: " + outcome.error());
    say(in + "✓ " + line + "\n");
  }
  auto found = vexa_core::adb::package_state(device.serial, name, user.id);
  if (!found && target != PackageState::Uninstalled)
    return std::unexpected("Package '" + std::string(name) + "' was not found on device for user " +
                           std::to_string(user.id));
  // A package gone from every listing is as uninstalled as it gets.
  const PackageState reached = found.value_or(PackageState::Uninstalled);
  if (reached != target) {
    say(in + "⚠ Package state verification failed: expected " + std::string(vexa_core::adb::display_text(target)) +
        ", got " + std::string(vexa_core::adb::display_text(reached)) + "\n");
    auto fallback = sync::apply_fallback(package, target, reached, user, device);
    if (!fallback) {
      say(in + "✗ No fallback available\n");
      return ChangeOutcome::Failed;
    }
    say(in + "↻ Fallback: " + *fallback + "\n");
    return ChangeOutcome::Fallback;
  }
  if (auto notice = sync::detect_cross_user_effects(name, device.serial, user.id, target, target, device, snapshot))
    say(in + "ℹ " + *notice + "\n");
  return ChangeOutcome::Changed;
}

CmdResult cmd_change(std::vector<std::string> packages, OptText device_serial, OptUser user_id, bool dry_run,
                     PackageState target, std::string_view verb) {
  if (packages.empty()) return std::unexpected("No packages specified");
  auto device = select_device(device_serial);
  if (!device) return std::unexpected(std::move(device.error()));
  const sync::DeviceUser user = sync::user_for_id(*device, user_id.value_or(0));
  const lists::DebloatLists debloat = lists::load_debloat_lists(false).lists;

  say(std::string(verb) + " " + std::to_string(packages.size()) + " package(s) on: " +
      vexa_core::utils::printable(device->model, true) + " (" + vexa_core::utils::printable(device->serial) + ")\n\n");
  if (dry_run) say("DRY RUN - No changes will be made\n\n");

  // Packages whose change neither reached the wanted state nor was replaced by a fallback, once
  // each, in command-line order.
  std::vector<std::string> unchanged;
  for (const auto& name : packages) {
    auto state = vexa_core::adb::package_state(device->serial, name, user.id);
    if (!state) return std::unexpected("Package not found on device");
    say("  " + name + " (" + std::string(vexa_core::adb::display_text(*state)) + ")\n");
    if (*state == target) {
      say("    → Already in target state, skipping\n\n");
      continue;
    }
    const lists::Package* entry = lists::find_package(debloat, name);
    if (entry != nullptr && entry->removal == lists::Removal::Unsafe)
      say("    ⚠ WARNING: This package is marked as UNSAFE to remove!\n");
    const sync::DevicePackage package = device_package(name, *state, entry);
    const auto lines = sync::request_builder(package, target, user, *device);
    if (dry_run) {
      for (const auto& line : lines) say("    Would run: " + line + "\n");
    } else {
      auto outcome = apply_and_report(name, target, package, user, *device, lines, "    ");
      if (!outcome) return std::unexpected(std::move(outcome.error()));
      if (*outcome == ChangeOutcome::Failed && std::find(unchanged.begin(), unchanged.end(), name) == unchanged.end())
        unchanged.push_back(name);
    }
    say("\n");
  }

  if (dry_run) {
    say("Dry run completed. No changes were made.\n");
    return {};
  }
  if (!unchanged.empty()) {
    std::string names;
    for (const auto& n : unchanged) names += (names.empty() ? "" : ", ") + n;
    return std::unexpected(std::to_string(unchanged.size()) + " package(s) could not be changed: " + names);
  }
  say("Operation completed successfully.\n");
  return {};
}

}  // namespace vexa_cli
