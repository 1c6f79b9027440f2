// The browse command: the picker's loop over the terminal, the device listings it shows, and the
// batches it sends (the review's plan, and undo of the last batch).
#include <cstdlib>
#include <unordered_set>

#include "cli/browse_apply.hpp"
#include "cli/browse_model.hpp"
#include "cli/browse_view.hpp"
#include "cli/change.hpp"
#include "cli/handlers.hpp"
#include "cli/terminal.hpp"
#include "core/sync/builder.hpp"
#include "core/utils/text.hpp"
#include "core/vexa_lists/loader.hpp"

namespace vexa_cli {
namespace {

namespace sync = vexa_core::sync;
namespace lists_ns = vexa_core::vexa_lists;
using vexa_core::adb::PackageState;
using vexa_core::adb::PmListFilter;
using vexa_core::utils::printable;

// Exit status that run returns when the model answers Interrupt; Quit and a closed input both
// return 0 instead.
constexpr int kInterrupted = 130;

// Every system package of the user with its state; all three listings must succeed, or packages
// would show in the wrong state.
std::expected<std::vector<browse::Row>, std::string> read_rows(const sync::Device& device, std::uint16_t user,
                                                               const lists_ns::DebloatLists& lists) {
  // The full listing, uninstalled packages included, decides which rows exist and their order; the
  // enabled and disabled listings only decide each row's state.
  auto all = vexa_core::adb::list_packages(device.serial, PmListFilter::IncludeUninstalled, user);
  if (!all) return std::unexpected(all.error());
  auto enabled = vexa_core::adb::list_packages(device.serial, PmListFilter::OnlyEnabled, user);
  if (!enabled) return std::unexpected(enabled.error());
  auto disabled = vexa_core::adb::list_packages(device.serial, PmListFilter::OnlyDisabled, user);
  if (!disabled) return std::unexpected(disabled.error());
  // These sets hold views into the enabled and disabled vectors, which stay alive until the
  // function returns.
  const std::unordered_set<std::string_view> on(enabled->begin(), enabled->end());
  const std::unordered_set<std::string_view> off(disabled->begin(), disabled->end());
  std::unordered_set<std::string_view> seen;
  std::vector<browse::Row> rows;
  rows.reserve(all->size());
  for (const auto& name : *all) {
    // A name listed twice keeps only its first row.
    if (!seen.insert(name).second) continue;
    // Being in the enabled listing wins, then the disabled one; a name that is only in the full
    // listing counts as Uninstalled. For example, a name found in neither smaller set becomes an
    // Uninstalled row.
    const PackageState state = on.contains(name)
                                   ? PackageState::Enabled
                                   : (off.contains(name) ? PackageState::Disabled : PackageState::Uninstalled);
    rows.push_back({name, state, lists_ns::find_package(lists, name)});
  }
  return rows;
}

// The terminal's lines as last drawn: only lines that changed are sent again.
class Screen {
 public:
  explicit Screen(term::Terminal& t) : term_(t) {}
  // When the number of lines differs from the last draw, the screen is cleared with attributes
  // reset and every line is sent. Otherwise only lines that differ from the one at the same index
  // are sent. Each line is placed with a cursor move to its row, so index 4 goes to row 5, column
  // 1.
  void draw(const std::vector<std::string>& lines) {
    std::string out;
    if (lines.size() != shown_.size()) {
      out += "\x1b[0m\x1b[2J";
      shown_.clear();
    }
    for (std::size_t i = 0; i < lines.size(); ++i) {
      if (i < shown_.size() && shown_[i] == lines[i]) continue;
      out += "\x1b[" + std::to_string(i + 1) + ";1H" + lines[i];
    }
    // An unchanged frame writes nothing at all.
    if (!out.empty()) term_.write(out);
    shown_ = lines;
  }
  // This does not clear the screen; it only makes the next draw resend every line, for a resize or
  // Ctrl-L.
  void invalidate() { shown_.clear(); }

