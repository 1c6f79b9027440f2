// The uninstall, enable and disable commands, and the printing of the core's change steps.
#include <algorithm>
#include <string>

#include "cli/change.hpp"
#include "cli/fleet.hpp"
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
  // Flushing after every line makes each step visible while slow device commands are still
  // running.
  console::out(line);
  console::flush();
}

// Copied into a std::string so it can be joined with + in the messages.
std::string state_text(PackageState state) { return std::string(vexa_core::adb::display_text(state)); }

// Prints one line per step, each prefixed with in. AlreadyDone shows the expected state together
// with the device's answer taken from step.text.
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
    case Kind::AlreadyDone:
      say(in + "✓ Already " + state_text(step.expected) + " (the device answered: " + step.text + ")\n");
      break;
  }
}

// The message of a change that stopped; with nothing unchanged it names the packages left so.
std::expected<void, std::string> summary(bool dry_run, const std::vector<std::string>& unchanged) {
  // A dry run always succeeds, even if some packages were noted as unchanged.
  if (dry_run) {
    say("Dry run completed. No changes were made.\n");
    return {};
  }
  // For example, unchanged {a, b} gives the error "2 package(s) could not be changed: a, b".
  if (!unchanged.empty()) {
    std::string names;
    for (const auto& n : unchanged) names += (names.empty() ? "" : ", ") + vexa_core::utils::printable(n);
    return std::unexpected(std::to_string(unchanged.size()) + " package(s) could not be changed: " + names);
  }
  say("Operation completed successfully.\n");
  return {};
}

// The lines after the first get `in` in front, so a message of several lines stays in its block.
std::string indented(std::string_view text, std::string_view in) {
  // For example, "x\ny" with "  " becomes "x\n  y". A trailing newline leaves in at the very end.
  std::string result;
  for (char c : text) {
    result += c;
    if (c == '\n') result += in;
  }
  return result;
}

void note_unchanged(std::vector<std::string>& unchanged, const std::string& name) {
  // The linear search keeps first-seen order and never adds a name twice.
  if (std::find(unchanged.begin(), unchanged.end(), name) == unchanged.end()) unchanged.push_back(name);
}

}  // namespace

std::expected<sync::ChangeOutcome, std::string> apply_and_report(sync::ChangeBatch& batch,
                                                                 const sync::PlannedChange& change,
                                                                 std::string_view indent) {
  const std::string in(indent);
  // Steps are printed as the batch reports them, before the outcome is known.
  auto outcome = batch.apply(change, [&in](const sync::ChangeStep& step) { print_step(step, in); });
  // A Failed outcome is still returned as a value; only a ChangeError becomes an error.
  if (outcome) return *outcome;
  const sync::ChangeError& e = outcome.error();
  // A failed command line gets the indent and the exact line that failed; any other error returns
  // its message without the indent.
  if (e.kind == sync::ChangeError::Kind::LineFailed)
    return std::unexpected(in + "✗ Failed to execute `" + e.line + "`: " + e.message);
  return std::unexpected(e.message);
}

std::expected<journal::Journal, std::string> open_journal() {
  auto opened = journal::Journal::open_default();
  // journal_refusal turns the open error into the text shown to the user.
  if (!opened) return std::unexpected(sync::journal_refusal(opened.error()));
  return std::move(*opened);
}

std::expected<std::vector<journal::Record>, std::string> read_journal() {
  auto path = journal::default_path();
  // Having no default path yields an empty history, not an error.
  if (!path) return std::vector<journal::Record>{};
  auto read = journal::read(*path);
  if (!read) return std::unexpected(read.error());
  // Unreadable lines are only counted and reported on stderr; the readable records are still
  // returned.
  if (read->skipped > 0)
    console::err("Warning: skipped " + std::to_string(read->skipped) + " unreadable line(s) of the change journal " +
                 path->string() + "\n");
  return std::move(read->records);
}

