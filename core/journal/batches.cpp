// Grouping journal records into batches, and choosing the batch to undo.
#include "core/journal/batches.hpp"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

namespace vexa_core::journal {

// Batches come out in the order of their first record, and a batch's changes in the order of each
// package's first record. The first record of a batch id fixes the batch's id, time, command,
// undoes, serial, model and user. For example, a "before" and an "after" record of batch X for
// package p give one batch holding one judged change.
std::vector<Batch> group_batches(const std::vector<Record>& records) {
  std::vector<Batch> batches;
  // Batch id to batch, and per batch package name to change: one lookup per record, so a batch
  // of many packages groups in linear time. The keys point into `records`, which outlive this.
  std::unordered_map<std::string_view, std::size_t> index;
  std::vector<std::unordered_map<std::string_view, std::size_t>> packages;
  for (const auto& r : records) {
    auto [it, fresh] = index.try_emplace(r.batch, batches.size());
    if (fresh) {
      Batch b;
      b.id = r.batch;
      b.time = r.time;
      b.command = r.command;
      b.undoes = r.undoes;
      b.serial = r.serial;
      b.model = r.model;
      b.user = r.user;
      batches.push_back(std::move(b));
      packages.emplace_back();
    }
    Batch& b = batches[it->second];
    // A record naming another serial or user leaves the batch on its first pair and adds each
    // distinct other pair once to also_on, which mixed_refusal later turns into a refusal.
    if (r.serial != b.serial || r.user != b.user) {
      std::string other = r.serial + " user " + std::to_string(r.user);
      if (std::find(b.also_on.begin(), b.also_on.end(), other) == b.also_on.end()) b.also_on.push_back(other);
    }
    // The first record of a package fixes its time and before state; later records only overwrite
    // action and the "after" fields.
    auto [at, new_package] = packages[it->second].try_emplace(r.package, b.changes.size());
    if (new_package) {
      PackageChange c;
      c.time = r.time;
      c.package = r.package;
      c.action = r.action;
      c.before = r.before;
      b.changes.push_back(std::move(c));
    }
    PackageChange& change = b.changes[at->second];
    // A package brought back in two steps (restored, then disabled) shows the last step's action.
    change.action = r.action;
    // Once any "before" record's line starts with "pm clear ", data_cleared stays set for that
    // package.
    if (r.phase == Phase::Before && r.line && r.line->starts_with(kClearDataAction)) change.data_cleared = true;
    // When a package has several "after" records, the last one's outcome, message and state win.
    if (r.phase == Phase::After) {
      change.judged = true;
      change.outcome = r.outcome;
      change.message = r.message;
      change.after = r.after;
    }
  }
  return batches;
}

// Looks at every batch whose undoes names this batch. A package may be listed once per undo that
// settled it; undo_items only tests membership.
std::vector<std::string> settled_packages(const std::vector<Batch>& batches, const Batch& batch) {
  std::unordered_map<std::string_view, adb::PackageState> wanted;
  for (const auto& c : batch.changes)
    if (c.before) wanted.emplace(c.package, *c.before);
  std::vector<std::string> settled;
  for (const auto& undo : batches) {
    if (undo.undoes != batch.id) continue;
    for (const auto& c : undo.changes) {
      auto w = wanted.find(c.package);
      // A change with no "after" record, such as one from an undo cut short, settles nothing, so
      // its package is offered again.
      if (w == wanted.end() || !c.judged) continue;
      if (c.outcome == kSkipped || c.after == w->second) settled.push_back(c.package);
    }
  }
  return settled;
}

namespace {

std::optional<std::string> mixed_refusal(const Batch& b) {
  if (b.also_on.empty()) return std::nullopt;
  return "Batch " + b.id + " names more than one device or user (" + b.serial + " user " + std::to_string(b.user) +
         " and " + b.also_on.front() + "), so it cannot be undone as one; the change journal may be damaged";
}

}  // namespace

// A named batch is returned even when it is itself an undo or already wholly undone, as long as
// its device and user match and its records are not mixed. The pointer points into batches.
std::expected<const Batch*, std::string> choose_undo_batch(const std::vector<Batch>& batches, std::string_view serial,
                                                           std::optional<std::uint16_t> user,
                                                           const std::optional<std::string>& batch_id) {
  if (batch_id) {
    auto it = std::find_if(batches.begin(), batches.end(), [&](const Batch& b) { return b.id == *batch_id; });
    if (it == batches.end()) return std::unexpected("No batch " + *batch_id + " in the change journal");
    if (it->serial != serial)
      return std::unexpected("Batch " + it->id + " was recorded on device " + it->serial + " (" + it->model +
                             "), not on " + std::string(serial) + "; connect that device or choose it with --device");
    if (user && it->user != *user)
      return std::unexpected("Batch " + it->id + " was recorded for user " + std::to_string(it->user) + ", not user " +
                             std::to_string(*user));
    if (auto refused = mixed_refusal(*it)) return std::unexpected(*refused);
    return &*it;
  }
  for (auto it = batches.rbegin(); it != batches.rend(); ++it) {
    // Undo batches are passed over, so a second undo reaches the next older batch instead of
    // reverting the first undo.
    if (it->serial != serial || it->undoes) continue;
    if (user && it->user != *user) continue;
    // A batch is skipped only when nothing is left to revert; a partly undone batch is chosen
    // again and resumed.
    if (undo_items(*it, settled_packages(batches, *it)).empty()) continue;
    // A mixed batch that is the newest candidate stops the search with an error; older batches are
    // not tried.
    if (auto refused = mixed_refusal(*it)) return std::unexpected(*refused);
    return &*it;
  }
  std::string where = "device " + std::string(serial);
  if (user) where += " for user " + std::to_string(*user);
  return std::unexpected("Nothing to undo on " + where +
                         ": the change journal holds no change there that is not undone");
}

// Walks the changes newest first, so the last change is reverted first. Changes with no recorded
// "before" state, or with All, have no target and are left out.
std::vector<UndoItem> undo_items(const Batch& batch, const std::vector<std::string>& settled) {
  std::vector<UndoItem> items;
  for (auto it = batch.changes.rbegin(); it != batch.changes.rend(); ++it) {
    if (!it->before || *it->before == adb::PackageState::All) continue;
    if (std::find(settled.begin(), settled.end(), it->package) != settled.end()) continue;
    items.push_back({it->package, *it->before, !it->judged});
  }
  return items;
}

}  // namespace vexa_core::journal