 private:
  term::Terminal& term_;
  std::vector<std::string> shown_;
};

class Browser {
 public:
  // user_ is built from device_, so device_ must stay declared before user_; the member order
  // below makes device_ already moved in when user_for_id reads it.
  Browser(sync::Device device, std::uint16_t user, lists_ns::DebloatLists lists, std::vector<browse::Row> rows)
      : device_(std::move(device)),
        user_(sync::user_for_id(device_, user)),
        lists_(std::move(lists)),
        model_(std::move(rows)) {
    info_.device = printable(device_.model) + " (" + printable(device_.serial) + ")";
    info_.user = user_.id;
    const char* no_colour = std::getenv("NO_COLOR");
    // Colour stays on unless NO_COLOR is set to a non-empty value.
    info_.colour = no_colour == nullptr || *no_colour == '\0';
    // The lambda holds this, so a copied or moved Browser would still call into the original
    // object.
    info_.commands = [this](const browse::PlanItem& p) { return commands_of(p); };
  }

  // Runs until the user leaves: the exit status, or the error that ended it.
  std::expected<int, std::string> run(term::Terminal& t) {
    // term_ and screen_ point at the caller's terminal and a Screen local to this call, so redraw
    // and send can only be used while run is active.
    term_ = &t;
    Screen screen(t);
    screen_ = &screen;
    for (;;) {
      // Every pass redraws before blocking, so the results of a batch appear as soon as it ends.
      redraw();
      term::Input in = t.wait(-1);
      if (in.closed) return 0;
      if (in.resized) screen.invalidate();
      for (const term::Key& key : in.keys) {
        if (key.code == term::KeyCode::CtrlL) screen.invalidate();
        const browse::Command command = model_.handle(key);
        if (command == browse::Command::Quit) return 0;
        if (command == browse::Command::Interrupt) return kInterrupted;
        // offer_undo only prepares the offer; nothing is sent until the model returns Undo.
        if (command == browse::Command::OfferUndo) offer_undo();
        if (command == browse::Command::Apply || command == browse::Command::Undo) {
          // send returns an error only when the packages cannot be read back; a refused batch
          // comes back as an on-screen message and the loop goes on.
          if (auto sent = command == browse::Command::Apply ? send_plan() : send_undo(); !sent)
            return std::unexpected(sent.error());
          break;  // keys typed ahead of a batch were meant for the screen before it
        }
      }
    }
  }

 private:
  // Every plan item becomes a target with outcome_unknown false, and the batch is recorded as
  // "browse" with no batch id attached.
  std::expected<void, std::string> send_plan() {
    std::vector<browse::Target> targets;
    for (const auto& p : model_.plan()) targets.push_back({p.package, p.target, false});
    return send(targets, {"browse", std::nullopt});
  }

  // With no offered undo this sends nothing and succeeds. undo_ is cleared before sending, so a
  // second Undo sends nothing until offer_undo plans again.
  std::expected<void, std::string> send_undo() {
    if (!undo_) return {};
    std::vector<browse::Target> targets;
    // Each item's outcome_unknown flag is carried along, and the batch is tied to the id of the
    // batch being undone.
    for (const auto& item : undo_->items) targets.push_back({item.package, item.target, item.outcome_unknown});
    const std::string id = undo_->batch.id;
    undo_.reset();
    return send(targets, {"undo", id});
  }

  void redraw() {
    const term::Size size = term_->size();
    // The page size is set from the current terminal size before rendering, so render and the
    // model agree on how many rows fit.
    model_.set_page(browse::list_lines(size));
    screen_->draw(browse::render(model_, size, info_));
  }

  std::vector<std::string> commands_of(const browse::PlanItem& p) const {
    sync::DevicePackage pkg{p.package, {}, p.from, p.removal, lists_ns::ListKind::Unlisted};
    std::vector<std::string> lines;
    // Going from Uninstalled to Disabled shows the enable lines first and then the disable lines,
    // built as if the package were already Enabled. Enabled to Disabled shows only the disable
    // lines.
    if (p.target == PackageState::Disabled && p.from == PackageState::Uninstalled) {
      lines = sync::request_builder(pkg, PackageState::Enabled, user_, device_);
      pkg.state = PackageState::Enabled;
    }
    for (auto& l : sync::request_builder(pkg, p.target, user_, device_)) lines.push_back(std::move(l));
    return lines;
  }

  void offer_undo() {
    auto planned = plan_undo(device_, user_.id, std::nullopt);
    if (!planned) {
      model_.show_message(printable(planned.error()));
      return;
    }
    // The model only gets the id, command and item count to display; the full plan stays in undo_
    // for send_undo.
    model_.offer_undo({planned->batch.id, planned->batch.command, planned->items.size()});
    undo_ = std::move(*planned);
  }