std::expected<void, std::string> run_targets(sync::ChangeBatch& batch, const std::vector<TargetItem>& items,
                                             bool dry_run, DeviceReport* tally) {
  DeviceReport ignored;
  // Without a tally, the counts go into a local that is discarded, and apply_all gets an empty
  // progress sink.
  DeviceReport& count = tally ? *tally : ignored;
  std::vector<sync::BatchItem> wanted;
  wanted.reserve(items.size());
  for (const auto& item : items) wanted.push_back({item.package, item.target});
  const sync::BatchResults results = batch.apply_all(wanted, dry_run, tally ? tally->progress : sync::ProgressSink{});

  std::vector<std::string> unchanged;  // not brought to their state, in item order
  std::vector<std::string> unknown;    // sent, but the answer never came back
  bool gap = false;                    // one-line reports wait for an empty line before the summary
  // Results are matched to items by index, so results.items is read in the same order as items.
  for (std::size_t i = 0; i < results.items.size(); ++i) {
    const sync::ItemResult& r = results.items[i];
    const TargetItem& item = items[i];
    // Undo's names come from a file anyone can edit: shown as history shows them.
    const std::string shown = vexa_core::utils::printable(item.package);
    using Kind = sync::ItemResult::Kind;
    // Skipped packages print one line each and set gap, so an empty line separates them from the
    // summary.
    if (r.kind == Kind::NotOnDevice) {
      ++count.skipped;
      say("  " + shown + ": not on the device, skipped\n");
      gap = true;
      continue;
    }
    if (r.kind == Kind::AlreadyThere) {
      ++count.skipped;
      say("  " + shown + ": already " + state_text(item.target) + ", skipped\n");
      gap = true;
      continue;
    }
    // A batch that had to stop leaves the packages after that point without an end.
    if (r.kind == Kind::Done && !r.outcome && !r.error) continue;
    gap = false;
    say("  " + shown + " (" + state_text(r.package.state) + " → " + state_text(item.target) + ")\n");
    if (item.outcome_unknown)
      say("    ℹ The journal does not say how this change ended; the state above is the device's\n");
    if (r.unsafe) say("    ⚠ WARNING: This package is marked as UNSAFE to remove!\n");
    for (const auto& line : r.lines) say("    Would run: " + line + "\n");
    for (const auto& step : r.steps) print_step(step, "    ");
    // NotSent, Unknown, any error, or a Failed outcome count as failed; otherwise the package
    // counts as changed.
    const bool failed =
        r.kind == Kind::NotSent || r.kind == Kind::Unknown || r.error || r.outcome == sync::ChangeOutcome::Failed;
    // Planned results, the dry-run case, are printed but not counted.
    if (r.kind != Kind::Planned) ++(failed ? count.failed : count.changed);
    if (r.kind == Kind::NotSent) {
      say("    ✗ Not sent: the link to the device was lost before this package's turn\n");
      note_unchanged(unchanged, item.package);
    } else if (r.kind == Kind::Unknown) {
      say("    ⚠ Outcome unknown: the device's answer did not come back; " +
          (r.now ? "it now reports " + state_text(*r.now) : std::string("the device could not be asked again")) + "\n");
      unknown.push_back(item.package);
    } else if (r.error) {
      const std::string text = r.error->kind == sync::ChangeError::Kind::LineFailed
                                   ? "✗ Failed to execute `" + r.error->line + "`: " + r.error->message
                                   : "✗ " + r.error->message;
      say("    " + indented(text, "      ") + "\n");
      note_unchanged(unchanged, item.package);
    } else if (r.outcome == sync::ChangeOutcome::Failed) {
      note_unchanged(unchanged, item.package);
    }
    say("\n");
  }
  // A fatal error is returned after every item has been printed, and it takes priority over the
  // unknown and unchanged reports.
  if (results.fatal) return std::unexpected(*results.fatal);
  if (gap) say("\n");
  // Packages with an unknown outcome end the command with this error instead of the normal
  // summary.
  if (!unknown.empty()) {
    std::string names;
    for (const auto& n : unknown) names += (names.empty() ? "" : ", ") + n;
    return std::unexpected("The link to the device was lost: " + std::to_string(unknown.size()) +
                           " package(s) ended in an unknown way: " + names +
                           " (`vexa history` shows them, `vexa undo` reverts the batch)");
  }
  return summary(dry_run, unchanged);
}

