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
};

// The batches in the order of their first record.
std::vector<Batch> group_batches(const std::vector<Record>& records);

// One package to bring back to its recorded state.
struct UndoItem {
  std::string package;
  adb::PackageState target = adb::PackageState::Enabled;
  bool outcome_unknown = false;
};

// The batch that undo reverts on the device with that serial: the named one, else the most recent
// batch there that is neither an undo nor undone already (for that user when one is given). The
// error says why there is none, or names the device and user a named batch belongs to.
std::expected<const Batch*, std::string> choose_undo_batch(const std::vector<Batch>& batches, std::string_view serial,
                                                           std::optional<std::uint16_t> user,
                                                           const std::optional<std::string>& batch_id);

// What undoing the batch means, last change first.
std::vector<UndoItem> undo_items(const Batch& batch);

}  // namespace vexa_core::journal