  // Sends one batch with progress on screen, then shows its result. Only a failure to read the
  // device's packages again ends the picker: its screen would show states that are no longer true.
  std::expected<void, std::string> send(const std::vector<browse::Target>& targets, sync::BatchInfo batch_info) {
    // A refusal here, or a journal that will not open, sends nothing, leaves the picker on the
    // list with a message and counts as success.
    if (auto refused = sync::unknown_version_refusal(device_)) {
      model_.back_to_list();
      model_.show_message(*refused);
      return {};
    }
    auto journal = open_journal();
    if (!journal) {
      model_.back_to_list();
      model_.show_message(printable(journal.error()));
      return {};
    }
    bool stop = false;
    // The callback polls without blocking. Ctrl-C sets stop, and returning false asks
    // apply_targets to stop; a resize forces a full redraw.
    auto progress = [&](std::size_t done, std::size_t count, std::string_view step) {
      term::Input in = term_->poll();
      for (const auto& k : in.keys)
        if (k.code == term::KeyCode::CtrlC) stop = true;
      if (in.resized) screen_->invalidate();
      // Any step name other than these three shows as "Sending N change(s)".
      const std::string what = step == "reading"     ? "Reading the device's packages"
                               : step == "verifying" ? "Checking the changes"
                               : step == "fallback"  ? "Sending fallbacks"
                                                     : "Sending " + std::to_string(count) + " change(s)";
      info_.progress = what + " (" + std::to_string(done) + " of " + std::to_string(count) + " done) …";
      redraw();
      return !stop;
    };
    browse::BatchRun run =
        browse::apply_targets(device_, user_, lists_, *journal, std::move(batch_info), targets, progress);
    // The progress line is cleared so the results screen does not show it.
    info_.progress.clear();

    // All three listings are read again, so every row shows the device's real state after the
    // batch, whatever each item's result was.
    auto rows = read_rows(device_, user_.id, lists_);
    if (!rows) return std::unexpected("Can't read the packages again after the changes: " + rows.error());
    model_.replace_states(*rows);

    std::size_t done = 0, failed = 0, skipped = 0;
    for (const auto& r : run.results) {
      using S = browse::ItemResult::Status;
      // Done and Fallback count as changed, Failed as failed, and every other status as skipped.
      // For example, Done, Fallback, Failed and one other status give "2 changed, 1 failed, 1
      // skipped".
      if (r.status == S::Done || r.status == S::Fallback)
        ++done;
      else if (r.status == S::Failed)
        ++failed;
      else
        ++skipped;
    }
    std::string summary = std::to_string(done) + " changed, " + std::to_string(failed) + " failed, " +
                          std::to_string(skipped) + " skipped";
    if (run.interrupted) summary += " · Ctrl-C came after the batch was sent: it ran to its end";
    if (run.error) summary += " · stopped: " + printable(*run.error);
    summary += " · batch " + run.batch;
    model_.show_results(std::move(run.results), std::move(summary));
    return {};
  }

  sync::Device device_;
  sync::DeviceUser user_;
  lists_ns::DebloatLists lists_;
  browse::Model model_;
  browse::ViewInfo info_;
  // Set by offer_undo and consumed by send_undo.
  std::optional<UndoPlan> undo_;
  // Both pointers are null outside run.
  term::Terminal* term_ = nullptr;
  Screen* screen_ = nullptr;
};

}  // namespace

std::expected<int, std::string> cmd_browse(OptText device, OptUser user) {
  // Refused before any device is contacted.
  if (auto why = term::Terminal::unusable()) return std::unexpected(*why);
  auto selected = select_device(device);
  if (!selected) return std::unexpected(selected.error());
  // With no user given, user 0 is used.
  const std::uint16_t user_id = user.value_or(0);
  // Only the lists are taken from the load result; its other fields are ignored here.
  auto lists = lists_ns::load_debloat_lists(false).lists;
  auto rows = read_rows(*selected, user_id, lists);
  if (!rows) return std::unexpected(rows.error());
  Browser browser(std::move(*selected), user_id, std::move(lists), std::move(*rows));
  // The terminal is opened only after the device and its packages have been read, so those errors
  // are reported on an untouched terminal.
  auto terminal = term::Terminal::open();
  if (!terminal) return std::unexpected(terminal.error());
  // The terminal is given back when it goes out of scope, before any error is printed.
  return browser.run(**terminal);
}

}  // namespace vexa_cli
