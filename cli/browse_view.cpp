// Drawing of the picker's screens: the package list with its detail pane, the search field, the
// review, the result, help and the questions.
#include "cli/browse_view.hpp"

#include <algorithm>

#include "core/utils/text.hpp"
#include "core/utils/width.hpp"

namespace vexa_cli::browse {
namespace {

using vexa_core::utils::display_width;
using vexa_core::utils::fit_width;

// Text from a device or a list file as the screen shows it: control characters made visible, and
// tabs made spaces (a tab would move the cursor past the columns counted for it).
std::string clean(std::string_view text, bool keep_line_breaks = false) {
  // Line breaks survive only when keep_line_breaks is set, as for the detail pane's description,
  // which is wrapped to the pane's width afterwards.
  std::string out = vexa_core::utils::printable(text, keep_line_breaks);
  std::replace(out.begin(), out.end(), '\t', ' ');
  return out;
}

// Visual roles rather than attributes: sgr turns each role into escape parameters, so the same
// role looks different with and without colour.
enum class Style { Plain, Bold, Dim, Bar, Cursor, Recommended, Advanced, Expert, Unsafe, Unlisted, Marked, Warn, Good };

// SGR parameters of a style; without colour only bold, dim and reverse video are used.
std::string_view sgr(Style style, bool colour) {
  // Returns bare parameters without the escape prefix or the final m, which Line::set adds after
  // joining them to the base's. Without colour, the roles that differ only by hue collapse.
  // Recommended, Good, Advanced, Expert and Unlisted become plain, while Unsafe, Marked and Warn
  // fall back to bold so they still stand out.
  switch (style) {
    case Style::Plain:
      return "";
    case Style::Bold:
      return "1";
    case Style::Dim:
      return "2";
    case Style::Bar:
      return colour ? "1;37;44" : "7";
    case Style::Cursor:
      return "7";
    case Style::Recommended:
    case Style::Good:
      return colour ? "32" : "";
    case Style::Advanced:
      return colour ? "36" : "";
    case Style::Expert:
      return colour ? "33" : "";
    case Style::Unsafe:
      return colour ? "1;31" : "1";
    case Style::Unlisted:
      return colour ? "2" : "";
    case Style::Marked:
      return colour ? "1;35" : "1";
    case Style::Warn:
      return colour ? "1;31" : "1";
  }
  // Reached only for a value outside the listed enumerators, and it then adds no attribute.
  return "";
}

// Any rating value not named in the switch gets the dimmed Unlisted role.
Style rating_style(Removal r) {
  switch (r) {
    case Removal::Recommended:
      return Style::Recommended;
    case Removal::Advanced:
      return Style::Advanced;
    case Removal::Expert:
      return Style::Expert;
    case Removal::Unsafe:
      return Style::Unsafe;
    default:
      return Style::Unlisted;
  }
}

// One screen line built from pieces; finish() pads it to the width with the line's base style.
class Line {
 public:
  // The base's attributes are written at once, so padding and every gap between pieces carry them.
  // With a base that has no codes, nothing is written here.
  Line(std::size_t width, bool colour, Style base = Style::Plain) : width_(width), colour_(colour), base_(base) {
    set(base_);
  }
  // add clamps every piece to this figure, so used_ never passes width_ and the subtraction cannot
  // go below zero.
  std::size_t left() const { return width_ - used_; }
  // The text in exactly `columns` columns (0: as wide as it is, cut at the line's end).
  Line& add(std::string_view text, Style style = Style::Plain, std::size_t columns = 0) {
    // Example: width 20 with 15 used leaves 5, so a 12-column text gets 5 columns and is cut by
    // fit_width. A zero-width text or a full line adds nothing, not even attribute codes.
    if (columns == 0) columns = std::min(display_width(text), left());
    columns = std::min(columns, left());
    if (columns == 0) return *this;
    set(style);
    text_ += fit_width(text, columns);
    set(base_);
    // Counts the columns asked for, not the bytes written, since escape codes take no columns.
    used_ += columns;
    return *this;
  }
  // Spaces in the plain role, which set still lays over the base, so a gap in the cursor row stays
  // in reverse video.
  Line& gap(std::size_t columns = 1) { return add(std::string(columns, ' '), Style::Plain, columns); }
  std::string finish() {
    // Padding follows the last set(base_), so it has the base's attributes and a cursor or bar row
    // is reversed up to the right edge.
    text_.append(left(), ' ');
    // codes_ ends as the base's codes, so it is empty only for a base without attributes. The
    // trailing reset is therefore added only to styled bases.
    if (!codes_.empty()) text_ += "\x1b[0m";
    return std::move(text_);
  }

