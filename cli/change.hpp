// Printing package changes: the steps of one change, and the runs of undo and apply, over the core's change path.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/cli_command.hpp"
#include "core/adb/packages.hpp"
#include "core/journal/batches.hpp"
#include "core/journal/journal.hpp"
#include "core/sync/change.hpp"

namespace vexa_cli {

// What uninstall, enable and disable ask for, with the verb their progress lines use.
struct ChangeAction {
  vexa_core::adb::PackageState target;
  std::string_view verb;
};
inline constexpr ChangeAction kUninstallAction{vexa_core::adb::PackageState::Uninstalled, "Uninstalling"};
inline constexpr ChangeAction kEnableAction{vexa_core::adb::PackageState::Enabled, "Enabling"};
inline constexpr ChangeAction kDisableAction{vexa_core::adb::PackageState::Disabled, "Disabling"};

// Applies the planned change through the batch, printing every step with `indent` in front. An
// error (a failing command line, the package gone, the journal unwritable) is returned as the
// message to show.
std::expected<vexa_core::sync::ChangeOutcome, std::string> apply_and_report(
    vexa_core::sync::ChangeBatch& batch, const vexa_core::sync::PlannedChange& change, std::string_view indent);

// The journal that real changes are recorded in; the error is the whole refusal message.
std::expected<vexa_core::journal::Journal, std::string> open_journal();

// One package to bring to a state, for undo and apply.
struct TargetItem {
  std::string package;
  vexa_core::adb::PackageState target;
  bool outcome_unknown = false;  // undo: the journal does not say how the change ended
};

// Brings each package to its state on the device, in order, as undo and apply do: packages not on
// the device and packages already there are reported in one line each; the others get the block
// of a change command. Fails like the change commands when a change could not be made.
struct DeviceReport;
std::expected<void, std::string> run_targets(vexa_core::sync::ChangeBatch& batch, const std::vector<TargetItem>& items,
                                             bool dry_run, DeviceReport* tally = nullptr);

// The batch that undo reverts on the device (the named one, else the most recent one there, for
// the user when one is given) and its packages to bring back, last change first.
struct UndoPlan {
  vexa_core::journal::Batch batch;
  std::vector<TargetItem> items;
};
std::expected<UndoPlan, std::string> plan_undo(const vexa_core::sync::Device& device, OptUser user,
                                               const OptText& batch_id);

// Reads the change journal; warns once on standard error when lines had to be skipped.
std::expected<std::vector<vexa_core::journal::Record>, std::string> read_journal();

}  // namespace vexa_cli
