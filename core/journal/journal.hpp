// The change journal: one JSON line per record of every state-changing command sent to a device.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/adb/packages.hpp"

namespace vexa_core::utils {
class JsonWriter;
}

namespace vexa_core::journal {

// "before": a device command line about to be sent. "after": the package change it belongs to was
// judged (its outcome and the state found). A package change with a "before" record and no
// "after" record ended in an unknown way (a crash, a kill, a lost link).
enum class Phase { Before, After };

struct Record {
  std::string time;                   // UTC, ISO 8601, seconds
  std::string batch;                  // shared by the records of one command
  std::string command;                // the command that made the batch: uninstall, enable, disable, undo, apply
  std::optional<std::string> undoes;  // the batch an undo reverts
  std::string serial;
  std::string model;
  std::uint16_t user = 0;
  std::string package;
  std::optional<adb::PackageState> before;                // the state found before the change
  adb::PackageState action = adb::PackageState::Enabled;  // the state wanted
  Phase phase = Phase::Before;
  std::string step;                        // "change" or "fallback" (before records)
  std::optional<std::string> line;         // before records: the exact line sent
  std::optional<std::string> outcome;      // after records: changed, fallback, unchanged or failed
  std::optional<std::string> message;      // after records: the fallback text or the failure
  std::optional<adb::PackageState> after;  // after records: the state found, when it was looked up
};

// "enabled", "disabled", "uninstalled" (All has no word and is never recorded).
std::string_view state_word(adb::PackageState state);
std::optional<adb::PackageState> parse_state_word(std::string_view word);
// The action words: "uninstall", "disable", "enable".
std::string_view action_word(adb::PackageState wanted);

// Writes the record as one JSON object (the form of a journal line).
void write_record(utils::JsonWriter& writer, const Record& record);

// One line of the journal (without its line break).
std::string to_json_line(const Record& record);
// A record read back; nothing for a line that is not a whole, well-formed record.
std::optional<Record> parse_line(std::string_view line);

// The current time as the journal writes it, e.g. "2026-12-14T00:20:00Z".
std::string utc_now();
// A new batch id: the UTC time and a random part, e.g. "20261214-002000-3fa9c1".
std::string new_batch_id();

// "journal.jsonl" in the state folder ("vexa" under the per-user state base), or nothing when that
// base folder is unknown.
std::optional<std::filesystem::path> default_path();

// The lock file that undo holds for one device while it chooses a batch and reverts it, beside the
// journal: two undos of one device never revert the same batch, undos of other devices go on.
std::filesystem::path device_lock_path(const std::filesystem::path& journal_file, std::string_view serial);

// The journal file, ready for appending.
class Journal {
 public:
  // Creates the folder and checks that the file can be appended to; the error says why not.
  static std::expected<Journal, std::string> open(const std::filesystem::path& file);
  static std::expected<Journal, std::string> open_default();

  // Appends one record with a single write, flushed to disk before returning.
  std::expected<void, std::string> append(const Record& record);
  // Appends the records, in order, with a single write (a batch's records of one step).
  std::expected<void, std::string> append_all(std::span<const Record> records);
  const std::filesystem::path& file() const { return file_; }

 private:
  explicit Journal(std::filesystem::path file) : file_(std::move(file)) {}
  std::filesystem::path file_;
};

struct ReadResult {
  std::vector<Record> records;  // in file order
  std::size_t skipped = 0;      // torn or unreadable lines
};

// Reads every record; a missing file holds none. Unreadable lines are counted and skipped.
std::expected<ReadResult, std::string> read(const std::filesystem::path& file);

}  // namespace vexa_core::journal
