// Fuzz target of the journal reader: any text read as journal lines, the records written back,
// grouped into batches and chosen from for undo.
#include <optional>
#include <string>
#include <vector>

#include "core/journal/batches.hpp"
#include "core/journal/journal.hpp"
#include "core/utils/text.hpp"
#include "tests/fuzz/fuzz_support.hpp"

using namespace vexa_core;

namespace {

bool same(const journal::Record& a, const journal::Record& b) {
  return a.time == b.time && a.batch == b.batch && a.command == b.command && a.undoes == b.undoes &&
         a.serial == b.serial && a.model == b.model && a.user == b.user && a.package == b.package &&
         a.before == b.before && a.action == b.action && a.phase == b.phase && a.step == b.step && a.line == b.line &&
         a.outcome == b.outcome && a.message == b.message && a.after == b.after;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = vexa_fuzz::as_text(data, size);
  std::vector<journal::Record> records;
  utils::for_each_line(text, [&](std::string_view line) {
    auto record = journal::parse_line(line);
    if (!record) return;
    // A written record reads back as the same record, and its line is one line.
    const std::string written = journal::to_json_line(*record);
    vexa_fuzz::check(written.find('\n') == std::string::npos, "a written record spans two lines", written);
    auto back = journal::parse_line(written);
    vexa_fuzz::check(back.has_value(), "a written record does not read back", written);
    vexa_fuzz::check(same(*record, *back), "a written record reads back as another record", written);
    records.push_back(std::move(*record));
  });

  const auto batches = journal::group_batches(records);
  std::size_t changes = 0;
  for (const auto& b : batches) changes += b.changes.size();
  vexa_fuzz::check(changes <= records.size(), "more package changes than records");

  // Undo never picks another device's batch, nor another user's when a user is named: for every
  // serial and user in the journal, with and without a named batch.
  for (const auto& r : records) {
    for (const std::optional<std::uint16_t> user : {std::optional<std::uint16_t>(), std::optional(r.user)}) {
      for (const std::optional<std::string> named : {std::optional<std::string>(), std::optional(r.batch)}) {
        auto chosen = journal::choose_undo_batch(batches, r.serial, user, named);
        if (!chosen) continue;
        vexa_fuzz::check((*chosen)->serial == r.serial, "undo picked another device's batch", r.serial);
        vexa_fuzz::check(!user || (*chosen)->user == *user, "undo picked another user's batch", r.serial);
        if (named) vexa_fuzz::check((*chosen)->id == *named, "undo picked another batch than the one named");
        if (!named) vexa_fuzz::check(!(*chosen)->undoes, "undo picked an undo by itself");
        for (const auto& item : journal::undo_items(**chosen))
          vexa_fuzz::check(item.target != adb::PackageState::All, "undo aims at no state", item.package);
      }
    }
  }
  return 0;
}
