// The history and undo commands: the change journal shown, and its most recent batch reverted.
#include <set>
#include <string>

#include "cli/change.hpp"
#include "cli/fleet.hpp"
#include "cli/handlers.hpp"
#include "core/journal/batches.hpp"
#include "core/utils/console.hpp"
#include "core/utils/fs.hpp"
#include "core/utils/json_writer.hpp"
#include "core/utils/text.hpp"
#include "core/vexa_lists/loader.hpp"

namespace vexa_cli {
namespace {

namespace console = vexa_core::console;
namespace journal = vexa_core::journal;
namespace sync = vexa_core::sync;
using vexa_core::adb::PackageState;

// Journal texts come from devices and from a file anyone can edit: shown as valid UTF-8, with
// control characters replaced.
using vexa_core::utils::printable;

// Turns the change journal into the history listing and into undo plans. cmd_history reads every
// record, groups the records into batches, narrows them by device serial and count, and prints
// either readable batch blocks or the raw records of the kept batches as one JSON array. For undo,
// cmd_undo and fleet_undo first check that the journal opens, unless dry-running. undo_on then
// takes the per-device lock and lets plan_undo pick the batch and its package targets. It hands
// them to a ChangeBatch tagged as an undo of that batch, so the undo is itself journaled.
std::string first_line(std::string_view text) { return printable(vexa_core::utils::first_line(text)); }

// An absent state prints as "?", so the before → after column always has both sides.
std::string state_text(const std::optional<PackageState>& state) {
  return state ? std::string(vexa_core::adb::display_text(*state)) : std::string("?");
}

// Unjudged changes say only "outcome unknown" and drop any message. Judged ones turn "changed" and
// "unchanged" into "done" and "not changed" and show any other word as stored. A non-empty message
// adds only its first line: outcome "failed" with message "Error\nat x" gives "failed: Error".
std::string outcome_text(const journal::PackageChange& c) {
  if (!c.judged) return "outcome unknown";
  const std::string outcome = c.outcome ? printable(*c.outcome) : std::string("?");
  std::string text = outcome == "changed"     ? std::string("done")
                     : outcome == "unchanged" ? std::string("not changed")
                                              : outcome;
  if (c.message && !c.message->empty()) text += ": " + first_line(*c.message);
  return text;
}

// One header line per batch, with " of batch X" when it undoes another, then one indented line per
// change. Model, serial and user belong to the batch, so they repeat on every change line. The
// after state shows "?" for unjudged changes even when one was stored.
std::string batch_lines(const journal::Batch& b) {
  std::string text = "Batch " + printable(b.id) + ": " + printable(b.command);
  if (b.undoes) text += " of batch " + printable(*b.undoes);
  text += "\n";
  for (const auto& c : b.changes) {
    text += "  " + printable(c.time) + "  " + printable(b.model) + " (" + printable(b.serial) + ")  user " +
            std::to_string(b.user) + "  " + std::string(journal::action_word(c.action)) + "  " + printable(c.package) +
            "  " + state_text(c.before) + " → " + (c.judged ? state_text(c.after) : std::string("?")) + "  " +
            outcome_text(c) + (c.data_cleared ? "  app data erased" : "") + "\n";
  }
  return text;
}

}  // namespace

// With --json, the records of the kept batches are written in journal order, and an empty
// selection still prints an empty array rather than the no-changes message. Text mode separates
// batch blocks with a blank line.
CmdResult cmd_history(OptText device, std::optional<unsigned> limit, bool json) {
  auto records = read_journal();
  if (!records) return std::unexpected(records.error());
  std::vector<journal::Batch> batches = journal::group_batches(*records);
  if (device) {
    // The device option is turned into serial text the same way as the stored serials, and only
    // exact matches are kept.
    const std::string wanted = vexa_core::utils::serial_text(*device);
    std::erase_if(batches, [&](const journal::Batch& b) { return b.serial != wanted; });
  }
  // Keeps the last limit batches of the grouped order: with 5 batches and limit 2, the first 3 are
  // erased. A limit of 0 erases them all and leads to the no-changes message.
  if (limit && batches.size() > *limit) batches.erase(batches.begin(), batches.end() - *limit);

  if (json) {
    // The views point into the ids held by batches, which lives until the end of the function.
    std::set<std::string_view> kept;
    for (const auto& b : batches) kept.insert(b.id);
    vexa_core::utils::JsonWriter w;
    w.begin_array();
    for (const auto& r : *records)
      if (kept.contains(r.batch)) journal::write_record(w, r);
    w.end_array();
    console::out(w.take() + "\n");
    return {};
  }
  if (batches.empty()) {
    console::out(device ? "No changes recorded for device " + printable(*device) + ".\n"
                        : std::string("No changes recorded.\n"));
    return {};
  }
  std::string text;
  for (const auto& b : batches) text += (text.empty() ? "" : "\n") + batch_lines(b);
  console::out(text);
  return {};
}

// The batch is chosen by device serial, user and optional id, and a failure message from that
// choice is passed on unchanged.
std::expected<UndoPlan, std::string> plan_undo(const sync::Device& device, OptUser user, const OptText& batch_id) {
  auto records = read_journal();
  if (!records) return std::unexpected(records.error());
  const std::vector<journal::Batch> batches = journal::group_batches(*records);
  auto chosen = journal::choose_undo_batch(batches, vexa_core::utils::serial_text(device.serial), user, batch_id);
  if (!chosen) return std::unexpected(chosen.error());
  UndoPlan plan{**chosen, {}};
  // A named batch is undone whole; the most recent one resumes where an earlier undo stopped.
  const auto settled = batch_id ? std::vector<std::string>{} : journal::settled_packages(batches, plan.batch);
  // Each undo item carries its package, the state to restore and whether the outcome was unknown
  // into the plan.
  for (const auto& item : journal::undo_items(plan.batch, settled))
    plan.items.push_back({item.package, item.target, item.outcome_unknown});
  return plan;
}

CmdResult undo_on(const sync::Device& device, OptUser user, bool dry_run, const OptText& batch_id,
                  const vexa_core::vexa_lists::DebloatLists& lists, DeviceReport* tally) {
  // A dry run opens no journal, so it also takes no lock and records nothing.
  std::optional<journal::Journal> log;
  if (!dry_run) {
    auto opened = open_journal();
    if (!opened) return std::unexpected(opened.error());
    log = std::move(*opened);
  }
  // Held from choosing the batch to its last record: a second undo of this device waits, then
  // finds the batch undone (or, when this one was killed, resumes it).
  std::optional<vexa_core::utils::FileLock> lock;
  // The lock is taken before plan_undo reads the journal, so choosing the batch and finding
  // settled packages see every record an earlier undo of this device wrote.
  if (log) lock.emplace(journal::device_lock_path(log->file(), vexa_core::utils::serial_text(device.serial)));
  auto planned = plan_undo(device, user, batch_id);
  if (!planned) return std::unexpected(planned.error());
  const journal::Batch& batch = planned->batch;
  const std::vector<TargetItem>& items = planned->items;
  // Checked after planning, so a bad batch id or an empty journal is reported ahead of the version
  // refusal.
  if (auto refused = sync::unknown_version_refusal(device)) return std::unexpected(*refused);

  console::out("Undoing batch " + printable(batch.id) + " (" + printable(batch.command) + ", " +
               std::to_string(items.size()) + " package(s), user " + std::to_string(batch.user) + ") on: " +
               printable(device.model, true) + " (" + vexa_core::utils::printable_serial(device.serial) + ")\n\n");
  if (dry_run) console::out("DRY RUN - No changes will be made\n\n");
  // The changes run as the batch's recorded user; the user option only narrows which batch is
  // chosen.
  const sync::DeviceUser batch_user = sync::user_for_id(device, batch.user);
  // The tag records the command as "undo" together with the id of the undone batch.
  sync::ChangeBatch changes(device, batch_user, lists, log ? &*log : nullptr, {"undo", batch.id, true});
  return run_targets(changes, items, dry_run, tally);
}

CmdResult fleet_undo(const Undo& args) {
  // Fails once for the whole fleet, before any device is contacted, when the journal can't be
  // opened; each device then opens its own journal inside undo_on.
  if (!args.dry_run) {
    if (auto opened = open_journal(); !opened) return std::unexpected(opened.error());
  }
  return run_fleet("undo", args.device, args.all_devices, args.json,
                   [&](const sync::Device& device, DeviceReport& report, const std::vector<std::string>&) {
                     // The debloat lists are loaded again for every device in the fleet.
                     const auto lists = vexa_core::vexa_lists::load_debloat_lists(false).lists;
                     return undo_on(device, args.user, args.dry_run, args.batch, lists, &report);
                   });
}

CmdResult cmd_undo(OptText device, OptUser user, bool dry_run, OptText batch) {
  // Checked before any device is contacted: vexa does not change a phone it cannot record.
  if (!dry_run) {
    if (auto opened = open_journal(); !opened) return std::unexpected(opened.error());
  }
  auto selected = select_device(device);
  if (!selected) return std::unexpected(selected.error());
  const auto lists = vexa_core::vexa_lists::load_debloat_lists(false).lists;
  // No tally is passed, because a single-device undo has no fleet report to fill.
  return undo_on(*selected, user, dry_run, batch, lists);
}

}  // namespace vexa_cli
