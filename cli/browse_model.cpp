// The picker's model: sorting, filtering, marks, cursor and the keys of each mode.
#include "cli/browse_model.hpp"

#include <algorithm>

#include "core/journal/journal.hpp"
#include "core/utils/text.hpp"

namespace vexa_cli::browse {
namespace {

using term::Key;
using term::KeyCode;

constexpr PackageState kStateCycle[] = {PackageState::Enabled, PackageState::Disabled, PackageState::Uninstalled};
constexpr Removal kRemovalCycle[] = {Removal::Recommended, Removal::Advanced, Removal::Expert, Removal::Unsafe,
                                     Removal::Unlisted};
constexpr ListKind kListCycle[] = {ListKind::Aosp, ListKind::Carrier, ListKind::Google,  ListKind::Misc,
                                   ListKind::Oem,  ListKind::Pending, ListKind::Unlisted};

// The next value of a filter: nothing (all), then each value in turn, then nothing again.
template <typename T, std::size_t N>
std::optional<T> next_in_cycle(std::optional<T> now, const T (&cycle)[N]) {
  if (!now) return cycle[0];
  for (std::size_t i = 0; i + 1 < N; ++i)
    if (cycle[i] == *now) return cycle[i + 1];
  return std::nullopt;
}

void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

void drop_last_char(std::string& text) {
  while (!text.empty()) {
    const auto c = static_cast<unsigned char>(text.back());
    text.pop_back();
    if ((c & 0xC0) != 0x80) break;
  }
}

bool rating_then_name(const Row& a, const Row& b) {
  if (a.removal() != b.removal()) return a.removal() < b.removal();
  return a.name < b.name;
}

std::string haystack_of(const Row& row) {
  std::string text = vexa_core::utils::to_lower(row.name);
  if (row.entry != nullptr) {
    // A line feed cannot be typed into the search field, so no match spans name and description.
    text += '\n';
    text += vexa_core::utils::to_lower(row.entry->description);
  }
  return text;
}

std::string_view display(PackageState s) { return vexa_core::adb::display_text(s); }

}  // namespace

std::string_view state_word(std::optional<PackageState> state) {
  return state ? vexa_core::journal::state_word(*state) : "all";
}

std::string_view removal_word(std::optional<Removal> removal) {
  if (!removal || *removal == Removal::All) return "all";
  return vexa_core::vexa_lists::display_text(*removal);
}

std::string_view list_word(std::optional<ListKind> list) {
  if (!list || *list == ListKind::All) return "all";
  return vexa_core::vexa_lists::display_text(*list);
}

std::string_view mark_word(PackageState target) {
  switch (target) {
    case PackageState::Uninstalled:
      return "uninstall";
    case PackageState::Disabled:
      return "disable";
    default:
      return "restore";
  }
}

Model::Model(std::vector<Row> rows) : rows_(std::move(rows)) {
  std::sort(rows_.begin(), rows_.end(), rating_then_name);
  haystacks_.reserve(rows_.size());
  for (const auto& r : rows_) haystacks_.push_back(haystack_of(r));
  refilter();
}

void Model::replace_states(const std::vector<Row>& rows) {
  const std::string at = current() != nullptr ? current()->name : std::string();
  rows_ = rows;
  std::sort(rows_.begin(), rows_.end(), rating_then_name);
  haystacks_.clear();
  for (const auto& r : rows_) haystacks_.push_back(haystack_of(r));
  std::map<std::string, PackageState, std::less<>> kept;
  for (const auto& r : rows_) {
    auto it = marks_.find(r.name);
    if (it != marks_.end() && it->second != r.state) kept.insert(*it);
  }
  marks_ = std::move(kept);
  refilter();
  for (std::size_t i = 0; i < visible_.size(); ++i)
    if (rows_[visible_[i]].name == at) set_cursor(i);
}

bool Model::passes(const Row& row, const std::string& lowered_search) const {
  if (filters_.state && row.state != *filters_.state) return false;
  if (filters_.removal && row.removal() != *filters_.removal) return false;
  if (filters_.list && row.list() != *filters_.list) return false;
  if (lowered_search.empty()) return true;
  const std::size_t index = static_cast<std::size_t>(&row - rows_.data());
  return haystacks_[index].find(lowered_search) != std::string::npos;
}

void Model::refilter() {
  const std::string at = current() != nullptr ? current()->name : std::string();
  const std::string needle = vexa_core::utils::to_lower(filters_.search);
  visible_.clear();
  for (const auto& r : rows_)
    if (passes(r, needle)) visible_.push_back(static_cast<std::size_t>(&r - rows_.data()));
  // The cursor stays on its package when it is still shown, else it keeps its place.
  std::size_t to = std::min(cursor_, visible_.empty() ? 0 : visible_.size() - 1);
  for (std::size_t i = 0; i < visible_.size(); ++i)
    if (rows_[visible_[i]].name == at) to = i;
  cursor_ = 0;
  top_ = 0;
  set_cursor(to);
}

void Model::set_page(std::size_t lines) {
  page_ = std::max<std::size_t>(lines, 1);
  set_cursor(cursor_);
}

void Model::set_cursor(std::size_t index) {
  cursor_ = visible_.empty() ? 0 : std::min(index, visible_.size() - 1);
  if (cursor_ < top_) top_ = cursor_;
  if (cursor_ >= top_ + page_) top_ = cursor_ + 1 - page_;
  // No empty lines below the last package while earlier ones are hidden above.
  const std::size_t max_top = visible_.size() > page_ ? visible_.size() - page_ : 0;
  top_ = std::min(top_, max_top);
}

void Model::move_cursor(long delta) {
  if (visible_.empty()) return;
  const long last = static_cast<long>(visible_.size()) - 1;
  const long to = std::clamp(static_cast<long>(cursor_) + delta, 0L, last);
  set_cursor(static_cast<std::size_t>(to));
}

std::optional<PackageState> Model::mark_of(std::string_view package) const {
  auto it = marks_.find(package);
  if (it == marks_.end()) return std::nullopt;
  return it->second;
}

std::vector<PlanItem> Model::plan() const {
  std::vector<PlanItem> items;
  for (const auto& r : rows_) {
    auto it = marks_.find(r.name);
    if (it != marks_.end()) items.push_back({r.name, r.state, it->second, r.removal()});
  }
  return items;
}

void Model::show_results(std::vector<ItemResult> results, std::string summary) {
  results_ = std::move(results);
  result_top_ = 0;
  message_ = std::move(summary);
  mode_ = Mode::Result;
}

void Model::offer_undo(UndoOffer offer) {
  undo_offer_ = std::move(offer);
  mode_ = Mode::ConfirmUndo;
}

void Model::mark(PackageState target) {
  const Row* row = current();
  if (row == nullptr) return;
  if (row->state == target) {
    marks_.erase(row->name);
    message_ = row->name + " is already " + std::string(display(target));
    return;
  }
  marks_[row->name] = target;
  move_cursor(1);
}

void Model::clear_mark() {
  const Row* row = current();
  if (row == nullptr) return;
  marks_.erase(row->name);
  move_cursor(1);
}

void Model::mark_recommended() {
  std::size_t count = 0;
  for (const auto& r : rows_) {
    if (r.removal() == Removal::Recommended && r.state == PackageState::Enabled) {
      marks_[r.name] = PackageState::Uninstalled;
      ++count;
    }
  }
  message_ = count == 0 ? std::string("No enabled Recommended package")
                        : "Marked " + std::to_string(count) + " enabled Recommended package(s) to uninstall";
}

Command Model::handle(Key key) {
  if (key.code == KeyCode::CtrlC) return Command::Interrupt;
  switch (mode_) {
    case Mode::List:
      message_.clear();
      return handle_list(key);
    case Mode::Search:
      return handle_search(key);
    case Mode::Help:
      mode_ = Mode::List;
      return Command::None;
    case Mode::Review:
      return handle_review(key);
    case Mode::ConfirmQuit:
      if (key == term::key(U'y') || key == term::key(U'Y')) return Command::Quit;
      mode_ = Mode::List;
      message_.clear();
      return Command::None;
    case Mode::ConfirmUndo:
      mode_ = Mode::List;
      if (key == term::key(U'y') || key == term::key(U'Y')) return Command::Undo;
      undo_offer_.reset();
      message_ = "Undo cancelled";
      return Command::None;
    case Mode::Result:
      return handle_result(key);
  }
  return Command::None;
}

Command Model::handle_list(Key key) {
  const long page = static_cast<long>(page_);
  switch (key.code) {
    case KeyCode::Up:
      move_cursor(-1);
      return Command::None;
    case KeyCode::Down:
      move_cursor(1);
      return Command::None;
    case KeyCode::PageUp:
      move_cursor(-std::max(page - 1, 1L));
      return Command::None;
    case KeyCode::PageDown:
      move_cursor(std::max(page - 1, 1L));
      return Command::None;
    case KeyCode::Home:
      set_cursor(0);
      return Command::None;
    case KeyCode::End:
      move_cursor(static_cast<long>(visible_.size()));
      return Command::None;
    case KeyCode::Enter:
      break;
    case KeyCode::Escape:
      if (!filters_.search.empty()) {
        filters_.search.clear();
        refilter();
      }
      return Command::None;
    case KeyCode::Char:
      break;
    default:
      return Command::None;
  }
  if (key.code == KeyCode::Enter) key = term::key(U'a');
  switch (key.ch) {
    case U'k':
      move_cursor(-1);
      break;
    case U'j':
      move_cursor(1);
      break;
    case U'g':
      set_cursor(0);
      break;
    case U'G':
      move_cursor(static_cast<long>(visible_.size()));
      break;
    case U'/':
      search_before_ = filters_.search;
      search_field_ = filters_.search;
      mode_ = Mode::Search;
      break;
    case U's':
      filters_.state = next_in_cycle(filters_.state, kStateCycle);
      refilter();
      break;
    case U'r':
      filters_.removal = next_in_cycle(filters_.removal, kRemovalCycle);
      refilter();
      break;
    case U'l':
      filters_.list = next_in_cycle(filters_.list, kListCycle);
      refilter();
      break;
    case U'f':
      filters_ = Filters{};
      refilter();
      break;
    case U'x':
      mark(PackageState::Uninstalled);
      break;
    case U'd':
      mark(PackageState::Disabled);
      break;
    case U'e':
      mark(PackageState::Enabled);
      break;
    case U' ':
      if (current() != nullptr && mark_of(current()->name))
        clear_mark();
      else
        mark(PackageState::Uninstalled);
      break;
    case U'c':
      clear_mark();
      break;
    case U'C':
      if (!marks_.empty()) message_ = "Cleared " + std::to_string(marks_.size()) + " mark(s)";
      marks_.clear();
      break;
    case U'R':
      mark_recommended();
      break;
    case U'a':
      if (marks_.empty()) {
        message_ = "Nothing is marked: x uninstall, d disable, e restore";
      } else {
        review_top_ = 0;
        mode_ = Mode::Review;
      }
      break;
    case U'u':
      return Command::OfferUndo;
    case U'?':
      mode_ = Mode::Help;
      break;
    case U'q':
      if (marks_.empty()) return Command::Quit;
      mode_ = Mode::ConfirmQuit;
      break;
    default:
      break;
  }
  return Command::None;
}

Command Model::handle_search(Key key) {
  switch (key.code) {
    case KeyCode::Enter:
      mode_ = Mode::List;
      return Command::None;
    case KeyCode::Escape:
      filters_.search = search_before_;
      mode_ = Mode::List;
      refilter();
      return Command::None;
    case KeyCode::Backspace:
      drop_last_char(search_field_);
      break;
    case KeyCode::CtrlU:
      search_field_.clear();
      break;
    case KeyCode::Up:
      move_cursor(-1);
      return Command::None;
    case KeyCode::Down:
      move_cursor(1);
      return Command::None;
    case KeyCode::Char:
      append_utf8(search_field_, key.ch);
      break;
    default:
      return Command::None;
  }
  filters_.search = search_field_;
  refilter();
  return Command::None;
}

// Moves the first shown line of a list of `count` lines for the scrolling keys; false for any other key.
bool Model::scroll(std::size_t& top, std::size_t count, KeyCode code) const {
  switch (code) {
    case KeyCode::Up:
      if (top > 0) --top;
      return true;
    case KeyCode::Down:
      if (top + 1 < count) ++top;
      return true;
    case KeyCode::PageUp:
      top = top > page_ ? top - page_ : 0;
      return true;
    case KeyCode::PageDown:
      top = std::min(top + page_, count > 0 ? count - 1 : 0);
      return true;
    default:
      return false;
  }
}

Command Model::handle_review(Key key) {
  if (scroll(review_top_, marks_.size(), key.code)) return Command::None;
  switch (key.code) {
    case KeyCode::Escape:
    case KeyCode::Backspace:
      mode_ = Mode::List;
      return Command::None;
    case KeyCode::Char:
      if (key.ch == U'y' || key.ch == U'Y') return Command::Apply;
      if (key.ch == U'n' || key.ch == U'q') mode_ = Mode::List;
      return Command::None;
    default:
      return Command::None;
  }
}

Command Model::handle_result(Key key) {
  if (scroll(result_top_, results_.size(), key.code)) return Command::None;
  switch (key.code) {
    case KeyCode::Char:
      if (key.ch == U'u') {
        mode_ = Mode::List;
        return Command::OfferUndo;
      }
      break;
    default:
      break;
  }
  mode_ = Mode::List;
  message_.clear();
  return Command::None;
}

}  // namespace vexa_cli::browse