 private:
  // The attributes of what follows: the base's (the cursor's reverse video stays under a
  // rating's colour), then the style's; written only when they change.
  void set(Style style) {
    // Every change starts from a reset (0) and rebuilds base plus style, so nothing from the
    // previous piece leaks. Example with colour: base Cursor and style Unsafe give "7;1;31",
    // written as ESC[0;7;1;31m, and going back to the base writes ESC[0;7m.
    std::string codes(sgr(base_, colour_));
    const std::string_view extra = style == base_ ? std::string_view() : sgr(style, colour_);
    if (!extra.empty()) codes += (codes.empty() ? "" : ";") + std::string(extra);
    // Skipping unchanged codes keeps a run of same-styled pieces to a single escape sequence.
    if (codes == codes_) return;
    text_ += "\x1b[0" + (codes.empty() ? std::string() : ";" + codes) + "m";
    codes_ = std::move(codes);
  }
  // text_ holds the escapes and visible text built so far. codes_ holds the parameters currently
  // in force, which set compares against.
  std::string text_;
  std::string codes_;
  std::size_t width_;
  std::size_t used_ = 0;
  bool colour_;
  Style base_;
};

// Where the list and the detail pane go for one screen size. list_top 3 is the row after the
// title, filter and header lines.
struct Layout {
  std::size_t list_top = 3;
  std::size_t list_rows = 0;
  std::size_t list_width = 0;
  // The detail pane: below the list (side == false) or at its right.
  bool side = false;
  std::size_t detail_top = 0;
  std::size_t detail_rows = 0;
  std::size_t detail_left = 0;
  std::size_t detail_width = 0;
};

constexpr std::size_t kWide = 120;  // from here on the detail pane sits at the right

Layout layout_for(term::Size size) {
  Layout l;
  // Five rows are taken by title, filters, header, message and keys. Callers check kMinRows before
  // calling, since fewer than 5 rows would make this unsigned subtraction wrap.
  const std::size_t body = size.rows - 5;  // title, filters, header; message and keys below
  if (size.cols >= kWide) {
    l.side = true;
    // Wide example: 150 columns and 30 rows give a 50-column pane (a third, capped at 64) and a
    // 99-column list. The divider sits at column 99 and the pane starts at column 100. The pane's
    // 26 rows are the 25 list rows plus the header row beside them.
    l.detail_width = std::min<std::size_t>(64, size.cols / 3);
    l.list_width = size.cols - l.detail_width - 1;
    l.list_rows = body;
    l.detail_top = 2;
    l.detail_rows = body + 1;
    l.detail_left = l.list_width + 1;
  } else {
    l.list_width = size.cols;
    // Narrow example: 30 rows give body 25 and a 6-row pane, so the list keeps 25 - 1 - 6 = 18
    // rows. The 1 is the rule line that render draws between the list and the pane.
    l.detail_rows = size.rows >= 40 ? 10 : (size.rows >= 16 ? 6 : 3);
    l.list_rows = body - 1 - l.detail_rows;
    l.detail_top = l.list_top + l.list_rows;
    l.detail_width = size.cols;
  }
  return l;
}

// Owned copy of the core's text so callers can join it with +.
std::string state_text(PackageState s) { return std::string(vexa_core::adb::display_text(s)); }

std::string joined(const vexa_core::vexa_lists::StringList& items) {
  std::string text;
  // Items are cleaned one by one and separated by commas; an empty list gives an empty string.
  for (const auto& i : items) text += (text.empty() ? "" : ", ") + clean(i);
  return text;
}

// Letters match the x, d and e mark keys. Any other target, Enabled included, shows as e, for
// restore.
std::string mark_label(PackageState target) {
  switch (target) {
    case PackageState::Uninstalled:
      return "x";
    case PackageState::Disabled:
      return "d";
    default:
      return "e";
  }
}

// Column widths of the package list.
struct Columns {
  // state and rating are fixed at 12 columns; columns_for sets list, name and desc from the width.
  std::size_t state = 12, rating = 12, list = 0, name = 0, desc = 0;
};

Columns columns_for(std::size_t width) {
  Columns c;
  if (width >= 96) c.list = 9;
  // The 3 covers the cursor sign and the two-column mark. rest is zero when the fixed columns
  // already fill the width.
  const std::size_t rest = width > 3 + c.state + c.rating + c.list ? width - 3 - c.state - c.rating - c.list : 0;
  // The name gets 3/5 of rest but at least 32 (all of rest if that is less), then is capped at 48.
  // Example: width 100 keeps the 9-column List, so rest = 100 - 3 - 12 - 12 - 9 = 64 and the name
  // gets 38. The description then gets 64 - 38 - 1 = 25, the 1 being the gap before it.
  c.name = std::min<std::size_t>(rest, std::max<std::size_t>(rest * 3 / 5, std::min<std::size_t>(rest, 32)));
  c.name = std::min<std::size_t>(c.name, 48);
  // At width 60 there is no List column, rest is 33 and the name takes 32. That leaves no room for
  // a gap plus text, so the description column disappears.
  c.desc = rest > c.name + 1 ? rest - c.name - 1 : 0;
  return c;
}

std::string package_line(const Model& m, const Row& row, bool at_cursor, std::size_t width, bool colour) {
  const Columns c = columns_for(width);
  // The cursor row uses reverse video as its base, so every piece and the padding keep it under
  // their own colours.
  Line line(width, colour, at_cursor ? Style::Cursor : Style::Plain);
  const auto mark = m.mark_of(row.name);
  // The cursor is shown by a sign as well as by reverse video, for terminals without attributes.
  line.add(at_cursor ? ">" : " ", Style::Bold, 1);
  // Two columns: the mark letter, then a space before the state.
  line.add(mark ? mark_label(*mark) : " ", Style::Marked, 2);
  // Any state other than Enabled is dimmed.
  line.add(state_text(row.state), row.state == PackageState::Enabled ? Style::Plain : Style::Dim, c.state);
  line.add(vexa_core::vexa_lists::display_text(row.removal()), rating_style(row.removal()), c.rating);
  if (c.list > 0) line.add(list_word(row.list()), Style::Plain, c.list);
  line.add(clean(row.name), mark ? Style::Marked : Style::Plain, c.name);
  // Drawn only for packages with a list entry and only when columns_for left room.
  // short_description is called with 400 as its limit.
  if (c.desc > 0 && row.entry != nullptr) {
    line.gap();
    line.add(clean(vexa_core::utils::short_description(row.entry->description, 400)), Style::Plain, c.desc);
  }
  return line.finish();
}

std::string header_line(std::size_t width, bool colour) {
  const Columns c = columns_for(width);
  Line line(width, colour);
  // Three blank columns put the headings past the cursor sign and mark of the package lines.
  line.add("", Style::Plain, 3);
  line.add("State", Style::Bold, c.state);
  line.add("Rating", Style::Bold, c.rating);
  if (c.list > 0) line.add("List", Style::Bold, c.list);
  line.add("Package", Style::Bold, c.name);
  if (c.desc > 0) {
    line.gap();
    line.add("Description", Style::Bold, c.desc);
  }
  return line.finish();
}

// The selected package's entry, as lines of the pane's width.
std::vector<std::string> detail_lines(const Model& m, std::size_t width, std::size_t rows, bool colour) {
  std::vector<std::string> out;
  const Row* row = m.current();
  // With no current row, as when the filters hide every package, the pane shows one dimmed line.
  if (row == nullptr) {
    out.push_back(Line(width, colour).add("No package matches the filters", Style::Dim).finish());
    return out;
  }
  const auto mark = m.mark_of(row->name);
  Line head(width, colour);
  head.add(clean(row->name), Style::Bold);
  if (mark) head.add("  marked: " + std::string(mark_word(*mark)), Style::Marked);
  out.push_back(head.finish());
  Line facts(width, colour);
  // One line holding state, rating and, for listed packages, the list and dimmed labels. Anything
  // past the pane's width is cut.
  facts.add(state_text(row->state))
      .add(" · ")
      .add(vexa_core::vexa_lists::display_text(row->removal()), rating_style(row->removal()));
  if (row->entry != nullptr) {
    facts.add(" · list ").add(list_word(row->list()));
    if (!row->entry->labels.empty()) facts.add(" · ").add(joined(row->entry->labels), Style::Dim);
  }
  out.push_back(facts.finish());
  // tail collects the lines kept at the bottom of the pane, after the description.
  std::vector<std::string> tail;
  if (row->entry == nullptr) {
    tail.push_back(
        Line(width, colour).add("Not in the debloat list: look it up before changing it", Style::Dim).finish());
  } else {
    if (!row->entry->dependencies.empty())
      tail.push_back(Line(width, colour).add("Needs: ", Style::Bold).add(joined(row->entry->dependencies)).finish());
    if (!row->entry->neededBy.empty())
      tail.push_back(Line(width, colour).add("Needed by: ", Style::Bold).add(joined(row->entry->neededBy)).finish());
  }
  if (row->entry != nullptr) {
    // Example: 6 rows, the name and facts lines and one Needs line leave room 3. A description
    // wrapping to 5 lines then keeps 3, with "…" on the third.
    const std::size_t room = rows > out.size() + tail.size() ? rows - out.size() - tail.size() : 0;
    auto text = vexa_core::utils::wrap_to_width(clean(row->entry->description, true), width);
    // With room 0 the description is left out entirely rather than reduced to an ellipsis.
    if (text.size() > room && room > 0) {
      text.resize(room);
      text.back() = fit_width(text.back() + "…", width);  // more than fits: the cut shows
      if (display_width(text.back()) > width) text.back() = fit_width(text.back(), width);
    }
    for (std::size_t i = 0; i < std::min(room, text.size()); ++i)
      out.push_back(Line(width, colour).add(text[i]).finish());
  }
  for (auto& t : tail) out.push_back(std::move(t));
  // When the fixed and tail lines alone exceed the rows, the tail is cut from its end. With 3
  // rows, a package with both Needs and Needed by loses Needed by.
  if (out.size() > rows) out.resize(rows);
  return out;
}

std::string title_line(const Model& m, std::size_t width, const ViewInfo& info) {
  // The Bar base keeps the whole title in the bar's attributes, padding included.
  Line line(width, info.colour, Style::Bar);
  const std::string right = "shown " + std::to_string(m.visible().size()) + " of " + std::to_string(m.rows().size()) +
                            " · marked " + std::to_string(m.mark_count()) + " ";
  const std::string left = " vexa browse · " + clean(info.device) + " · user " + std::to_string(info.user);
  const std::size_t right_w = display_width(right);
  // The left part gets everything but the right part and its gap, so the counts stay flush right.
  // When width is at most right_w + 1, the left part takes the whole line and the counts find no
  // room.
  line.add(left, Style::Bar, width > right_w + 1 ? width - right_w - 1 : width);
  line.gap();
  line.add(right, Style::Bar);
  return line.finish();
}

std::string filter_line(const Model& m, std::size_t width, bool colour) {
  const Filters& f = m.filters();
  Line line(width, colour);
  // Each filter is shown as its label, then its value (bold when the filter is set, dim when not),
  // then two spaces.
  auto piece = [&](std::string_view label, std::string_view value, bool active) {
    line.add(label).add(value, active ? Style::Bold : Style::Dim).add("  ");
  };
  line.add(" ");
  piece("state ", state_word(f.state), f.state.has_value());
  piece("rating ", removal_word(f.removal), f.removal.has_value());
  piece("list ", list_word(f.list), f.list.has_value());
  // The search appears only when non-empty, in quotes and cleaned.
  if (!f.search.empty()) piece("search ", "\"" + clean(f.search) + "\"", true);
  return line.finish();
}

std::string keys_line(std::size_t width, bool colour, std::string_view text) {
  Line line(width, colour, Style::Bar);
  line.add(text, Style::Bar);
  return line.finish();
}

std::string message_line(std::size_t width, bool colour, std::string_view text, Style style = Style::Bold) {
  Line line(width, colour);
  line.add(" ").add(clean(text), style);
  return line.finish();
}

// The list's keys line: the least needed keys give way first on a narrow screen (? shows them all).
struct KeyHint {
  std::string_view text;
  int keep;  // higher stays longer
};
// When the hints do not fit, the lowest keep goes first. Among equal keeps, min_element picks the
// earliest entry.
constexpr KeyHint kListKeys[] = {{"↑↓ move", 0}, {"/ search", 9},      {"s r l filter", 8}, {"x d e mark", 9},
                                 {"c clear", 1}, {"R recommended", 7}, {"a review", 9},     {"u undo", 2},
                                 {"? help", 9},  {"q quit", 9}};

std::string list_keys(std::size_t width) {
  std::vector<KeyHint> shown(std::begin(kListKeys), std::end(kListKeys));
  auto text = [&] {
    std::string t;
    for (const auto& h : shown) t += (t.empty() ? " " : "  ") + std::string(h.text);
    return t;
  };
  // On a narrowing screen, "↑↓ move" goes first, then "c clear", "u undo", "R recommended" and "s
  // r l filter". The keep-9 hints follow in array order, so "q quit" is the last one left.
  while (display_width(text()) > width && shown.size() > 1) {
    auto least = std::min_element(shown.begin(), shown.end(),
                                  [](const KeyHint& a, const KeyHint& b) { return a.keep < b.keep; });
    shown.erase(least);
  }
  return text();
}

std::string action_title(PackageState target) {
  switch (target) {
    case PackageState::Uninstalled:
      return "Uninstall";
    case PackageState::Disabled:
      return "Disable";
    default:
      return "Restore";
  }
}

// A change that the list says can break the phone: an Unsafe or Expert package taken away.
bool risky(const PlanItem& p) {
  // Restoring a package (target Enabled) never counts, whatever its rating.
  return p.target != PackageState::Enabled && (p.removal == Removal::Unsafe || p.removal == Removal::Expert);
}

// Called only on risky items, so any rating other than Unsafe reads as EXPERT.
std::string_view risk_word(const PlanItem& p) { return p.removal == Removal::Unsafe ? "UNSAFE" : "EXPERT"; }

void review_body(const Model& m, term::Size size, const ViewInfo& info, std::vector<std::string>& out) {
  const auto plan = m.plan();
  std::vector<const PlanItem*> risks;
  std::size_t unsafe = 0, expert = 0;
  // Counts Unsafe and Expert separately for the warning: the conditional picks which counter is
  // incremented.
  for (const auto& p : plan) {
    if (!risky(p)) continue;
    risks.push_back(&p);
    (p.removal == Removal::Unsafe ? unsafe : expert) += 1;
  }
  const bool colour = info.colour;
  // The last two rows are kept for the message and keys lines.
  const std::size_t last = size.rows - 2;
  out.push_back(message_line(size.cols, colour, "Review: " + std::to_string(plan.size()) + " change(s), not sent yet"));
  // The risky changes come first, whatever the scrolling, so that none goes unseen.
  if (!risks.empty()) {
    std::string warn;
    if (unsafe > 0) warn += std::to_string(unsafe) + " Unsafe";
    if (expert > 0) warn += (warn.empty() ? "" : " and ") + std::to_string(expert) + " Expert";
    out.push_back(message_line(size.cols, colour, "⚠ " + warn + " change(s) can break the phone:", Style::Warn));
    // Example: 30 rows give room (30 - 8) / 3 = 7. With 10 risks, six are listed, then the seventh
    // line reads "… and 4 more". When all risks fit within room, each is listed.
    const std::size_t room = std::max<std::size_t>(1, (size.rows - 8) / 3);
    for (std::size_t i = 0; i < risks.size() && out.size() < last; ++i) {
      if (i + 1 == room && risks.size() > room) {
        out.push_back(Line(size.cols, colour)
                          .add("   … and " + std::to_string(risks.size() - i) + " more, marked ⚠ below", Style::Warn)
                          .finish());
        break;
      }
      Line line(size.cols, colour);
      // Eight columns for the risk word and eleven for the mark word line up the package names.
      line.add("   ⚠ ", Style::Warn).add(risk_word(*risks[i]), Style::Warn, 8);
      line.add(mark_word(risks[i]->target), Style::Bold, 11).add(clean(risks[i]->package), Style::Bold);
      out.push_back(line.finish());
    }
  }
  // A blank line separates the warning block from the scrolled plan.
  out.push_back(Line(size.cols, colour).finish());
  // review_top scrolls only the plan below; the warning block above stays put.
  for (std::size_t i = m.review_top(); i < plan.size() && out.size() < last; ++i) {
    const PlanItem& p = plan[i];
    Line line(size.cols, colour);
    // Sign (2) plus action (10) make 12 columns, which the 12-space indent of the command lines
    // matches.
    line.add(risky(p) ? "⚠ " : "  ", Style::Warn, 2).add(action_title(p.target), Style::Bold, 10);
    line.add(clean(p.package), Style::Bold);
    line.add("  " + state_text(p.from) + " → " + state_text(p.target) + "  ");
    line.add(vexa_core::vexa_lists::display_text(p.removal), rating_style(p.removal));
    out.push_back(line.finish());
    // Command lines appear only when the callback is set, and each takes a row until the screen is
    // full.
    if (info.commands)
      for (const auto& cmd : info.commands(p)) {
        if (out.size() >= last) break;
        Line line(size.cols, colour);
        line.add("            ").add("$ " + clean(cmd), Style::Dim);
        // Undo restores a package, not what it had stored.
        if (cmd.starts_with("pm clear ")) line.add("  ⚠ erases its data for good", Style::Warn);
        out.push_back(line.finish());
      }
  }
}

// Done +, Fallback ~, Failed !; the skipped and unsent statuses share -.
char result_sign(ItemResult::Status s) {
  switch (s) {
    case ItemResult::Status::Done:
      return '+';
    case ItemResult::Status::Fallback:
      return '~';
    case ItemResult::Status::Failed:
      return '!';
    default:
      return '-';
  }
}

std::string result_text(const ItemResult& r) {
  using S = ItemResult::Status;
  std::string text;
  // "?" stands in for the from-state when the state before the change is unknown.
  const std::string from = r.before ? state_text(*r.before) : std::string("?");
  switch (r.status) {
    case S::Done:
      text = "done: " + from + " → " + state_text(r.target);
      break;
    case S::Fallback:
      // Fallback and Failed use the message as their body and return early, so it is not repeated
      // in parentheses.
      text = "fallback: " + r.message;
      return text;
    case S::Failed:
      text = "failed: " + r.message;
      return text;
    case S::AlreadyThere:
      text = "already " + state_text(r.target) + ", skipped";
      break;
    case S::NotOnDevice:
      text = "not on the device, skipped";
      break;
    case S::NotRun:
      text = "not sent";
      break;
  }
  // Example: a message on an AlreadyThere result reads "already <state>, skipped (<message>)".
  if (!r.message.empty()) text += " (" + r.message + ")";
  return text;
}

void result_body(const Model& m, term::Size size, bool colour, std::vector<std::string>& out) {
  out.push_back(message_line(size.cols, colour, "Result of the batch, per package"));
  out.push_back(Line(size.cols, colour).finish());
  const auto& results = m.results();
  const std::size_t last = size.rows - 2;
  for (std::size_t i = m.result_top(); i < results.size() && out.size() < last; ++i) {
    const ItemResult& r = results[i];
    // Done is green, Failed is red, Fallback takes the Expert colour, and the skipped or unsent
    // statuses are dimmed.
    const Style style = r.status == ItemResult::Status::Done       ? Style::Good
                        : r.status == ItemResult::Status::Failed   ? Style::Warn
                        : r.status == ItemResult::Status::Fallback ? Style::Expert
                                                                   : Style::Dim;
    Line line(size.cols, colour);
    line.add("  ").add(std::string(1, result_sign(r.status)), style, 2);
    // Columns 0 give the package its natural width, cut only at the line's end.
    line.add(action_title(r.target), Style::Bold, 10).add(clean(r.package), Style::Bold, 0);
    line.add("  ").add(clean(result_text(r)), style);
    out.push_back(line.finish());
  }
}

// Help lines drawn under the "Keys" heading; lines that do not fit above the message row are
// dropped.
constexpr std::string_view kHelp[] = {
    "Moving      ↑ ↓ or k j, PgUp PgDn, Home End or g G",
    "Search      / then type: names and descriptions; Enter keeps it, Esc cancels",
    "Filters     s state, r rating, l list (each key steps through the values),",
    "            f clears every filter, Esc clears the search",
    "Marks       x uninstall, d disable, e restore (enable), Space toggles uninstall,",
    "            c clears the mark, C clears every mark,",
    "            R marks every enabled Recommended package to uninstall",
    "Applying    a or Enter: review the marked changes, then y sends them",
    "Undo        u undoes the last batch on this device (asks first)",
    "Leaving     q quits (asks when marks are pending), Ctrl-C leaves at once",
    "",
    "Ratings     Recommended: safe to remove for nearly everyone",
    "            Advanced: loses a feature some want    Expert: can break features",
    "            Unsafe: can break booting or the phone's basic functions",
};

}  // namespace

std::size_t list_lines(term::Size size) {
  // A screen below the minimum still reports one line, so the page is never zero.
  if (size.rows < kMinRows || size.cols < kMinCols) return 1;
  return layout_for(size).list_rows;
}

std::vector<std::string> render(const Model& m, term::Size size, const ViewInfo& info) {
  std::vector<std::string> out;
  const bool colour = info.colour;
  if (size.rows < kMinRows || size.cols < kMinCols) {
    // Every row is filled first, so even the enlarge request fills the whole screen.
    for (std::size_t i = 0; i < size.rows; ++i) out.push_back(Line(size.cols, colour).finish());
    if (!out.empty())
      out[0] = Line(size.cols, colour)
                   .add("Enlarge the terminal to " + std::to_string(kMinCols) + "x" + std::to_string(kMinRows) +
                        " (q quits)")
                   .finish();
    return out;
  }
  out.push_back(title_line(m, size.cols, info));
  const Mode mode = m.mode();
  // While a batch runs, the review stays on screen whatever the mode.
  if (mode == Mode::Review || !info.progress.empty()) {
    review_body(m, size, info, out);
  } else if (mode == Mode::Result) {
    result_body(m, size, colour, out);
  } else if (mode == Mode::Help) {
    out.push_back(message_line(size.cols, colour, "Keys"));
    for (auto h : kHelp)
      if (out.size() < size.rows - 2) out.push_back(Line(size.cols, colour).add("  ").add(h).finish());
  } else {
    const Layout l = layout_for(size);
    std::vector<std::string> body;
    body.push_back(filter_line(m, l.list_width, colour));
    body.push_back(header_line(l.list_width, colour));
    const auto& visible = m.visible();
    // Draws list_rows lines starting from the model's scroll offset top.
    for (std::size_t i = 0; i < l.list_rows; ++i) {
      const std::size_t index = m.top() + i;
      // visible holds indices into rows(); the cursor is compared as a position within visible.
      if (index < visible.size())
        body.push_back(package_line(m, m.rows()[visible[index]], index == m.cursor(), l.list_width, colour));
      else if (i == 0 && visible.empty())
        body.push_back(
            Line(l.list_width, colour).add("  No package matches the filters (f clears them)", Style::Dim).finish());
      else
        body.push_back(Line(l.list_width, colour).finish());
    }
    if (l.side) {
      const auto detail = detail_lines(m, l.detail_width, l.detail_rows, colour);
      for (std::size_t i = 0; i < body.size(); ++i) {
        std::string row = body[i];
        // The divider carries its own reset, so it neither inherits the list row's attributes nor
        // passes its dimming to the pane.
        row += colour ? "\x1b[2m│\x1b[0m" : "│";
        const std::size_t d = i >= 1 ? i - 1 : detail.size();  // the pane starts beside the header
        row += d < detail.size() ? detail[d] : Line(l.detail_width, colour).finish();
        out.push_back(std::move(row));
      }
    } else {
      for (auto& b : body) out.push_back(std::move(b));
      Line sep(size.cols, colour, Style::Dim);
      std::string rule;
      // size.cols box-drawing glyphs, one column each, so the rule spans the screen.
      for (std::size_t i = 0; i < size.cols; ++i) rule += "─";
      sep.add(rule, Style::Dim);
      out.push_back(sep.finish());
      auto detail = detail_lines(m, size.cols, l.detail_rows, colour);
      for (std::size_t i = 0; i < l.detail_rows; ++i)
        out.push_back(i < detail.size() ? detail[i] : Line(size.cols, colour).finish());
    }
  }
  while (out.size() < size.rows - 2) out.push_back(Line(size.cols, colour).finish());
  // Pads or cuts the screen to size.rows - 2 lines, so the message and keys always land on the
  // last two rows.
  out.resize(size.rows - 2);

  // The message line and the keys line.
  std::string message = m.message();
  Style style = Style::Bold;
  // One column narrower, so the hints are chosen to fit the width keys_line draws.
  std::string keys = list_keys(size.cols - 1);
  // A running batch overrides every mode's message and keys.
  if (!info.progress.empty()) {
    message = info.progress;
    keys = " Ctrl-C never cuts what was sent: the batch runs to its end";
  } else {
    switch (mode) {
      case Mode::Search:
        // The search field is followed by a bar glyph standing in for the text cursor.
        message = "/" + clean(m.search_field()) + "▏";
        keys = " type to search names and descriptions  Enter keep  Esc cancel  ↑↓ move";
        break;
      case Mode::Review:
        keys = " y send these changes to the device  Esc back to the list  ↑↓ scroll";
        break;
      case Mode::ConfirmQuit:
        message = "Quit and drop " + std::to_string(m.mark_count()) + " mark(s)? y quits, any other key stays";
        style = Style::Warn;
        keys = " y quit  any other key: back to the list";
        break;
      case Mode::ConfirmUndo:
        // Without an undo offer, the message stays the model's own.
        if (m.undo_offer())
          message = "Undo batch " + clean(m.undo_offer()->batch) + " (" + clean(m.undo_offer()->command) + ", " +
                    std::to_string(m.undo_offer()->packages) + " package(s))? y undoes it";
        style = Style::Warn;
        keys = " y undo  any other key: cancel";
        break;
      case Mode::Result:
        keys = " u undo this batch  ↑↓ scroll  any other key: back to the list";
        break;
      case Mode::Help:
        keys = " any key: back to the list";
        break;
      case Mode::List:
        break;
    }
  }
  out.push_back(message_line(size.cols, colour, message, style));
  // The last column of the last line stays empty: writing there makes some terminals scroll.
  std::string last = keys_line(size.cols - 1, colour, keys);
  out.push_back(std::move(last));
  return out;
}

}  // namespace vexa_cli::browse
