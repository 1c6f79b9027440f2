// The journal read as batches of package changes: what history shows and what undo reverts.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/journal/journal.hpp"

namespace vexa_core::journal {

// One package's change within a batch: its first "before" record and its last "after" record.
struct PackageChange {
  std::string time;  // of the first record
  std::string package;
  adb::PackageState action = adb::PackageState::Enabled;
  std::optional<adb::PackageState> before;
  bool judged = false;  // an "after" record exists; without one the outcome is unknown
  std::optional<std::string> outcome;
  std::optional<std::string> message;
  std::optional<adb::PackageState> after;
  bool data_cleared = false;  // a line that erases the app's data was sent
};

// The start of a recorded line that erases an app's data.
inline constexpr std::string_view kClearDataAction = "pm clear ";

struct Batch {
  std::string id;
  std::string time;  // of the first record
  std::string command;
  std::optional<std::string> undoes;
  std::string serial;
  std::string model;
  std::uint16_t user = 0;
  std::vector<PackageChange> changes;  // in the order they were made
  // Other device and user pairs its records name ("SERIAL user N"): a damaged or hand-made batch.
  std::vector<std::string> also_on;
};

// The batches in the order of their first record.
std::vector<Batch> group_batches(const std::vector<Record>& records);

// One package to bring back to its recorded state.
struct UndoItem {
  std::string package;
  adb::PackageState target = adb::PackageState::Enabled;
  bool outcome_unknown = false;
};

// The outcome an undo records for a package it found already in its state, or gone: nothing was
// sent, and nothing is left to undo for it.
inline constexpr std::string_view kSkipped = "skipped";

// The packages of a batch that its undos have settled: brought back to the recorded state, or
// found there already (or gone) by an undo that recorded so.
std::vector<std::string> settled_packages(const std::vector<Batch>& batches, const Batch& batch);

// The batch that undo reverts on the device with that serial: the named one, else the most recent
// batch there that is not an undo and not wholly undone (for that user when one is given); an undo
// that was cut short leaves its batch to be resumed. The error says why there is none, names the
// device and user a named batch belongs to, or refuses a batch whose records name two of them.
std::expected<const Batch*, std::string> choose_undo_batch(const std::vector<Batch>& batches, std::string_view serial,
                                                           std::optional<std::uint16_t> user,
                                                           const std::optional<std::string>& batch_id);

// What undoing the batch means, last change first, leaving out what earlier undos settled.
std::vector<UndoItem> undo_items(const Batch& batch, const std::vector<std::string>& settled = {});

}  // namespace vexa_core::journal
