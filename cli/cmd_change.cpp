// The uninstall, enable and disable commands, and the printing of the core's change steps.
#include <algorithm>
#include <string>

#include "cli/change.hpp"
#include "cli/handlers.hpp"
#include "core/utils/console.hpp"
#include "core/utils/text.hpp"
#include "core/vexa_lists/loader.hpp"

namespace vexa_cli {
namespace {

namespace console = vexa_core::console;
namespace sync = vexa_core::sync;
namespace journal = vexa_core::journal;
namespace lists = vexa_core::vexa_lists;
using vexa_core::adb::PackageState;

// Progress lines appear as each step ends, not when the command does.
void say(std::string_view line) {
  console::out(line);
  console::flush();
}

std::string state_text(PackageState state) { return std::string(vexa_core::adb::display_text(state)); }

void print_step(const sync::ChangeStep& step, const std::string& in) {
  using Kind = sync::ChangeStep::Kind;
  switch (step.kind) {
    case Kind::Ran:
      say(in + "✓ " + step.text + "\n");
      break;
    case Kind::VerificationFailed:
      say(in + "⚠ Package state verification failed: expected " + state_text(step.expected) + ", got " +
          state_text(step.got) + "\n");
      break;
    case Kind::Fallback:
      say(in + "↻ Fallback: " + step.text + "\n");
      break;
    case Kind::NoFallback:
      say(in + "✗ No fallback available\n");
      break;
    case Kind::CrossUser:
      say(in + "ℹ " + step.text + "\n");
      break;
  }
}

// The message of a change that stopped; with nothing unchanged it names the packages left so.
std::expected<void, std::string> summary(bool dry_run, const std::vector<std::string>& unchanged) {
  if (dry_run) {
    say("Dry run completed. No changes were made.\n");
    return {};
  }
  if (!unchanged.empty()) {
    std::string names;
    for (const auto& n : unchanged) names += (names.empty() ? "" : ", ") + vexa_core::utils::printable(n);
    return std::unexpected(std::to_string(unchanged.size()) + " package(s) could not be changed: " + names);
  }
  say("Operation completed successfully.\n");
  return {};
}

void note_unchanged(std::vector<std::string>& unchanged, const std::string& name) {
  if (std::find(unchanged.begin(), unchanged.end(), name) == unchanged.end()) unchanged.push_back(name);
}

}  // namespace

std::expected<sync::ChangeOutcome, std::string> apply_and_report(sync::ChangeBatch& batch,
                                                                 const sync::PlannedChange& change,
                                                                 std::string_view indent) {
  const std::string in(indent);
  auto outcome = batch.apply(change, [&in](const sync::ChangeStep& step) { print_step(step, in); });
  if (outcome) return *outcome;
  const sync::ChangeError& e = outcome.error();
  if (e.kind == sync::ChangeError::Kind::LineFailed)
    return std::unexpected(in + "✗ Failed to execute `" + e.line + "`: " + e.message);
  return std::unexpected(e.message);
}

std::expected<journal::Journal, std::string> open_journal() {
  auto opened = journal::Journal::open_default();
  if (!opened) return std::unexpected(sync::journal_refusal(opened.error()));
  return std::move(*opened);
}

std::expected<std::vector<journal::Record>, std::string> read_journal() {
  auto path = journal::default_path();
  if (!path) return std::vector<journal::Record>{};
  auto read = journal::read(*path);
  if (!read) return std::unexpected(read.error());
  if (read->skipped > 0)
    console::err("Warning: skipped " + std::to_string(read->skipped) + " unreadable line(s) of the change journal " +
                 path->string() + "\n");
  return std::move(read->records);
}

std::expected<void, std::string> run_targets(sync::ChangeBatch& batch, const std::vector<TargetItem>& items,
                                             bool dry_run) {
  std::vector<std::string> unchanged;
  bool gap = false;  // one-line reports wait for an empty line before the summary
  for (const auto& item : items) {
    // Undo's names come from a file anyone can edit: shown as history shows them.
    const std::string shown = vexa_core::utils::printable(item.package);
    auto plan = batch.plan(item.package, item.target);
    if (!plan) {
      say("  " + shown + ": not on the device, skipped\n");
      gap = true;
      continue;
    }
    if (plan->already_there()) {
      say("  " + shown + ": already " + state_text(item.target) + ", skipped\n");
      gap = true;
      continue;
    }
    gap = false;
    say("  " + shown + " (" + state_text(plan->package.state) + " → " + state_text(item.target) + ")\n");
    if (item.outcome_unknown)
      say("    ℹ The journal does not say how this change ended; the state above is the device's\n");
    if (plan->unsafe) say("    ⚠ WARNING: This package is marked as UNSAFE to remove!\n");
    // A package is disabled for a user it is installed for: an uninstalled one is restored first.
    const bool restore_first =
        item.target == PackageState::Disabled && plan->package.state == PackageState::Uninstalled;
    if (dry_run) {
      if (restore_first) {
        auto restore = batch.plan(item.package, PackageState::Enabled);
        if (restore)
          for (const auto& line : restore->lines) say("    Would run: " + line + "\n");
      }
      for (const auto& line : plan->lines) say("    Would run: " + line + "\n");
    } else {
      if (restore_first) {
        auto restore = batch.plan(item.package, PackageState::Enabled);
        if (!restore) return std::unexpected(std::move(restore.error()));
        auto restored = apply_and_report(batch, *restore, "    ");
        if (!restored) return std::unexpected(std::move(restored.error()));
        auto again = batch.plan(item.package, item.target);
        if (!again) return std::unexpected(std::move(again.error()));
        plan = std::move(again);
      }
      auto outcome = plan->already_there()
                         ? std::expected<sync::ChangeOutcome, std::string>(sync::ChangeOutcome::Changed)
                         : apply_and_report(batch, *plan, "    ");
      if (!outcome) return std::unexpected(std::move(outcome.error()));
      if (*outcome == sync::ChangeOutcome::Failed) note_unchanged(unchanged, item.package);
    }
    say("\n");
  }
  if (gap) say("\n");
  return summary(dry_run, unchanged);
}

CmdResult cmd_change(std::vector<std::string> packages, OptText device_serial, OptUser user_id, bool dry_run,
                     PackageState target, std::string_view verb, sync::AppData data) {
  if (packages.empty()) return std::unexpected("No packages specified");
  // Checked before any device is contacted: vexa does not change a phone it cannot record.
  std::optional<journal::Journal> journal;
  if (!dry_run) {
    auto opened = open_journal();
    if (!opened) return std::unexpected(std::move(opened.error()));
    journal = std::move(*opened);
  }
  auto device = select_device(device_serial);
  if (!device) return std::unexpected(std::move(device.error()));
  if (auto refused = sync::unknown_version_refusal(*device)) return std::unexpected(std::move(*refused));
  const sync::DeviceUser user = sync::user_for_id(*device, user_id.value_or(0));
  const lists::DebloatLists debloat = lists::load_debloat_lists(false).lists;

  say(std::string(verb) + " " + std::to_string(packages.size()) +
      " package(s) on: " + vexa_core::utils::printable(device->model, true) + " (" +
      vexa_core::utils::printable_serial(device->serial) + ")\n\n");
  if (dry_run) say("DRY RUN - No changes will be made\n\n");

  sync::ChangeBatch batch(*device, user, debloat, journal ? &*journal : nullptr,
                          {std::string(journal::action_word(target)), std::nullopt});
  // Packages whose change neither reached the wanted state nor was replaced by a fallback, once
  // each, in command-line order.
  std::vector<std::string> unchanged;
  for (const auto& name : packages) {
    auto plan = batch.plan(name, target, data);
    if (!plan) return std::unexpected(std::move(plan.error()));
    say("  " + name + " (" + state_text(plan->package.state) + ")\n");
    if (plan->already_there()) {
      say("    → Already in target state, skipping\n\n");
      continue;
    }
    if (plan->unsafe) say("    ⚠ WARNING: This package is marked as UNSAFE to remove!\n");
    if (plan->clears_data) say("    ⚠ The app's data will be erased; undo and enable cannot bring it back\n");
    if (dry_run) {
      for (const auto& line : plan->lines) say("    Would run: " + line + "\n");
    } else {
      auto outcome = apply_and_report(batch, *plan, "    ");
      if (!outcome) return std::unexpected(std::move(outcome.error()));
      if (*outcome == sync::ChangeOutcome::Failed) note_unchanged(unchanged, name);
    }
    say("\n");
  }
  return summary(dry_run, unchanged);
}

}  // namespace vexa_cli