// A dry run opens no journal and passes a null journal on.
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
  return change_on(*device, packages, user_id, dry_run, target, verb, data, journal ? &*journal : nullptr, nullptr);
}

// The journal is opened once up front only to refuse early, before any device is contacted; each
// device then opens its own.
CmdResult fleet_change(const ChangeArgs& args, const ChangeAction& action, sync::AppData data) {
  if (args.packages.empty()) return std::unexpected("No packages specified");
  if (!args.dry_run) {
    if (auto opened = open_journal(); !opened) return std::unexpected(std::move(opened.error()));
  }
  return run_fleet(journal::action_word(action.target), args.device, args.all_devices, args.json,
                   [&](const sync::Device& device, DeviceReport& report, const std::vector<std::string>&) -> CmdResult {
                     std::optional<journal::Journal> log;
                     if (!args.dry_run) {
                       auto opened = open_journal();
                       if (!opened) return std::unexpected(std::move(opened.error()));
                       log = std::move(*opened);
                     }
                     return change_on(device, args.packages, args.user, args.dry_run, action.target, action.verb, data,
                                      log ? &*log : nullptr, &report);
                   });
}

// Each package is planned and then applied in turn. A plan error or an apply error ends the loop
// right away, and the packages after it are not tried. A Failed outcome is noted and the loop
// continues.
CmdResult change_on(const sync::Device& device, const std::vector<std::string>& packages, OptUser user_id, bool dry_run,
                    PackageState target, std::string_view verb, sync::AppData data, journal::Journal* journal,
                    DeviceReport* tally) {
  DeviceReport ignored;
  DeviceReport& count = tally ? *tally : ignored;
  // The version refusal comes before anything is printed or planned.
  if (auto refused = sync::unknown_version_refusal(device)) return std::unexpected(std::move(*refused));
  const sync::DeviceUser user = sync::user_for_id(device, user_id.value_or(0));
  const lists::DebloatLists debloat = lists::load_debloat_lists(false).lists;

  say(std::string(verb) + " " + std::to_string(packages.size()) +
      " package(s) on: " + vexa_core::utils::printable(device.model, true) + " (" +
      vexa_core::utils::printable_serial(device.serial) + ")\n\n");
  if (dry_run) say("DRY RUN - No changes will be made\n\n");

  // journal may be null, as it is for a dry run.
  sync::ChangeBatch batch(device, user, debloat, journal, {std::string(journal::action_word(target)), std::nullopt});
  // Packages whose change neither reached the wanted state nor was replaced by a fallback, once
  // each, in command-line order.
  std::vector<std::string> unchanged;
  for (const auto& name : packages) {
    // Reports how many packages have been handled so far, for example 2 changed plus 1 skipped
    // gives 3 of the total.
    if (count.progress) count.progress({"change", count.changed + count.skipped + count.failed, packages.size()});
    auto plan = batch.plan(name, target, data);
    if (!plan) {
      ++count.failed;
      return std::unexpected(std::move(plan.error()));
    }
    say("  " + name + " (" + state_text(plan->package.state) + ")\n");
    // A package already in the target state counts as skipped, and nothing is sent for it.
    if (plan->already_there()) {
      ++count.skipped;
      say("    → Already in target state, skipping\n\n");
      continue;
    }
    if (plan->unsafe) say("    ⚠ WARNING: This package is marked as UNSAFE to remove!\n");
    if (plan->clears_data) say("    ⚠ The app's data will be erased; undo and enable cannot bring it back\n");
    if (dry_run) {
      for (const auto& line : plan->lines) say("    Would run: " + line + "\n");
    } else {
      auto outcome = apply_and_report(batch, *plan, "    ");
      if (!outcome) {
        ++count.failed;
        return std::unexpected(std::move(outcome.error()));
      }
      if (*outcome == sync::ChangeOutcome::Failed) {
        ++count.failed;
        note_unchanged(unchanged, name);
      } else {
        ++count.changed;
      }
    }
    say("\n");
  }
  return summary(dry_run, unchanged);
}

}  // namespace vexa_cli
