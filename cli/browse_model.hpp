// The picker of `vexa browse` as a model: packages, filters, search, marks, cursor, scrolling, the
// pending plan and the mode, changed only by keys. Nothing here draws or touches a device.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/term_keys.hpp"
#include "core/adb/packages.hpp"
#include "core/vexa_lists/model.hpp"

namespace vexa_cli::browse {

using vexa_core::adb::PackageState;
using vexa_core::vexa_lists::ListKind;
using vexa_core::vexa_lists::Removal;

// One package of the device for the user, with its list entry (nullptr when unlisted).
struct Row {
  std::string name;
  PackageState state = PackageState::Enabled;
  const vexa_core::vexa_lists::Package* entry = nullptr;
  Removal removal() const { return entry != nullptr ? entry->removal : Removal::Unlisted; }
  ListKind list() const { return entry != nullptr ? entry->list : ListKind::Unlisted; }
};

enum class Mode {
  List,         // moving, filtering, marking
  Search,       // typing the search text (the list follows each key)
  Help,         // the keys, until any key
  Review,       // every planned change, before confirmation
  ConfirmQuit,  // quitting would drop marks
  ConfirmUndo,  // undoing the last batch, once asked
  Result,       // what the last batch did, per package
};

// What the caller must do after a key.
enum class Command {
  None,
  Quit,       // leave normally
  Interrupt,  // Ctrl-C: leave at once
  Apply,      // send the plan (confirmed on the review screen)
  OfferUndo,  // find the last batch and ask (offer_undo() or a message)
  Undo,       // undo the offered batch (confirmed)
};

// A planned change: one marked package and the state it is to reach.
struct PlanItem {
  std::string package;
  PackageState from = PackageState::Enabled;
  PackageState target = PackageState::Enabled;
  Removal removal = Removal::Unlisted;
};

// How one package of a batch ended, for the result screen.
struct ItemResult {
  enum class Status { Done, Fallback, Failed, AlreadyThere, NotOnDevice, NotRun };
  std::string package;
  std::optional<PackageState> before;  // unknown when the package was not found
  PackageState target = PackageState::Enabled;
  std::optional<PackageState> after;  // when it was looked up
  Status status = Status::NotRun;
  std::string message;  // the failure or the fallback, one line
};

// The batch undo would revert, as offered to the user.
struct UndoOffer {
  std::string batch;
  std::string command;
  std::size_t packages = 0;
};

struct Filters {
  std::optional<PackageState> state;  // nothing: every state
  std::optional<Removal> removal;
  std::optional<ListKind> list;
  std::string search;  // as typed; empty: no search
  friend bool operator==(const Filters&, const Filters&) = default;
};

class Model {
 public:
  // Rows are sorted by rating (Recommended first, Unlisted last), then by name.
  explicit Model(std::vector<Row> rows);

  // Key handling: pure, so every path is tested without a terminal.
  Command handle(term::Key key);

  // The device states changed (after a batch): marks that are now reached are dropped, the
  // others kept; the cursor stays on its package where it can.
  void replace_states(const std::vector<Row>& rows);

  // The number of list lines on screen; keeps the cursor visible.
  void set_page(std::size_t lines);

  // Data of the screens.
  Mode mode() const { return mode_; }
  const std::vector<Row>& rows() const { return rows_; }
  const std::vector<std::size_t>& visible() const { return visible_; }  // row indices that pass the filters
  std::size_t cursor() const { return cursor_; }                        // index into visible()
  std::size_t top() const { return top_; }                              // first visible() index on screen
  const Row* current() const { return visible_.empty() ? nullptr : &rows_[visible_[cursor_]]; }
  const Filters& filters() const { return filters_; }
  // While the search field is open: the text in it (the filter follows it).
  const std::string& search_field() const { return search_field_; }
  std::optional<PackageState> mark_of(std::string_view package) const;
  std::size_t mark_count() const { return marks_.size(); }
  // The marks in screen order (rating, then name).
  std::vector<PlanItem> plan() const;
  const std::string& message() const { return message_; }
  std::size_t review_top() const { return review_top_; }
  std::size_t result_top() const { return result_top_; }
  const std::vector<ItemResult>& results() const { return results_; }
  const std::optional<UndoOffer>& undo_offer() const { return undo_offer_; }

  // Set by the caller after carrying out a command.
  void show_message(std::string text) { message_ = std::move(text); }
  void show_results(std::vector<ItemResult> results, std::string summary);
  void offer_undo(UndoOffer offer);
  void back_to_list() { mode_ = Mode::List; }

 private:
  void refilter();
  void move_cursor(long delta);
  void set_cursor(std::size_t index);
  void mark(PackageState target);
  void clear_mark();
  void mark_recommended();
  Command handle_list(term::Key key);
  Command handle_search(term::Key key);
  bool scroll(std::size_t& top, std::size_t count, term::KeyCode code) const;
  Command handle_review(term::Key key);
  Command handle_result(term::Key key);
  bool passes(const Row& row, const std::string& lowered_search) const;

  std::vector<Row> rows_;
  std::vector<std::string> haystacks_;  // lowered name and description, per row, for the search
  std::vector<std::size_t> visible_;
  std::size_t cursor_ = 0;
  std::size_t top_ = 0;
  std::size_t page_ = 10;
  Filters filters_;
  std::string search_field_;
  std::string search_before_;  // the search in effect when the field was opened (Escape returns to it)
  std::map<std::string, PackageState, std::less<>> marks_;
  Mode mode_ = Mode::List;
  std::string message_;
  std::size_t review_top_ = 0;
  std::size_t result_top_ = 0;
  std::vector<ItemResult> results_;
  std::optional<UndoOffer> undo_offer_;
};

// The words the screens use.
std::string_view state_word(std::optional<PackageState> state);  // "all" for nothing
std::string_view removal_word(std::optional<Removal> removal);   // "all" for nothing
std::string_view list_word(std::optional<ListKind> list);        // "all" for nothing
// The mark's action as the user reads it: "uninstall", "disable", "restore".
std::string_view mark_word(PackageState target);

}  // namespace vexa_cli::browse
